// The main window: a cache's path, its list of thumbnails, the preview and the commands.
#pragma once

#include "FileChooser.h"

#include <QSet>
#include <QStringList>
#include <QWidget>
#include <memory>

class AppInstances;
class ClickableLineEdit;
class PictureBox;
class QAction;
class QCheckBox;
class QLabel;
class QImage;
class QMenu;
class QModelIndex;
class ReportView;
class TCyPanel;
class TAxThumbsDB;
class TForm2;
class TcyBitBtn;
class TcyLabel;
class ThumbListModel;

// Where a cache named on a command line or dropped on the window is read from, as an absolute
// local path: a file: URL becomes its local path, and a folder ends with a separator so that its
// own thumbs.db is read. Empty for a URL of anything but a local file.
QString givenCacheLocation(const QString& argument);

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // Builds the window and registers this copy with the single-instance guard; a copy that
    // the guard turns away is told so by isRejected() and must end without showing anything.
    explicit TForm1(std::unique_ptr<FileChooser> chooser = std::make_unique<DialogFileChooser>(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    bool isRejected() const { return m_rejected; }
    void setAboutBox(TForm2* about) { m_about = about; }
    // Opens the caches named on this copy's command line, if any, once the event loop runs.
    void openCommandLineCache();
    // Opens a cache as if it were chosen in the open dialog; what goes wrong is shown.
    void openCache(const QString& fileName);
    // Opens caches given from outside (handed over by a later copy, dropped, named on the
    // command line), as givenCacheLocation() gives them: one file as it is; a folder, or several
    // names, through a search below them and a choice among what was found. While a dialog or a
    // command runs they wait, and open once the window is idle again; of several given
    // meanwhile, the last one is opened.
    void openGiven(const QStringList& locations);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public slots:
    void btn1Click();
    void lv1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click();
    void btn5Click();
    void btn6Click();
    void chk1Click();
    void chk2Click();
    void Saveimage1Click();
    void jvpnstncs1Rejected();

private:
    void createControls();
    void connectHandlers();
    void bringToFront();
    void currentRowChanged(const QModelIndex& current);
    // Runs one command through runCommand(). Whatever was given meanwhile waits for its end.
    template <typename Command> void command(Command&& work);
    // Whether a command or a modal dialog is running, inside which nothing may be replaced.
    bool isBusy() const;
    // Opens what openGiven() keeps, if the window is idle; else it stays kept for later.
    void openGivenWhenIdle();
    void openLocations(const QStringList& locations);
    void open(const QString& fileName);
    void showPreview(int row);
    // Empties the preview; its panel's caption shows through again.
    void clearPreview();
    // The decoded picture of row `row`, or nullptr when it failed to decode before: its error
    // is reported the first time only, the way a user meets it once.
    const QImage* decodedPicture(int row);
    int selectedRow() const;
    void saveSelected();
    void saveAll();

    std::unique_ptr<FileChooser> m_chooser;
    TForm2* m_about = nullptr;
    bool m_rejected = false;
    QStringList m_commandLine; // caches named on this copy's command line, as givenCacheLocation()
    // Replaced by each open; a clear empties the window but keeps it.
    std::unique_ptr<TAxThumbsDB> m_database;
    QSet<int> m_undecodedRows; // rows of m_database whose picture failed to decode
    quint64 m_opened = 0;      // how many databases have been made current
    int m_running = 0;         // commands running, one inside another's dialog counting too
    QStringList m_given;       // caches given while busy, the last given

    TCyPanel* cypnl1;
    QLabel* lbl3;
    ClickableLineEdit* edt1;
    TcyBitBtn* btn1;
    TCyPanel* cypnl3;
    ReportView* lv1;
    ThumbListModel* m_rows;
    TCyPanel* cypnl2;
    TCyPanel* cypnl4;
    PictureBox* img1img;
    QMenu* pm1;
    QAction* Saveimage1;
    TCyPanel* cypnl5;
    TCyPanel* cypnl6;
    TcyLabel* lbl1;
    TcyLabel* lbl2;
    QCheckBox* chk1;
    QCheckBox* chk2;
    TCyPanel* cypnl7;
    TcyBitBtn* btn2;
    TcyBitBtn* btn3;
    TcyBitBtn* btn6;
    TcyBitBtn* btn4;
    TcyBitBtn* btn5;
    AppInstances* jvpnstncs1;
};
