// The file and folder choices the main window asks the user for, behind an interface so
// that tests can answer them without a dialog.
#pragma once

#include <QString>
#include <optional>

class QWidget;

class FileChooser
{
public:
    virtual ~FileChooser() = default;

    // A file to open a thumbnail cache from; nothing when the user cancels.
    virtual std::optional<QString> openFile(QWidget* parent) = 0;
    // A file to save one thumbnail as, offering initialName first (a name, not a path).
    virtual std::optional<QString> saveFile(QWidget* parent, const QString& initialName) = 0;
    // A folder to save every thumbnail into, without a trailing separator (the root keeps
    // its "/"). statusText is shown under the prompt.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& statusText) = 0;
};

// The real dialogs.
class DialogFileChooser : public FileChooser
{
public:
    std::optional<QString> openFile(QWidget* parent) override;
    std::optional<QString> saveFile(QWidget* parent, const QString& initialName) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& statusText) override;

private:
    QString m_lastFolder;     // the folder browser starts where it ended the last time
    QString m_lastSaveFolder; // and the save dialog where the last thumbnail was saved
};
