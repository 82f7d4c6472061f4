// The one place where a failed command is shown: every handler runs its work through
// runCommand(), so no exception ever leaves a Qt slot.
#pragma once

#include "AppError.h"

#include <QString>
#include <exception>

class QWidget;

// The caption of the error box; set once at start-up.
void setApplicationTitle(const QString& title);
QString applicationTitle();

// The text of the error box: the message, with a full stop appended when its last
// character sorts after "." (a letter or a digit, but not "!", ")" or "." itself).
QString formatErrorMessage(const QString& message);

// A modal box captioned with the application title, error icon, one "OK" button.
void showError(QWidget* parent, const QString& message);
// A modal box captioned "Warning", warning icon, one "OK" button.
void showWarning(QWidget* parent, const QString& message);
// A modal box captioned with the application title, information icon, one "OK" button.
void showInformation(QWidget* parent, const QString& message);

// Runs one command. What escapes it ends the command and is shown; a silent cancellation
// (EAbort) shows nothing. The program then goes on with the next event.
template <typename Command> void runCommand(QWidget* parent, Command&& command)
{
    try {
        command();
    } catch (const EAbort&) {
        // cancelled on purpose: nothing to report
    } catch (const AppError& error) {
        showError(parent, error.message());
    } catch (const std::exception& error) {
        showError(parent, QString::fromLocal8Bit(error.what()));
    }
}
