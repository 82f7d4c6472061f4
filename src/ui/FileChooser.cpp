// The real file and folder dialogs; see FileChooser.h.
#include "FileChooser.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("FileChooser", text);
}

std::optional<QString> run(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}
} // namespace

std::optional<QString> DialogFileChooser::openFile(QWidget* parent)
{
    QFileDialog dialog(parent, tr("Open Thumbs.db"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The chosen name only points at a folder, so it need not exist.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("db files (*.db)"));
    dialog.setDefaultSuffix(QStringLiteral("db"));
    dialog.selectFile(QStringLiteral("Thumbs.db"));
    return run(dialog);
}

std::optional<QString> DialogFileChooser::saveFile(QWidget* parent, const QString& initialName)
{
    QFileDialog dialog(parent, tr("Save thumbnail as"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // "*" rather than "*.*": here a name needs no dot to be a file.
    dialog.setNameFilter(tr("all files (*)"));
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.selectFile(initialName);
    return run(dialog);
}

std::optional<QString> DialogFileChooser::chooseFolder(QWidget* parent, const QString& statusText)
{
    const QString title = tr("Select a folder to save thumb.db images");
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* prompt = new QLabel(title + QLatin1Char('\n') + statusText, &dialog);
    prompt->setObjectName(QStringLiteral("prompt"));
    layout->addWidget(prompt);
    // Qt's own file dialog can live inside another window; the platform's cannot.
    auto* browser = new QFileDialog(&dialog, Qt::Widget);
    browser->setOption(QFileDialog::DontUseNativeDialog);
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setFileMode(QFileDialog::Directory);
    QString start = m_lastFolder;
    if (start.isEmpty() || !QDir(start).exists())
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QDir(start).exists())
        start = QDir::homePath();
    browser->setDirectory(start);
    layout->addWidget(browser);
    QObject::connect(browser, &QFileDialog::accepted, &dialog, &QDialog::accept);
    QObject::connect(browser, &QFileDialog::rejected, &dialog, &QDialog::reject);
    dialog.resize(560, 420);
    if (dialog.exec() != QDialog::Accepted || browser->selectedFiles().isEmpty())
        return std::nullopt;
    m_lastFolder = QDir::cleanPath(browser->selectedFiles().first());
    return m_lastFolder;
}
