// ui-open: opens the thumbs.db of FOLDER `passes` times two ways, alternating: the thumbnail
// database alone, and the main window's open command up to its next paint. Prints one line
// per pass: "<database ms> <window ms> <rows>".
#include "Application.h"
#include "AxThumbsDB.h"
#include "FileChooser.h"
#include "frmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

namespace {
// Picks the folder's Thumbs.db every time, as a user would in the dialog.
class FixedChooser : public FileChooser
{
public:
    explicit FixedChooser(QString file)
        : m_file(std::move(file))
    {
    }
    std::optional<QString> openFile(QWidget*) override { return m_file; }
    std::optional<QString> saveFile(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(QWidget*, const QString&) override { return std::nullopt; }

private:
    QString m_file;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    configureApplication(app);
    if (app.arguments().size() != 3) {
        QTextStream(stderr) << "usage: ui-open FOLDER PASSES\n";
        return 2;
    }
    const QString folder = app.arguments().at(1);
    const int passes = app.arguments().at(2).toInt();
    TForm1 form(std::make_unique<FixedChooser>(folder + QStringLiteral("/Thumbs.db")));
    form.show();
    QApplication::processEvents();
    auto* list = form.findChild<QAbstractItemView*>(QStringLiteral("lv1"));

    QTextStream out(stdout);
    for (int pass = 0; pass < passes; ++pass) {
        QElapsedTimer timer;
        timer.start();
        int entries = 0;
        {
            const TAxThumbsDB database(folder);
            entries = database.GetThumbnailCount();
        }
        const double databaseMs = timer.nsecsElapsed() / 1e6;

        timer.restart();
        form.btn1Click();
        form.repaint(); // the list drawn with its rows, as the user first sees it
        QApplication::processEvents();
        const double windowMs = timer.nsecsElapsed() / 1e6;
        const int rows = list->model()->rowCount();
        if (rows != entries) {
            QTextStream(stderr) << "the window lists " << rows << " rows of " << entries << " entries\n";
            return 1;
        }
        out << databaseMs << ' ' << windowMs << ' ' << rows << '\n';
        out.flush();
    }
    return 0;
}
