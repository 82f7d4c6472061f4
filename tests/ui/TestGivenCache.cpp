// A cache given to the window rather than chosen in its dialog: named on the command line of a
// later copy, which hands it to the first, or dropped on the window from a file manager.
#include "About.h"
#include "AppInstances.h"
#include "Application.h"
#include "AxThumbsDB.h"
#include "FileChooser.h"
#include "LockedFile.h"
#include "ModalCatcher.h"
#include "ReportView.h"
#include "frmMain.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// 9 entries (8 with a picture), kept under another name than thumbs.db.
const QString Gallery = QStringLiteral(VISTREL_SHARED_DIR "/fixtures/real/kalinkata-ultimix-1.db");
// 13 entries.
const QString Other = QStringLiteral(VISTREL_SHARED_DIR "/fixtures/real/anly2-eltech-1.db");

// Each question of the window is a real modal dialog (named for what it asks), so that the window
// runs inside its event loop as it does inside the real ones; accepted, it gives the answer set.
class ModalChooser : public FileChooser
{
public:
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    std::optional<QString> folderAnswer;

    std::optional<QString> openFile(QWidget* parent) override
    {
        return ask(parent, "openDialog", openAnswer);
    }
    std::optional<QString> saveFile(QWidget* parent, const QString&) override
    {
        return ask(parent, "saveDialog", saveAnswer);
    }
    std::optional<QString> chooseFolder(QWidget* parent, const QString&) override
    {
        return ask(parent, "folderDialog", folderAnswer);
    }

private:
    static std::optional<QString> ask(QWidget* parent, const char* name, const std::optional<QString>& answer)
    {
        QDialog dialog(parent);
        dialog.setObjectName(QString::fromLatin1(name));
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return answer;
    }
};

// Closes a modal window the way its user would go on: accepts a dialog, presses a box's button.
void closeModal(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        box->buttons().first()->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->accept();
}

QStringList names(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestGivenCache : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void locations_data();
    void locations();
    void commandLineNamesKeepTheirBytes();
    void laterCopyHandsItsCacheOver();
    void droppedFileOpens_data();
    void droppedFileOpens();
    void dropThatCannotOpenIsRefused_data();
    void dropThatCannotOpenIsRefused();
    void givenCacheWaitsForEveryDialog_data();
    void givenCacheWaitsForEveryDialog();
    void givenFoldersAreSearched_data();
    void givenFoldersAreSearched();
    void searchCanBeStopped();

private:
    QString count() const { return m_form->findChild<QLabel*>(QStringLiteral("lbl1"))->text(); }
    QString folder() const { return m_form->findChild<QLineEdit*>(QStringLiteral("edt1"))->text(); }
    // Where a drop on the window lands: the list's viewport, a child that takes no drops itself.
    QWidget* dropTarget() const { return m_form->findChild<ReportView*>(QStringLiteral("lv1"))->viewport(); }
    // Offers `data` at the middle of the drop target with the `offered` actions, proposing a move
    // where one is offered as a file manager does, then drops it; the action the window took it
    // with, Qt::IgnoreAction when it refused it.
    Qt::DropAction drop(QMimeData* data, Qt::DropActions offered);

    QTemporaryDir m_dir;
    QString m_cache;
    QString m_other;
    std::unique_ptr<TForm1> m_form;
};

void TestGivenCache::initTestCase()
{
    configureApplication(*qApp);
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("in/sub folder")));
    m_cache = m_dir.filePath(QStringLiteral("in/sub folder/gallery #1.db"));
    QVERIFY(QFile::copy(Gallery, m_cache));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("other")));
    m_other = m_dir.filePath(QStringLiteral("other/other.db"));
    QVERIFY(QFile::copy(Other, m_other));
}

void TestGivenCache::init()
{
    m_form = std::make_unique<TForm1>();
    QVERIFY(!m_form->isRejected());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestGivenCache::cleanup()
{
    m_form.reset();
}

void TestGivenCache::locations_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("location");
    const QString dir = m_dir.path();
    const QString file = dir + QStringLiteral("/in/sub folder/gallery #1.db");
    QTest::newRow("absolute file") << file << file;
    QTest::newRow("relative to the working folder")
        << QStringLiteral("in/./sub folder/../sub folder/gallery #1.db") << file;
    QTest::newRow("not there: kept, the dialog's rule decides")
        << QStringLiteral("in/missing.db") << dir + QStringLiteral("/in/missing.db");
    QTest::newRow("folder: its own thumbs.db")
        << QStringLiteral("in/sub folder") << dir + QStringLiteral("/in/sub folder/");
    QTest::newRow("folder with separator") << dir + QStringLiteral("/in/") << dir + QStringLiteral("/in/");
    QTest::newRow("file URL") << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) << file;
    QTest::newRow("remote URL") << QStringLiteral("file://example.org/share/thumbs.db") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestGivenCache::locations()
{
    QFETCH(QString, argument);
    QFETCH(QString, location);
    const QString working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const QString given = givenCacheLocation(argument);
    QDir::setCurrent(working);
    QCOMPARE(given, location);
}

// A name from an old disk, in Latin-1, is no UTF-8: it must still name the file it names.
void TestGivenCache::commandLineNamesKeepTheirBytes()
{
    const char* const argv[] = {"vistrel", "/in/Fotos_\xe9t\xe9/thumbs.db", "/in/x\ny.db"};
    rememberCommandLine(3, argv);
    const QStringList names = commandLineNames();
    const char* const none[] = {"vistrel"};
    rememberCommandLine(1, none);
    QCOMPARE(names.size(), 2);
    QCOMPARE(encodeFileName(names.at(0)), QByteArray(argv[1]));
    QCOMPARE(encodeFileName(names.at(1)), QByteArray(argv[2]));
    QCOMPARE(encodeFileName(givenCacheLocation(names.at(0))), QByteArray(argv[1]));
}

void TestGivenCache::laterCopyHandsItsCacheOver()
{
    // The window registered as the first copy of this executable; a later copy's guard sends it
    // the cache that copy was started with.
    ModalCatcher errors; // answers and counts any box that comes up
    AppInstances later;
    QVERIFY(!later.check({m_cache}));
    QTRY_COMPARE(count(), QStringLiteral("Thumbnails count: 9"));
    QCOMPARE(folder(), QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("in/sub folder/"))));
    QCOMPARE(errors.modalCount, 0);
}

Qt::DropAction TestGivenCache::drop(QMimeData* data, Qt::DropActions offered)
{
    QWidget* target = dropTarget();
    const QPoint middle = target->rect().center();
    const Qt::DropAction proposed = offered & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction;
    QDragEnterEvent enter(middle, offered, data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(proposed);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent dropped(QPointF(middle), offered, data, Qt::LeftButton, Qt::NoModifier);
    dropped.setDropAction(proposed);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
}

void TestGivenCache::droppedFileOpens_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::DropAction>("taken");
    const QUrl file = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("in/sub folder/gallery #1.db")));
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Taken as a copy, not as the move proposed: a move would have the file manager delete it.
    QTest::newRow("one file") << QList<QUrl>{file} << all << Qt::CopyAction;
    QTest::newRow("offered as a link only")
        << QList<QUrl>{file} << Qt::DropActions(Qt::LinkAction) << Qt::LinkAction;
    // A browser's drag may carry a link first; the first local file is the one opened.
    QTest::newRow("first local file of several")
        << QList<QUrl>{QUrl(QStringLiteral("https://example.org/thumbs.db")), file,
                       QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("in")))}
        << all << Qt::CopyAction;
}

void TestGivenCache::droppedFileOpens()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::DropAction, taken);
    ModalCatcher errors; // answers and counts any box that comes up
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(drop(&data, offered), taken);
    QTRY_COMPARE(count(), QStringLiteral("Thumbnails count: 9"));
    QCOMPARE(folder(), QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("in/sub folder/"))));
    QCOMPARE(errors.modalCount, 0);
}

void TestGivenCache::dropThatCannotOpenIsRefused_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::DropActions>("offered");
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const QUrl file = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("in/sub folder/gallery #1.db")));
    QTest::newRow("text") << QList<QUrl>{} << QStringLiteral("/tmp/thumbs.db") << all;
    QTest::newRow("remote URL") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/thumbs.db"))}
                                << QString() << all;
    QTest::newRow("a file that may only be moved")
        << QList<QUrl>{file} << QString() << Qt::DropActions(Qt::MoveAction);
}

void TestGivenCache::dropThatCannotOpenIsRefused()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(Qt::DropActions, offered);
    const QString before = count();
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    QCOMPARE(drop(&data, offered), Qt::IgnoreAction);
    QTest::qWait(50);
    QCOMPARE(count(), before);
    QVERIFY(folder().isEmpty());
}

void TestGivenCache::givenCacheWaitsForEveryDialog_data()
{
    // The dialog the window is in when another cache is given: by the name of its dialog or the
    // title of its box. How it is given: handed over by a later copy, or dropped on the window.
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("dropped");
    for (const bool dropped : {false, true}) {
        const char* how = dropped ? "dropped" : "handed over";
        for (const char* dialog :
             {"openDialog", "saveDialog", "folderDialog", "summary", "TForm2", "Warning", "error"})
            QTest::addRow("%s during %s", how, dialog) << QString::fromLatin1(dialog) << dropped;
    }
}

// While a dialog is open, the cache in use stays: what the command holds of it is still there
// when the dialog closes (under AddressSanitizer, a freed database is a crash). What was given
// meanwhile opens once the dialog is gone.
void TestGivenCache::givenCacheWaitsForEveryDialog()
{
    QFETCH(QString, dialog);
    QFETCH(bool, dropped);
    auto owned = std::make_unique<ModalChooser>();
    ModalChooser* chooser = owned.get();
    m_form.reset();
    m_form = std::make_unique<TForm1>(std::move(owned));
    QVERIFY(!m_form->isRejected());
    TForm2 about(m_form.get());
    m_form->setAboutBox(&about);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    m_form->openCache(m_cache);
    QCOMPARE(count(), QStringLiteral("Thumbnails count: 9"));
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString broken = out.filePath(QStringLiteral("broken.db"));
    QVERIFY(QFile(broken).open(QIODevice::WriteOnly)); // 0 bytes: no cache at all
    chooser->openAnswer = dialog == QLatin1String("error") ? std::optional(broken) : std::nullopt;
    chooser->saveAnswer = out.filePath(QStringLiteral("saved.jpg"));
    chooser->folderAnswer = out.filePath(QStringLiteral("all"));
    QVERIFY(QDir().mkpath(*chooser->folderAnswer));

    QString countDuring;
    ModalCatcher catcher([&](QWidget* modal) {
        const QString name = modal->objectName();
        auto* box = qobject_cast<QMessageBox*>(modal);
        const bool wanted = dialog == QLatin1String("summary")
                                ? box && box->icon() == QMessageBox::Information
                            : dialog == QLatin1String("error")   ? box && box->icon() == QMessageBox::Critical
                            : dialog == QLatin1String("Warning") ? box && box->windowTitle() == dialog
                            : dialog == QLatin1String("TForm2")  ? qobject_cast<TForm2*>(modal) != nullptr
                                                                 : name == dialog;
        if (wanted && countDuring.isEmpty()) {
            if (dropped) {
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(m_other)});
                // Sent to the window itself: Qt keeps a real drop away from a window behind a
                // modal one, which open-given-cache.sh shows; here the window's own part is seen.
                drop(&data, Qt::CopyAction);
            } else {
                AppInstances later;
                QVERIFY(!later.check({m_other}));
            }
            QTest::qWait(300); // the hand-over is read in here, inside the dialog's event loop
            countDuring = count();
        }
        closeModal(modal);
    });
    const auto click = [&](const char* control) {
        QTest::mouseClick(m_form->findChild<QWidget*>(QString::fromLatin1(control)), Qt::LeftButton);
    };
    auto* list = m_form->findChild<ReportView*>(QStringLiteral("lv1"));
    if (dialog == QLatin1String("saveDialog"))
        list->setCurrentIndex(list->model()->index(0, 0));
    if (dialog == QLatin1String("openDialog") || dialog == QLatin1String("error"))
        click("btn1");
    else if (dialog == QLatin1String("saveDialog") || dialog == QLatin1String("Warning"))
        click("btn3");
    else if (dialog == QLatin1String("folderDialog") || dialog == QLatin1String("summary"))
        click("btn2");
    else
        click("btn4");

    QCOMPARE(countDuring, QStringLiteral("Thumbnails count: 9"));
    const TAxThumbsDB gallery(m_cache, TAxThumbsDB::Source::CacheFile);
    if (dialog == QLatin1String("saveDialog"))
        QCOMPARE(contentOf(*chooser->saveAnswer), gallery.entry(0)->jpgThumb.Data());
    if (dialog == QLatin1String("folderDialog") || dialog == QLatin1String("summary"))
        QCOMPARE(QDir(*chooser->folderAnswer).entryList(QDir::Files).size(), 8);
    QTRY_COMPARE(count(), QStringLiteral("Thumbnails count: 13"));
    QCOMPARE(folder(), QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("other/"))));
}

void TestGivenCache::givenFoldersAreSearched_data()
{
    // Relative to the test's folder; a layout of caches made fresh for each row.
    QTest::addColumn<QStringList>("caches"); // copies of the gallery (9 entries)
    QTest::addColumn<QStringList>("given");  // what is given, dropped all at once
    QTest::addColumn<QStringList>("listed"); // what the list offers, in its order; empty: no list
    QTest::addColumn<QString>("opened");     // the folder shown after; empty: nothing opens
    QTest::addColumn<QString>("message");    // the start of the warning; empty: none
    QTest::newRow("one cache deep below: opened directly")
        << names({"tree/a/b/Thumbs.db"}) << names({"tree"}) << QStringList() << "tree/a/b/"
        << "";
    QTest::newRow("two below: the user picks")
        << names({"tree/thumbs.db", "tree/sub/THUMBS.DB"}) << names({"tree"})
        << names({"tree/sub/THUMBS.DB", "tree/thumbs.db"}) << "tree/"
        << "";
    QTest::newRow("several files dropped: the user picks")
        << names({"files/one.db", "files/two.db"}) << names({"files/two.db", "files/one.db"})
        << names({"files/two.db", "files/one.db"}) << "files/"
        << "";
    QTest::newRow("no cache below")
        << names({"tree/sub/picture.db"}) << names({"tree"}) << QStringList() << ""
        << "No thumbnail cache in %1/tree or in any folder below it: looked for thumbs.db";
}

// A folder given is searched for caches below it, and several given are listed, never the first
// taken silently; nothing found is said, with where and what was looked for.
void TestGivenCache::givenFoldersAreSearched()
{
    QFETCH(QStringList, caches);
    QFETCH(QStringList, given);
    QFETCH(QStringList, listed);
    QFETCH(QString, opened);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& cache : caches) {
        QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(cache)).path()));
        QVERIFY(QFile::copy(Gallery, dir.filePath(cache)));
    }
    QList<QUrl> urls;
    for (const QString& path : given)
        urls << QUrl::fromLocalFile(dir.filePath(path));

    QStringList offered;
    QStringList kinds;
    QStringList messages;
    ModalCatcher catcher([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            messages << box->text();
        if (auto* table = modal->findChild<QTableWidget*>(QStringLiteral("caches"))) {
            QVERIFY(QTest::qWaitForWindowExposed(modal)); // laid out, so that the click finds its row
            QVERIFY(offered.isEmpty());
            for (int row = 0; row < table->rowCount(); ++row) {
                offered << QDir::fromNativeSeparators(table->item(row, 0)->text());
                kinds << table->item(row, 1)->text() + QLatin1Char('/') + table->item(row, 2)->text();
            }
            // The last one, by a double-click on its row.
            const QRect cell = table->visualItemRect(table->item(table->rowCount() - 1, 0));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, cell.center());
            return;
        }
        closeModal(modal);
    });
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(drop(&data, Qt::CopyAction), Qt::CopyAction);
    if (!opened.isEmpty())
        QTRY_COMPARE(folder(), QDir::toNativeSeparators(dir.filePath(opened)));
    else
        QTRY_COMPARE(catcher.modalCount, 1);
    QStringList expected;
    for (const QString& path : listed)
        expected << dir.filePath(path);
    QCOMPARE(offered, expected);
    QCOMPARE(kinds, QStringList(listed.size(), QStringLiteral("thumbs.db/9")));
    if (!opened.isEmpty())
        QCOMPARE(count(), QStringLiteral("Thumbnails count: 9"));
    else
        QVERIFY(folder().isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(messages, QStringList());
    } else {
        QCOMPARE(messages.size(), 1);
        const QString start = message.arg(QDir::toNativeSeparators(dir.path()));
        QVERIFY2(messages.first().startsWith(start), qPrintable(messages.first()));
    }
    QCOMPARE(catcher.modalCount, int(messages.size()) + (listed.isEmpty() ? 0 : 1));
}

// A search that takes a while shows where it is, and stopping it opens nothing and lists nothing.
void TestGivenCache::searchCanBeStopped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Links to one cache of 596 entries, each read in turn once the walk is done: seconds of work.
    const QString big = QStringLiteral(VISTREL_SHARED_DIR "/fixtures/real/ifokeev-timeofwars-1.db");
    for (int folder = 0; folder < 1500; ++folder) {
        const QString path = dir.filePath(QStringLiteral("tree/%1").arg(folder));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::link(big, path + QStringLiteral("/Thumbs.db")));
    }
    QStringList seen;
    ModalCatcher catcher([&](QWidget* modal) {
        seen << modal->objectName();
        if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
            QTest::qWait(100);
            seen << progress->labelText().section(QLatin1Char('\n'), 0, 0);
            progress->findChild<QPushButton*>()->click();
        } else {
            closeModal(modal);
        }
    });
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("tree")))});
    QCOMPARE(drop(&data, Qt::CopyAction), Qt::CopyAction);
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
    QTest::qWait(500);
    QCOMPARE(seen.first(), QStringLiteral("cacheSearch"));
    QCOMPARE(seen.size(), 2); // no list of what was found, no message
    QVERIFY2(seen.last().startsWith(QStringLiteral("Reading what was found")) ||
                 seen.last().startsWith(QStringLiteral("Looking for thumbs.db")),
             qPrintable(seen.last()));
    QVERIFY(folder().isEmpty());
    QCOMPARE(count(), QStringLiteral("Thumbnails count:"));
}

QTEST_MAIN(TestGivenCache)
#include "TestGivenCache.moc"
