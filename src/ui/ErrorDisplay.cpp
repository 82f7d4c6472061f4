// The error and warning boxes of the window program; see ErrorDisplay.h.
#include "ErrorDisplay.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {
// Constructed on the first call, so no other file's static can meet it unbuilt; empty until
// setApplicationTitle() runs.
QString& titleStorage()
{
    static QString title;
    return title;
}

// exec() runs its own event loop and returns only once the box is closed, so callers such as
// runCommand() wait here.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // a file name with "<" in it is not markup
    box.exec();
}
} // namespace

void setApplicationTitle(const QString& title)
{
    titleStorage() = title;
}

QString applicationTitle()
{
    return titleStorage();
}

QString formatErrorMessage(const QString& message)
{
    // back() needs a non-empty string, hence the order of the tests. "Disk full" gains a stop;
    // "Failed (5)" stays, as ")" sorts before ".".
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showError(QWidget* parent, const QString& message)
{
    showBox(parent, QMessageBox::Critical, applicationTitle(), formatErrorMessage(message));
}

void showWarning(QWidget* parent, const QString& message)
{
    showBox(parent, QMessageBox::Warning, QCoreApplication::translate("ErrorDisplay", "Warning"), message);
}

void showInformation(QWidget* parent, const QString& message)
{
    showBox(parent, QMessageBox::Information, applicationTitle(), message);
}
