// The real file and folder dialogs; see FileChooser.h.
#include "FileChooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>
#include <vector>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("FileChooser", text);
}

// Puts `text` above everything else in Qt's own file dialog, whose widgets sit in one grid.
void addPrompt(QFileDialog& dialog, const QString& text)
{
    auto* prompt = new QLabel(text, &dialog);
    prompt->setObjectName(QStringLiteral("prompt"));
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) {
        // A later Qt may lay the dialog out otherwise; the prompt then goes in the window title.
        delete prompt;
        dialog.setWindowTitle(text.section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" - ") +
                              text.section(QLatin1Char('\n'), 1));
        return;
    }
    struct Placed
    {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    for (int index = grid->count() - 1; index >= 0; --index) {
        Placed cell{};
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
        cell.item = grid->takeAt(index);
        placed.push_back(cell);
    }
    const int columns = grid->columnCount();
    grid->addWidget(prompt, 0, 0, 1, columns);
    for (const Placed& cell : placed)
        grid->addItem(cell.item, cell.row + 1, cell.column, cell.rowSpan, cell.columnSpan);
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
    if (!m_lastSaveFolder.isEmpty() && QDir(m_lastSaveFolder).exists())
        dialog.setDirectory(m_lastSaveFolder);
    // Only a name: the folder is the dialog's, never one a name could point at.
    dialog.selectFile(QFileInfo(initialName).fileName());
    const std::optional<QString> fileName = run(dialog);
    if (fileName)
        m_lastSaveFolder = QFileInfo(*fileName).absolutePath();
    return fileName;
}

std::optional<QString> DialogFileChooser::chooseFolder(QWidget* parent, const QString& statusText)
{
    const QString title = tr("Select a folder to save thumb.db images");
    // Qt's own dialog rather than the platform's: only it can carry the prompt.
    QFileDialog dialog(parent, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    addPrompt(dialog, title + QLatin1Char('\n') + statusText);
    QString start = m_lastFolder;
    if (start.isEmpty() || !QDir(start).exists())
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QDir(start).exists())
        start = QDir::homePath();
    dialog.setDirectory(start);
    const std::optional<QString> folder = run(dialog);
    if (!folder)
        return std::nullopt;
    m_lastFolder = QDir::cleanPath(*folder);
    return m_lastFolder;
}
