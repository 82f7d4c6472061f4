// The main window as designed: every control where the layout puts it, with its text, hint
// and tab order, and the handlers that need no thumbnail database.
#include "About.h"
#include "Application.h"
#include "FileChooser.h"
#include "ModalCatcher.h"
#include "PictureBox.h"
#include "TCyPanel.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {
// Answers the window's questions without a dialog and counts them.
class FakeChooser : public FileChooser
{
public:
    // Empty until a test sets it, so by default an open is answered as if the user had cancelled
    // the dialog; reset() brings that state back.
    std::optional<QString> openAnswer;
    int openCalls = 0;

    std::optional<QString> openFile(QWidget*) override
    {
        // Cancelled questions count too, so a test can tell a handler that asked and got nothing
        // from one that never asked.
        ++openCalls;
        return openAnswer;
    }
    // Both saving questions are answered as cancelled and are not counted; the tests that need
    // answers to them use a DialogFileChooser instead.
    std::optional<QString> saveFile(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(QWidget*, const QString&) override { return std::nullopt; }
};

// In the design, positions inside a panel with a single border count from inside that
// border, a sunken edge two pixels wide.
constexpr int SingleBorder = 2;
// Children of these panels are compared after taking the border off their position: chk1 is
// designed at (231, 7) in cypnl6, so Qt must report it at (233, 9). A parent that is not listed
// here, such as cypnl2, is compared unshifted.
const QStringList SingleBorderPanels = {QStringLiteral("cypnl4"), QStringLiteral("cypnl5"),
                                        QStringLiteral("cypnl6"), QStringLiteral("cypnl7")};

// Keeps the expected lists short to write. Each byte becomes one character, so the literals have
// to stay plain ASCII.
QStringList names(std::initializer_list<const char*> latin1)
{
    QStringList list;
    for (const char* name : latin1)
        list << QString::fromLatin1(name);
    return list;
}

// A panel gives its text through caption(); other controls are read through the "text" property by
// name, which spares a cast for each of label, edit, button and check box. A control without that
// property yields an invalid QVariant, hence an empty string, as the row for lv1 expects.
QString shownText(QWidget* control)
{
    if (auto* panel = qobject_cast<TCyPanel*>(control))
        return panel->caption();
    return control->property("text").toString();
}
} // namespace

// Qt Test runs the private slots in the order declared and calls init() and cleanup() around each
// test, and around each data row as well. Every row of controls() therefore gets a fresh window,
// and no test can build on what another left in the form. A slot ending in _data supplies the rows
// for the slot it is named after.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void tabOrder();
    void listAndMenu();
    void clickOnEditOrButtonRunsOpen_data();
    void clickOnEditOrButtonRunsOpen();
    void openShowsTheChosenFolder();
    void cancelledOpenChangesNothing();
    void checkBoxesSetThePreviewModes();
    void clearEmptiesEveryControl();
    void saveCommandsWarnWithNothingToSave_data();
    void saveCommandsWarnWithNothingToSave();
    void aboutButtonShowsTheAboutBoxModally();
    void exitButtonClosesTheWindow();
    void dialogsAskAsDesigned();
    void saveDialogKeepsToItsOwnFolder();

private:
    // Searches all descendants of the form by object name and type together, so a control of the
    // wrong type counts as absent. It ends the whole run instead of returning null, which is why
    // callers use the result unchecked. It finds menus and actions too, since they are QObjects
    // below the form.
    template <typename Control> Control* control(const char* name) const
    {
        auto* found = m_form->findChild<Control*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    std::unique_ptr<TForm1> m_form;
    // Points into the chooser handed over to m_form, which owns it; use it only between init() and
    // cleanup().
    FakeChooser* m_chooser = nullptr;
};

void TestMainWindow::initTestCase()
{
    // Done once, before the first init(), so that every form is built in an application that is
    // already configured.
    configureApplication(*qApp);
}

void TestMainWindow::init()
{
    auto chooser = std::make_unique<FakeChooser>();
    // The plain pointer has to be taken before the move below, after which the local unique_ptr is
    // null.
    m_chooser = chooser.get();
    m_form = std::make_unique<TForm1>(std::move(chooser));
    QVERIFY(!m_form->isRejected());
    m_form->show();
    // The tests send clicks and read focus, which depend on a window really being on the display;
    // show() alone only asks for that.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestMainWindow::cleanup()
{
    // Without this the next init() would build a new form while the old one still existed, because
    // assigning to a unique_ptr frees the old object only after the new one is made.
    m_form.reset();
}

void TestMainWindow::window()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Vistrel 1.0"));
    QCOMPARE(m_form->size(), QSize(516, 353));
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the missing
    // maximize button goes with that.
    QCOMPARE(m_form->minimumSize(), QSize(516, 353));
    QCOMPARE(m_form->maximumSize(), QSize(516, 353));
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_form->palette().color(QPalette::Window), m_form->palette().color(QPalette::Button));
    // 8 × 96 / 72 is 10.67, which rounds to 11 pixels.
    QCOMPARE(m_form->font().pixelSize(), 11); // 8 points at 96 dots per inch
    // The family is compared only where this font file is installed, so the test can still run on
    // a machine without it.
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        QCOMPARE(m_form->font().family(), QStringLiteral("Tahoma"));
    for (int size : {16, 24, 32})
        QVERIFY2(m_form->windowIcon().availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
}

// Each row is tagged with the object name of its control, and controls() uses the tag to find it,
// so a renamed control needs its row renamed too. The three panels of Form1 stack up to the full
// window height: 41 + 199 + 113 = 353.
void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("placement"); // left, top inside the parent; an empty size is not checked
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    const QString browse = QStringLiteral("Browse for thumbs.db file...");
    // Aligned controls get the parent's space less its one-pixel bevel (and its border);
    // "margins" take three more pixels on each side.
    QTest::newRow("cypnl1") << "Form1" << QRect(0, 0, 516, 41) << ""
                            << "";
    QTest::newRow("lbl3") << "cypnl1" << QRect(6, 1, 107, 13) << "Select a tumbs.db file:"
                          << "";
    QTest::newRow("edt1") << "cypnl1" << QRect(6, 14, 464, 21) << "" << browse;
    QTest::newRow("btn1") << "cypnl1" << QRect(476, 14, 36, 21) << "..." << browse;
    QTest::newRow("cypnl3") << "Form1" << QRect(0, 41, 516, 199) << ""
                            << "";
    // One pixel of bevel and three of margin on each side: 516 - 8 = 508 wide and 199 - 8 = 191
    // high.
    QTest::newRow("lv1") << "cypnl3" << QRect(4, 4, 508, 191) << ""
                         << "";
    QTest::newRow("cypnl2") << "Form1" << QRect(0, 240, 516, 113) << ""
                            << "";
    QTest::newRow("cypnl4") << "cypnl2" << QRect(380, 1, 135, 111) << "Preview"
                            << "";
    // The parent has a border as well, so each side loses 2 + 1 + 3 pixels: 135 - 12 = 123 and 111
    // - 12 = 99. The position is still (4, 4) because the border is not counted in it.
    QTest::newRow("img1img") << "cypnl4" << QRect(4, 4, 123, 99) << ""
                             << "Selected image preview";
    QTest::newRow("cypnl5") << "cypnl2" << QRect(1, 1, 379, 111) << ""
                            << "";
    // Border and bevel take three pixels on each side of cypnl5: 379 - 6 = 373 wide. The 105
    // pixels of height left over are shared by this panel (55) and cypnl7 (50), which starts at 1
    // + 55 = 56.
    QTest::newRow("cypnl6") << "cypnl5" << QRect(1, 1, 373, 55) << ""
                            << "";
    // The zero size marks a label that sizes itself to its text; controls() then checks only that
    // the text fits.
    QTest::newRow("lbl1") << "cypnl6" << QRect(5, 8, 0, 0) << "Thumbnails count:"
                          << "";
    QTest::newRow("lbl2") << "cypnl6" << QRect(5, 28, 0, 0) << "Thumbnails maximal size:"
                          << "";
    QTest::newRow("chk1") << "cypnl6" << QRect(231, 7, 131, 17) << "Stretch preview image"
                          << "";
    QTest::newRow("chk2") << "cypnl6" << QRect(231, 27, 131, 17) << "Keep image proportions"
                          << "";
    QTest::newRow("cypnl7") << "cypnl5" << QRect(1, 56, 373, 50) << ""
                            << "";
    // The buttons in this panel have no text, so unlike btn1 they must match their designed size
    // exactly, and the hint is what tells the user their purpose.
    QTest::newRow("btn2") << "cypnl7" << QRect(4, 4, 65, 38) << ""
                          << "Save all images...";
    QTest::newRow("btn3") << "cypnl7" << QRect(75, 4, 65, 38) << ""
                          << "Save selected image...";
    QTest::newRow("btn6") << "cypnl7" << QRect(146, 4, 65, 38) << ""
                          << "Clear all controlls";
    QTest::newRow("btn4") << "cypnl7" << QRect(229, 4, 65, 38) << ""
                          << "About Vistrel 1.0...";
    QTest::newRow("btn5") << "cypnl7" << QRect(300, 4, 65, 38) << ""
                          << "Exit application";
}

void TestMainWindow::controls()
{
    QFETCH(QString, parent);
    QFETCH(QRect, placement);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    QWidget* widget = control<QWidget>(QTest::currentDataTag());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QVERIFY(widget->isVisible());
    QPoint origin = widget->pos();
    if (SingleBorderPanels.contains(parent))
        origin -= QPoint(SingleBorder, SingleBorder);
    QCOMPARE(origin, placement.topLeft());
    // An empty size, as for lbl1 and lbl2, means there is no designed size to compare. Panels are
    // kept out of the next case because their size comes from the layout and not from their
    // caption: cypnl4 shows "Preview" and must still be exactly 135 by 111.
    if (placement.isEmpty()) {
        QVERIFY2(widget->width() >= widget->sizeHint().width(), "an auto-sized label is cut off");
    } else if (!text.isEmpty() && !qobject_cast<TCyPanel*>(widget)) {
        // A caption's control is as wide as designed, or wider where its text needs more room
        // in this font (test_captions measures each caption against its control).
        QVERIFY2(widget->width() >= placement.width(), qPrintable(QString::number(widget->width())));
        // Only the width may grow with the font; a taller control would upset the rows around it.
        QCOMPARE(widget->height(), placement.height());
    } else {
        QCOMPARE(widget->size(), placement.size());
    }
    QCOMPARE(shownText(widget), text);
    QCOMPARE(widget->toolTip(), hint);
}

void TestMainWindow::tabOrder()
{
    // focusWidget() is null while no window of the application is active, and the lines below
    // dereference it.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    control<QWidget>("edt1")->setFocus();
    const QStringList expected =
        names({"edt1", "btn1", "chk1", "chk2", "btn3", "btn5", "btn2", "btn4", "btn6", "lv1", "edt1"});
    QStringList visited = {QApplication::focusWidget()->objectName()};
    // Ten Tab presses visit the ten stops and come back to edt1, so the last entry proves that the
    // chain closes. Each key goes to whichever control has the focus at that moment, as it would
    // for a user.
    while (visited.size() < expected.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

void TestMainWindow::listAndMenu()
{
    auto* list = control<QTreeView>("lv1");
    // Nothing has been opened yet: the list must have its columns and headers even without rows.
    QCOMPARE(list->model()->rowCount(), 0);
    QCOMPARE(list->model()->columnCount(), 3);
    QStringList headers;
    for (int column = 0; column < 3; ++column)
        headers << list->model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, names({"Item", "Name", "Size"}));
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // A fixed grey, not whatever the desktop theme gives to lists.
    QCOMPARE(list->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));

    auto* menu = control<QMenu>("pm1");
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->objectName(), QStringLiteral("Saveimage1"));
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Save selected image..."));
    auto* preview = control<QWidget>("img1img");
    QCOMPARE(preview->contextMenuPolicy(), Qt::CustomContextMenu);
    // With the custom policy a right click reaches the window as this signal, so emitting it tests
    // the window's own handler without depending on how the platform delivers the click.
    emit preview->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(menu->isVisible());
    // An open popup holds mouse and keyboard, so it must not outlast the test.
    menu->close();
}

void TestMainWindow::clickOnEditOrButtonRunsOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("edit") << "edt1";
    QTest::newRow("button") << "btn1";
}

void TestMainWindow::clickOnEditOrButtonRunsOpen()
{
    QFETCH(QString, name);
    // openAnswer is still empty here, so the handler takes the cancelled path and no warning box
    // comes up.
    QTest::mouseClick(control<QWidget>(qPrintable(name)), Qt::LeftButton);
    QCOMPARE(m_chooser->openCalls, 1);
}

void TestMainWindow::openShowsTheChosenFolder()
{
    // The file name is dropped and the folder keeps its closing slash, whatever the database is
    // called.
    m_chooser->openAnswer = QStringLiteral("/home/user/Pics/other.db");
    control<QWidget>("btn1")->setFocus();
    ModalCatcher catcher; // the folder is not there, which a warning says
    QTest::mouseClick(control<QWidget>("btn1"), Qt::LeftButton);
    QCOMPARE(control<QLineEdit>("edt1")->text(), QStringLiteral("/home/user/Pics/"));
    QCOMPARE(catcher.boxes.size(), 1);
}

void TestMainWindow::cancelledOpenChangesNothing()
{
    m_chooser->openAnswer = QStringLiteral("/data/a/Thumbs.db");
    ModalCatcher catcher; // the folder is not there, which a warning says
    m_form->btn1Click();
    QCOMPARE(catcher.boxes.size(), 1);
    // The second open is cancelled after a successful first one, so there is a path in the edit
    // that a careless handler could wipe.
    m_chooser->openAnswer.reset();
    m_form->btn1Click();
    QCOMPARE(m_chooser->openCalls, 2);
    QCOMPARE(control<QLineEdit>("edt1")->text(), QStringLiteral("/data/a/"));
}

void TestMainWindow::checkBoxesSetThePreviewModes()
{
    // The two modes must not affect each other. Stretch and proportional go from off/off to
    // on/off, on/on and, after the second click on chk1, off/on.
    auto* preview = control<PictureBox>("img1img");
    QVERIFY(!preview->stretch());
    QVERIFY(!preview->proportional());
    QTest::mouseClick(control<QCheckBox>("chk1"), Qt::LeftButton);
    QVERIFY(preview->stretch());
    QVERIFY(!preview->proportional());
    QTest::mouseClick(control<QCheckBox>("chk2"), Qt::LeftButton);
    QVERIFY(preview->proportional());
    QTest::mouseClick(control<QCheckBox>("chk1"), Qt::LeftButton);
    QVERIFY(!preview->stretch());
    QVERIFY(preview->proportional());
}

// Every control is first given something to lose, since clearing a window that is already empty
// would prove nothing.
void TestMainWindow::clearEmptiesEveryControl()
{
    m_chooser->openAnswer = QStringLiteral("/data/a/Thumbs.db");
    {
        ModalCatcher catcher; // the folder is not there, which a warning says
        m_form->btn1Click();
    }
    control<QCheckBox>("chk1")->setChecked(true);
    control<QCheckBox>("chk2")->setChecked(true);
    auto* preview = control<PictureBox>("img1img");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Set directly, because with no database open there is no thumbnail to select.
    preview->setPicture(picture);
    // What an open leaves in the labels; they must read as at start again.
    control<QLabel>("lbl1")->setText(QStringLiteral("Thumbnails count: 3"));

    QTest::mouseClick(control<QWidget>("btn6"), Qt::LeftButton);

    QCOMPARE(control<QLineEdit>("edt1")->text(), QString());
    QCOMPARE(control<QTreeView>("lv1")->model()->rowCount(), 0);
    QVERIFY(!control<QCheckBox>("chk1")->isChecked());
    QVERIFY(!control<QCheckBox>("chk2")->isChecked());
    // Unchecking the boxes must also reach the preview, or the boxes and the picture would
    // disagree.
    QVERIFY(!preview->stretch());
    QVERIFY(!preview->proportional());
    QVERIFY(preview->picture().isNull());
    QCOMPARE(control<QLabel>("lbl1")->text(), QStringLiteral("Thumbnails count:"));
    QCOMPARE(control<QLabel>("lbl2")->text(), QStringLiteral("Thumbnails maximal size:"));
}

void TestMainWindow::saveCommandsWarnWithNothingToSave_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("warning");
    QTest::newRow("save all") << "btn2"
                              << "Open a thumbs.db file first...";
    QTest::newRow("save selected") << "btn3"
                                   << "Select a thumbnail to save...";
    QTest::newRow("save selected from the menu") << "Saveimage1"
                                                 << "Select a thumbnail to save...";
}

void TestMainWindow::saveCommandsWarnWithNothingToSave()
{
    QFETCH(QString, command);
    QFETCH(QString, warning);
    ModalCatcher catcher;
    // The menu command is a QAction and not a widget, so looking it up as a QWidget would end the
    // run; it is triggered where the buttons are clicked.
    if (command == QLatin1String("Saveimage1"))
        control<QAction>("Saveimage1")->trigger();
    else
        QTest::mouseClick(control<QWidget>(qPrintable(command)), Qt::LeftButton);
    // A failed comparison leaves the test here, which keeps first() below from being called on an
    // empty list.
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().title, QStringLiteral("Warning"));
    QCOMPARE(catcher.boxes.first().text, warning);
    QCOMPARE(catcher.boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(catcher.boxes.first().buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
}

void TestMainWindow::aboutButtonShowsTheAboutBoxModally()
{
    // A local object with the form as parent: it is destroyed when the test ends, before
    // cleanup(), and so takes itself off the form's list of children in time.
    TForm2 about(m_form.get());
    m_form->setAboutBox(&about);
    QString shownTitle;
    // Runs while the box is open. The click on btn4 below returns only once the box has closed, so
    // the closing click has to come from in here. The button is looked up in the box because the
    // main form has a btn1 of its own.
    ModalCatcher catcher([&](QWidget* modal) {
        shownTitle = modal->windowTitle();
        QTest::mouseClick(modal->findChild<QWidget*>(QStringLiteral("btn1")), Qt::LeftButton);
    });
    QTest::mouseClick(control<QWidget>("btn4"), Qt::LeftButton);
    QCOMPARE(shownTitle, QStringLiteral("About Vistrel 1.0"));
    QVERIFY(!about.isVisible());
    QCOMPARE(about.result(), int(QDialog::Accepted));
    QVERIFY(m_form->isVisible());
}

void TestMainWindow::exitButtonClosesTheWindow()
{
    QTest::mouseClick(control<QWidget>("btn5"), Qt::LeftButton);
    // The form is only hidden by closing; the object lives on until cleanup(), so it can still be
    // asked.
    QVERIFY(!m_form->isVisible());
}

// The real dialogs, as the window will show them.
void TestMainWindow::saveDialogKeepsToItsOwnFolder()
{
    QTemporaryDir saved;
    QVERIFY(saved.isValid());
    QStringList selected;
    QStringList directories;
    // Called for each dialog in turn. The name is recorded before the size is tested, so the first
    // dialog sees a size of 1 and is accepted with a file in the temporary folder, and the second
    // is cancelled.
    ModalCatcher catcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        selected << dialog->selectedFiles().value(0);
        directories << dialog->directory().absolutePath();
        if (selected.size() == 1) {
            dialog->selectFile(saved.filePath(QStringLiteral("first.jpg")));
            // accept() is protected in QFileDialog, but as a slot it can be called through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        dialog->reject();
    });
    // Both calls must go through the same chooser, since the second is there to show what it
    // remembers from the first.
    DialogFileChooser chooser;
    QCOMPARE(chooser.saveFile(m_form.get(), QStringLiteral("first.jpg")),
             saved.filePath(QStringLiteral("first.jpg")));
    // A name that is a path elsewhere is offered as a name only, in the folder saved into last.
    QCOMPARE(chooser.saveFile(m_form.get(), QStringLiteral("/etc/passwd")), std::nullopt);
    QCOMPARE(directories.value(1), saved.path());
    // Only the last part of "/etc/passwd" survives, and the missing extension is added, so the
    // offer is passwd.jpg in the temporary folder and not a file in /etc.
    QCOMPARE(selected.value(1), saved.filePath(QStringLiteral("passwd.jpg"))); // with the default extension
}

void TestMainWindow::dialogsAskAsDesigned()
{
    // What each dialog looked like, copied while it is open, because the checks come after the
    // calls have returned.
    struct Seen
    {
        QString title;
        QStringList filters;
        QString suffix;
        QStringList selected;
        bool confirmsOverwrite = true;
        // Stays empty for the open and save dialogs, which is how the callback below tells a
        // folder browser from them.
        QString prompt;
        QString directory;
    };
    QList<Seen> seen;
    QTemporaryDir chosen;
    QVERIFY(chosen.isValid());
    ModalCatcher catcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            QFAIL("a dialog that is not a file dialog");
        QStringList names;
        // Only the names are kept, so the expected values do not depend on the folder a dialog
        // starts in.
        for (const QString& file : dialog->selectedFiles())
            names << QFileInfo(file).fileName();
        // The values follow the order of the fields, so a new field needs its place here too. The
        // two empty ones, prompt and directory, are filled in afterwards.
        Seen dialogSeen{dialog->windowTitle(),
                        dialog->nameFilters(),
                        dialog->defaultSuffix(),
                        names,
                        !dialog->testOption(QFileDialog::DontConfirmOverwrite),
                        {},
                        {}};
        dialogSeen.directory = dialog->directory().absolutePath();
        // The folder browser carries its prompt above the folder view, in the same window.
        if (auto* prompt = dialog->findChild<QLabel*>(QStringLiteral("prompt"))) {
            QVERIFY(prompt->isVisible() && prompt->window() == dialog);
            auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
            QVERIFY(grid);
            // Starting at -1 keeps a lookup that finds nothing from passing as row 0, the topmost
            // row, which is where the prompt belongs.
            int row = -1, column, rowSpan, columnSpan;
            grid->getItemPosition(grid->indexOf(prompt), &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(row, 0);
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
            dialogSeen.prompt = prompt->text();
        }
        seen << dialogSeen;
        // The dialog has just been added, so a size of 3 means the first folder browser. It is the
        // only one accepted; the others are cancelled and give nullopt.
        if (!dialogSeen.prompt.isEmpty() && seen.size() == 3) {
            dialog->setDirectory(chosen.path()); // a folder picked, then "Choose"
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        dialog->reject();
    });
    DialogFileChooser chooser;
    // The order of these four calls is fixed: the callback accepts the third, and the checks below
    // use the same positions, from seen[0] to seen[3].
    QCOMPARE(chooser.openFile(m_form.get()), std::nullopt);
    QCOMPARE(chooser.saveFile(m_form.get(), QStringLiteral("img_0001.jpg")), std::nullopt);
    QCOMPARE(chooser.chooseFolder(m_form.get(), QStringLiteral("Saving 12 images")), chosen.path());
    QCOMPARE(chooser.chooseFolder(m_form.get(), QStringLiteral("Saving 3 images")), std::nullopt);

    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen[0].title, QStringLiteral("Open Thumbs.db"));
    QCOMPARE(seen[0].filters, QStringList{QStringLiteral("db files (*.db)")});
    QCOMPARE(seen[0].suffix, QStringLiteral("db"));
    QCOMPARE(seen[0].selected, QStringList{QStringLiteral("Thumbs.db")});
    QCOMPARE(seen[1].title, QStringLiteral("Save thumbnail as"));
    QCOMPARE(seen[1].filters, QStringList{QStringLiteral("all files (*)")});
    QCOMPARE(seen[1].suffix, QStringLiteral("jpg"));
    QCOMPARE(seen[1].selected, QStringList{QStringLiteral("img_0001.jpg")});
    // The dialog itself must not ask before replacing an existing file.
    QVERIFY(!seen[1].confirmsOverwrite);
    QCOMPARE(seen[2].title, QStringLiteral("Select a folder to save thumb.db images"));
    // The first line repeats the window title; the second is the text given to chooseFolder().
    QCOMPARE(seen[2].prompt, QStringLiteral("Select a folder to save thumb.db images\nSaving 12 images"));
    // The next time it starts in the folder chosen the last time.
    QCOMPARE(seen[3].prompt, QStringLiteral("Select a folder to save thumb.db images\nSaving 3 images"));
    // The folder accepted in the third dialog is where the fourth opens.
    QCOMPARE(seen[3].directory, chosen.path());
}

// Creates a full QApplication, which the widgets and the qApp in initTestCase() need.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
