// The main window's commands on real and made caches: open and list, preview by click and by
// keyboard, save selected in each kind of file, save all, clear, and what each says.
#include "../thumbcache/Fixtures.h"
#include "Application.h"
#include "AxThumbsDB.h"
#include "FileChooser.h"
#include "ModalCatcher.h"
#include "PictureBox.h"
#include "SizeText.h"
#include "TCyPanel.h"
#include "frmMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTreeView>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <map>

namespace {
// Answers the window's questions without a dialog and remembers what it was asked.
class FakeChooser : public FileChooser
{
public:
    // The three answers start empty, which stands for a cancelled dialog. An answer stays in force
    // until a test replaces it, so several saves in a row can reuse one.
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    std::optional<QString> folderAnswer;
    // A question is noted here even when its answer is "cancelled". An empty list therefore proves
    // that the window did not get as far as asking.
    QStringList offeredNames;
    QStringList statusTexts;

    std::optional<QString> openFile(QWidget*) override { return openAnswer; }
    std::optional<QString> saveFile(QWidget*, const QString& initialName) override
    {
        offeredNames << initialName;
        return saveAnswer;
    }
    std::optional<QString> chooseFolder(QWidget*, const QString& statusText) override
    {
        statusTexts << statusText;
        return folderAnswer;
    }
};

// A file that cannot be opened gives the same empty result as an empty file; the tests compare
// with bytes that are not empty, so a missing file fails them too.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the fixture into the test's folder as Thumbs.db and returns its path. QFile::copy refuses
// to overwrite, so this works once per folder. It ends the run with qFatal because a QVERIFY in a
// helper would leave only the helper, not the test that called it.
QString realCopy(const QTemporaryDir& dir, const char* fixture)
{
    const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
    if (!QFile::copy(fixtures::realFixture(QString::fromLatin1(fixture)), cache))
        qFatal("cannot copy %s", fixture);
    return cache;
}

// A made cache of three entries whose first stream holds bytes that are no picture at all.
bool makeCacheWithUndecodableFirst(const QTemporaryDir& dir)
{
    // made.db is a by-product: what matters is its streams, dumped as plain files named Catalog,
    // 1, 2 and 3. One is altered there and all four are packed into the Thumbs.db that the test
    // opens.
    const QString dump = dir.filePath(QStringLiteral("dump"));
    if (!fixtures::makeThumbsDb(dir.filePath(QStringLiteral("made.db")), 3,
                                {QStringLiteral("--dump-dir"), dump}))
        return false;
    QFile first(dump + QStringLiteral("/1"));
    if (!first.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = first.read(12); // the stream's header stays as written
    // Emptied first, so that no tail of the longer picture stays behind the new text. The stream
    // ends up as 12 header bytes and 21 bytes of text, 33 in all.
    first.resize(0);
    first.write(header + QByteArray("this is not a picture"));
    first.close();
    QProcess gsf;
    // Run inside the dump folder, so that the streams can be given by their bare names and land in
    // the root of the compound file under those names.
    gsf.setWorkingDirectory(dump);
    gsf.start(QStringLiteral("gsf"),
              {QStringLiteral("createole"), dir.filePath(QStringLiteral("Thumbs.db")),
               QStringLiteral("Catalog"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    // waitForFinished() is also false when gsf could not be started, so a machine without the tool
    // fails the caller's QVERIFY here and not in some later check.
    return gsf.waitForFinished() && gsf.exitCode() == 0;
}
} // namespace

// Each test drives a window of its own through its real controls: the fake chooser answers the
// file questions, clicks and keys run the commands, and a ModalCatcher collects the message boxes.
// What the window shows is compared with a second TAxThumbsDB that reads the same cache, with the
// readings in expected.jsonl, or with literal values.
class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openListsEveryEntryOfARealCache();
    void openOfAFolderWithoutCacheShowsNothingOfThePrevious_data();
    void openOfAFolderWithoutCacheShowsNothingOfThePrevious();
    void newListStartsAtItsTop();
    void openThatFailsLeavesTheWindowAsItWas();
    void rowsShowTheStatusOfTheirEntry_data();
    void rowsShowTheStatusOfTheirEntry();
    void damageToTheWholeCacheGoesWithTheCount();
    void duplicateNamesEachShowTheirOwnEntry();
    void previewFollowsClicksAndKeys();
    void undecodablePictureCostsOnlyItsPreview();
    void entryWithoutPictureShowsNothingAndSavesNothing();
    void saveSelectedWritesTheKindTheNameAsks_data();
    void saveSelectedWritesTheKindTheNameAsks();
    void windows7ThumbnailOffersANameForItsContent();
    void explorerCacheBitmapIsWrittenAsTheNameAsks();
    void saveAllWritesEveryEntryAndSaysSo();
    void saveAllLinksPicturesWrittenAlready();
    void saveAllSaysWhereRecoveredThumbnailsGo();
    void windows2000ThumbnailsAreWrittenAsOtherProgramsShowThem();
    void openReadsThePickedFileWhateverItsName_data();
    void openReadsThePickedFileWhateverItsName();
    void saveSelectedOffersOnlyASafeName_data();
    void saveSelectedOffersOnlyASafeName();
    void namesThatMisleadAreShownAndWrittenPlainly();
    void openingAnIndexListsItsBucketsJoined_data();
    void openingAnIndexListsItsBucketsJoined();
#ifdef Q_OS_UNIX
    void writesThatFailAreReported();
#endif
    void previewCaptionShowsOnlyWhileEmpty();
    void cancelledSaveDialogsWriteNothing();
    void clearedWindowWarnsAgain();

private:
    // Finds a child by type and object name together, so the right name with the wrong class
    // counts as missing. A missing control ends the run with its name, which spares the callers a
    // null check. It serves actions as well as widgets, as with Saveimage1.
    template <typename Control> Control* control(const char* name) const
    {
        auto* found = m_form->findChild<Control*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QTreeView* list() const
    {
        return control<QTreeView>("lv1");
    }
    PictureBox* preview() const
    {
        return control<PictureBox>("img1img");
    }
    // The text a user sees in a cell. Column 0 holds the entry's index, column 1 its name and
    // column 2 the size of its picture. A row or column out of range gives an empty string.
    QString cell(int row, int column) const
    {
        return list()->model()->index(row, column).data().toString();
    }
    // Opens `cache`'s folder by picking a file in it, as a user would.
    void open(const QString& pickedFile)
    {
        m_chooser->openAnswer = pickedFile;
        // The click is handled before this returns, so callers can check the window on the next
        // line. A message box would block inside this call, so a test that expects one sets up its
        // ModalCatcher beforehand.
        QTest::mouseClick(control<QWidget>("btn1"), Qt::LeftButton);
    }
    void clickRow(int row)
    {
        const QModelIndex index = list()->model()->index(row, 1);
        // The list shows only some of its rows at a time. Without scrolling, the rectangle of a
        // row further down would lie outside the viewport and the click would miss it.
        list()->scrollTo(index);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(index).center());
    }

    // The form owns the chooser, and m_chooser below only borrows it: that pointer is good for as
    // long as this form lives, and init() renews both together.
    std::unique_ptr<TForm1> m_form;
    FakeChooser* m_chooser = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCommands::initTestCase()
{
    configureApplication(*qApp);
}

// Qt Test calls this before each test function and again before each data row, so no row sees the
// list, the answers or the files of the one before.
void TestCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    auto chooser = std::make_unique<FakeChooser>();
    // Taken before the move, after which the local unique_ptr is empty. The tests need this
    // pointer to set answers and to read back the questions.
    m_chooser = chooser.get();
    m_form = std::make_unique<TForm1>(std::move(chooser));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestCommands::cleanup()
{
    // The window goes first, and then the folder that held the cache it was showing. m_chooser
    // dangles from here until the next init().
    m_form.reset();
    m_dir.reset();
}

void TestCommands::openListsEveryEntryOfARealCache()
{
    realCopy(*m_dir, "ifokeev-timeofwars-1.db");
    ModalCatcher catcher;
    // Any file of the folder will do: its thumbs.db is what gets read.
    open(m_dir->filePath(QStringLiteral("other.db")));
    QCOMPARE(catcher.boxes.size(), 0);
    QCOMPARE(control<QLineEdit>("edt1")->text(), QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/')));

    // Reads the folder a second time, apart from the window. The rows below are held against this
    // object, so what they prove is that the window shows what the class reads, in the same order.
    const TAxThumbsDB expected(m_dir->path());
    QCOMPARE(list()->model()->rowCount(), 596);
    // A name in Cyrillic with a space and brackets: it is found only if the catalog's text was
    // decoded as Unicode.
    QVERIFY(expected.ThumbnailItems.IndexOf(QStringLiteral("копия (2) empt4.gif")) >= 0);
    for (int row = 0; row < 596; ++row) {
        const TAxThumbsDBFileInfo& entry = *expected.entry(row);
        QCOMPARE(cell(row, 0), QString::number(entry.dwIndex));
        QCOMPARE(cell(row, 1), expected.ThumbnailItems.Strings(row));
        QCOMPARE(cell(row, 2), FormatByteSize(entry.dwSizeOfJPGStream));
    }
    QCOMPARE(control<QLabel>("lbl1")->text(), QStringLiteral("Thumbnails count: 596"));
    QCOMPARE(control<QLabel>("lbl2")->text(), QStringLiteral("Thumbnails maximal size: %1:%2")
                                                  .arg(expected.GetThumbSize().cx)
                                                  .arg(expected.GetThumbSize().cy));
    // An empty window shows 0:0, so the comparison above would also hold if nothing had been
    // measured. This rules that out.
    QVERIFY(expected.GetThumbSize().cx > 0);
    // The first entry is previewed, and no row is selected yet.
    QCOMPARE(preview()->picture(), expected.entry(0)->jpgThumb.ToBitmap());
    QVERIFY(!list()->selectionModel()->hasSelection());
}

void TestCommands::openOfAFolderWithoutCacheShowsNothingOfThePrevious_data()
{
    // Below the test's folder, which holds the folder "empty" with no cache.
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("warning"); // %1: the test's folder
    // The three rows differ in what is missing: the usual file name in a folder that exists,
    // another file name in that folder, and a folder that does not exist. Each has a wording of
    // its own.
    QTest::newRow("the dialog's own Thumbs.db")
        << "empty/Thumbs.db"
        << "No thumbnail cache in %1/empty: the folder holds no thumbs.db";
    QTest::newRow("a name that is not there")
        << "empty/gallery.db"
        << "No thumbnail cache at %1/empty/gallery.db: there is no such file, and its folder %1/empty holds "
           "no thumbs.db";
    QTest::newRow("a folder that is not there")
        << "gone/Thumbs.db"
        << "No thumbnail cache at %1/gone/Thumbs.db: neither that file nor its folder %1/gone exists";
}

void TestCommands::openOfAFolderWithoutCacheShowsNothingOfThePrevious()
{
    QFETCH(QString, picked);
    QFETCH(QString, warning);
    realCopy(*m_dir, "ifokeev-timeofwars-1.db");
    // A real cache is shown first, since only a filled window can prove that the second open
    // clears the list, the labels and the preview.
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    QVERIFY(!preview()->picture().isNull());
    // Only "empty" is made; "gone" must stay absent for the last row.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("empty"))));

    ModalCatcher catcher;
    open(m_dir->filePath(picked));
    // The folder of the picked file is shown even when it does not exist: picking gone/Thumbs.db
    // leaves the path of "gone", with its closing separator, in the edit field.
    const QString folder = QFileInfo(m_dir->filePath(picked)).path();
    QCOMPARE(control<QLineEdit>("edt1")->text(), QDir::toNativeSeparators(folder + QLatin1Char('/')));
    QCOMPARE(list()->model()->rowCount(), 0);
    QCOMPARE(control<QLabel>("lbl1")->text(), QStringLiteral("Thumbnails count: 0"));
    QCOMPARE(control<QLabel>("lbl2")->text(), QStringLiteral("Thumbnails maximal size: 0:0"));
    QVERIFY(preview()->picture().isNull());
    // Not silence: what was looked for, and where.
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().title, QStringLiteral("Warning"));
    // arg() replaces %1 wherever it occurs, so the gallery.db row, which names the folder twice,
    // needs just one call.
    const QString expected = warning.arg(QDir::toNativeSeparators(m_dir->path()));
    // Only the beginning is compared, which leaves the message free to go on after it.
    QVERIFY2(catcher.boxes.first().text.startsWith(expected), qPrintable(catcher.boxes.first().text));
}

// A long list scrolled down, then another cache opened: the new list shows its first rows, and a
// click near the top picks one of them.
void TestCommands::newListStartsAtItsTop()
{
    const QString big = m_dir->filePath(QStringLiteral("big.db"));
    QVERIFY(fixtures::makeThumbsDb(big, 600));
    open(big);
    QCOMPARE(list()->model()->rowCount(), 600);
    list()->scrollToBottom();
    // Makes sure that 600 rows do not fit the window; with nothing to scroll, the check for 0
    // below would pass by itself.
    QVERIFY(list()->verticalScrollBar()->value() > 0);
    const QString other = m_dir->filePath(QStringLiteral("other.db"));
    // The copy has as many rows as the first cache, so the old scroll position would fit the new
    // list as well. The value 0 below can come only from a real return to the top.
    QVERIFY(QFile::copy(big, other));

    open(other);
    QCOMPARE(list()->verticalScrollBar()->value(), 0);
    // Five pixels below the viewport's upper edge lies within the first visible row, whichever row
    // that is; it must be row 0.
    const QModelIndex top = list()->indexAt(QPoint(10, 5));
    QCOMPARE(top.row(), 0);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(top).center());
    QCOMPARE(list()->selectionModel()->selectedRows().first().row(), 0);
}

void TestCommands::openThatFailsLeavesTheWindowAsItWas()
{
    realCopy(*m_dir, "kalinkata-ultimix-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    // The folder and the picture are noted before the failing open, to be compared with what the
    // window shows after it.
    const QString shownFolder = control<QLineEdit>("edt1")->text();
    const QImage shownPicture = preview()->picture();
    // A thumbs.db of 0 bytes, as committed to a real repository: no compound file at all.
    const QString broken = m_dir->filePath(QStringLiteral("broken"));
    QVERIFY(QDir().mkpath(broken));
    QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("betepah42-aloneisland-3.db")),
                        broken + QStringLiteral("/Thumbs.db")));

    ModalCatcher catcher;
    open(broken + QStringLiteral("/Thumbs.db"));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().icon, QMessageBox::Critical);
    QVERIFY2(catcher.boxes.first().text.contains(QDir::toNativeSeparators(broken)),
             qPrintable(catcher.boxes.first().text));
    // Unlike a folder without a cache, which empties the window, a cache that cannot be read
    // changes nothing: folder, list, count and preview still belong to the nine entries opened
    // before.
    QCOMPARE(control<QLineEdit>("edt1")->text(), shownFolder);
    QCOMPARE(list()->model()->rowCount(), 9);
    QCOMPARE(control<QLabel>("lbl1")->text(), QStringLiteral("Thumbnails count: 9"));
    QCOMPARE(preview()->picture(), shownPicture);
}

void TestCommands::rowsShowTheStatusOfTheirEntry_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("problem");
    // Guards the loop in the test: with no problem shown at all, each row would pass as a sound
    // one, and only this count would tell.
    QTest::addColumn<int>("rowsWithProblem");
    QTest::addColumn<bool>("recovered");
    QTest::newRow("a missing stream") << "kalinkata-ultimix-1.db"
                                      << "No picture: stream 8 is missing" << 1 << false;
    QTest::newRow("streams no catalog entry names") << "greenscar-oldcode-1.db"
                                                    << "Not in the catalog" << 3 << false;
    // Its directory holds no streams; a free sector still holds a Windows 7 thumbnail.
    QTest::newRow("a deleted thumbnail found") << "coccaguo-rdf-1.db"
                                               << "Recovered: " << 1 << true;
}

// Each row's tool tip tells the whole name and the catalog's date (as the independent reading
// has them), then any problem; rows with one are muted, a recovered one set apart from those.
void TestCommands::rowsShowTheStatusOfTheirEntry()
{
    QFETCH(QString, fixture);
    QFETCH(QString, problem);
    QFETCH(int, rowsWithProblem);
    QFETCH(bool, recovered);
    QJsonArray expected;
    QFile readings(fixtures::sharedDir() + QStringLiteral("/fixtures/real/expected.jsonl"));
    QVERIFY(readings.open(QIODevice::ReadOnly));
    // One JSON object per line, each for one fixture file. The entries of the line whose "file" is
    // this fixture are kept.
    while (!readings.atEnd()) {
        const QJsonObject reading = QJsonDocument::fromJson(readings.readLine()).object();
        if (reading.value(QLatin1String("file")).toString() == fixture)
            expected = reading.value(QLatin1String("entries")).toArray();
    }
    realCopy(*m_dir, qPrintable(fixture));
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const QAbstractItemModel* model = list()->model();
    // The list can be longer than the reading, because streams that no catalog entry names and
    // recovered thumbnails get rows of their own after the catalog's.
    QVERIFY(model->rowCount() >= expected.size());
    const QColor muted = QColor(0x60, 0x60, 0x60);
    int found = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStringList tip =
            model->index(row, 1).data(Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
        const QVariant colour = model->index(row, 0).data(Qt::ForegroundRole);
        const bool italic = model->index(row, 1).data(Qt::FontRole).value<QFont>().italic();
        // The first line is the name and the second the date line; further lines are there only
        // for an entry with a problem.
        QVERIFY2(tip.size() >= 2, qPrintable(tip.join(QLatin1Char('|'))));
        // Rows past the reading's end have no catalog entry to compare with; for them only the
        // problem line and the look of the row are checked.
        if (row < expected.size()) {
            const QJsonObject entry = expected.at(row).toObject();
            QCOMPARE(tip.at(0), entry.value(QLatin1String("name")).toString());
            // FILETIME: 100 ns ticks since 1601, 11644473600 s before 1970.
            const qint64 ticks = qint64(entry.value(QLatin1String("filetime")).toDouble());
            // 11644473600 s are 116444736000000000 ticks, and 10000 ticks make a millisecond. For
            // example, 116444736010000000 ticks leave 10000000, which is 1000 ms or 1970-01-01
            // 00:00:01 UTC.
            const QDateTime date =
                QDateTime::fromMSecsSinceEpoch((ticks - 116444736000000000) / 10000, QTimeZone::utc());
            QCOMPARE(tip.at(1), QStringLiteral("Catalog date: %1 UTC")
                                    .arg(date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        }
        // Two lines mean that nothing is wrong with the entry, so the row must carry neither a
        // colour nor italics.
        if (tip.size() == 2) {
            QVERIFY(!colour.isValid() && !italic);
            continue;
        }
        QVERIFY2(tip.last().startsWith(problem), qPrintable(tip.last()));
        if (recovered) {
            QVERIFY(italic);
            // The exact colour is left open; it must only differ from the muted grey and from
            // plain black, so that a recovered row can be told from both other kinds.
            QVERIFY(colour.value<QColor>() != muted && colour.value<QColor>() != QColor(Qt::black));
        } else {
            QVERIFY(!italic);
            QCOMPARE(colour.value<QColor>(), muted);
        }
        ++found;
    }
    QCOMPARE(found, rowsWithProblem);
}

void TestCommands::damageToTheWholeCacheGoesWithTheCount()
{
    // Entries are 16 bytes + "IMG_000N.jpg" (24) + 4 = 44 bytes after the 16-byte header: the
    // Catalog is cut inside its third entry.
    QVERIFY(fixtures::makeVariantCache(m_dir->filePath(QStringLiteral("Thumbs.db")), 5,
                                       {QStringLiteral("--cut-catalog"), QString::number(16 + 2 * 44 + 30)}));
    // The cut comes after 16 + 88 + 30 = 134 bytes, while the third entry takes bytes 104 to 147.
    // Two entries are whole; the streams 3, 4 and 5 are untouched and are listed without a name
    // from the catalog.
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    QCOMPARE(list()->model()->rowCount(), 5); // two named, three orphans
    QCOMPARE(control<QWidget>("lbl1")->toolTip(),
             QStringLiteral("the Catalog ends after 2 of the 5 entries its header announces"));
    // Clearing has to take the tool tip away with the list, or the damage of the old cache would
    // seem to belong to an empty window.
    QTest::mouseClick(control<QWidget>("btn6"), Qt::LeftButton);
    QVERIFY(control<QWidget>("lbl1")->toolTip().isEmpty());
}

void TestCommands::duplicateNamesEachShowTheirOwnEntry()
{
    // Entries 1 and 2 are both IMG_0001.jpg.
    QVERIFY(fixtures::makeVariantCache(m_dir->filePath(QStringLiteral("Thumbs.db")), 3,
                                       {QStringLiteral("--name"), QStringLiteral("2=IMG_0001.jpg")}));
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const TAxThumbsDB expected(m_dir->path());
    QCOMPARE(cell(0, 1), cell(1, 1));
    QCOMPARE(cell(0, 0), QString::number(expected.entry(0)->dwIndex));
    QCOMPARE(cell(1, 0), QString::number(expected.entry(1)->dwIndex));
    // Equal names but different indexes: the rows were filled by position. A lookup by name would
    // have found the first entry both times.
    QVERIFY(cell(0, 0) != cell(1, 0));

    clickRow(1);
    QCOMPARE(preview()->picture(), expected.entry(1)->jpgThumb.ToBitmap());
    // The two pictures must differ, or the comparison above would hold for the wrong entry as
    // well.
    QVERIFY(preview()->picture() != expected.entry(0)->jpgThumb.ToBitmap());
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("second.jpg"));
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QCOMPARE(m_chooser->offeredNames, QStringList{QStringLiteral("img_0001.jpg")});
    // The save, too, has to take the entry of the selected row and not the first one that bears
    // its name.
    QCOMPARE(contentOf(*m_chooser->saveAnswer), expected.entry(1)->jpgThumb.Data());
}

void TestCommands::previewFollowsClicksAndKeys()
{
    realCopy(*m_dir, "ifokeev-timeofwars-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const TAxThumbsDB expected(m_dir->path());
    // Decodes the picture of the entry at the same position in the separate reading, to compare it
    // with what the preview holds.
    const auto pictureOf = [&](int row) { return expected.entry(row)->jpgThumb.ToBitmap(); };

    clickRow(3);
    QCOMPARE(preview()->picture(), pictureOf(3));
    // No click is involved here: the key moves the current row from 3 to 4, and the preview must
    // follow that change.
    QTest::keyClick(list(), Qt::Key_Down);
    QCOMPARE(list()->currentIndex().row(), 4);
    QCOMPARE(preview()->picture(), pictureOf(4));
    // End goes to the last of the 596 rows, number 595.
    QTest::keyClick(list(), Qt::Key_End);
    QCOMPARE(preview()->picture(), pictureOf(595));

    // Save selected writes the entry of the row the keys moved to, under that row's name.
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("last.jpg"));
    // Starts the save through its action instead of btn3, which the other tests click; both ways
    // must save the current row.
    control<QAction>("Saveimage1")->trigger();
    QCOMPARE(expected.ThumbnailItems.Strings(595), QStringLiteral("rx7.gif"));
    QCOMPARE(m_chooser->offeredNames, QStringList{QStringLiteral("rx7.jpg")});
    QCOMPARE(contentOf(*m_chooser->saveAnswer), expected.entry(595)->jpgThumb.Data());
}

void TestCommands::undecodablePictureCostsOnlyItsPreview()
{
    QVERIFY(makeCacheWithUndecodableFirst(*m_dir));
    ModalCatcher catcher;
    // Opening previews the first entry, and that is the damaged one. So the error box comes from
    // the open itself, while the list is still filled with all three entries.
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    QCOMPARE(list()->model()->rowCount(), 3);
    QCOMPARE(control<QLabel>("lbl1")->text(), QStringLiteral("Thumbnails count: 3"));
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes.first().text.contains(QLatin1String("error #")),
             qPrintable(catcher.boxes.first().text));
    // The message starts with the entry's name as the list shows it, which tells the user which of
    // the pictures failed.
    QVERIFY2(catcher.boxes.first().text.startsWith(cell(0, 1)), qPrintable(catcher.boxes.first().text));
    QVERIFY(preview()->picture().isNull());
    QVERIFY(list()->model()->index(0, 1).data(Qt::ToolTipRole).toString().contains(QLatin1String("decoded")));

    // A sound entry is shown in between, so that going back to row 0 has a picture to take away.
    clickRow(1);
    QVERIFY(!preview()->picture().isNull());
    clickRow(0);
    QVERIFY(preview()->picture().isNull());
    QCOMPARE(catcher.boxes.size(), 1); // its error was told once

    // Its stored bytes can still be saved; a bitmap of it cannot.
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("first.jpg"));
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QCOMPARE(contentOf(*m_chooser->saveAnswer), QByteArray("this is not a picture"));
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("first.bmp"));
    // A bitmap has to be made from the decoded picture, and there is none. The command reports
    // that in a second box and leaves no file behind, whereas the .jpg above needed only the
    // stored bytes.
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 2);
    QVERIFY2(catcher.boxes.last().text.contains(QLatin1String("cannot be decoded")),
             qPrintable(catcher.boxes.last().text));
    QVERIFY(!QFile::exists(*m_chooser->saveAnswer));
}

void TestCommands::entryWithoutPictureShowsNothingAndSavesNothing()
{
    realCopy(*m_dir, "kalinkata-ultimix-1.db"); // stream 8 is gone
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    // Looks for the row by the text "8" in the index column, since the position of an entry need
    // not equal its number. The search stops at the first hit, so a size of 1 means that it was
    // found.
    const QModelIndexList missing = list()->model()->match(list()->model()->index(0, 0), Qt::DisplayRole,
                                                           QStringLiteral("8"), 1, Qt::MatchExactly);
    QCOMPARE(missing.size(), 1);
    const int row = missing.first().row();
    QCOMPARE(cell(row, 2), QStringLiteral("0 B"));

    ModalCatcher catcher;
    clickRow(row);
    QVERIFY(preview()->picture().isNull());
    // Looking at an entry without a picture is no error; only the attempt to save it below brings
    // a warning.
    QCOMPARE(catcher.boxes.size(), 0);
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("missing.jpg"));
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().icon, QMessageBox::Warning);
    QVERIFY2(catcher.boxes.first().text.contains(QLatin1String("no picture")),
             qPrintable(catcher.boxes.first().text));
    // The refusal comes before the question for a file name: the chooser was not asked, although
    // an answer was ready.
    QVERIFY(m_chooser->offeredNames.isEmpty());
    QVERIFY(!QFile::exists(*m_chooser->saveAnswer));
}

void TestCommands::saveSelectedWritesTheKindTheNameAsks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format"); // empty: the stored bytes unchanged
    QTest::newRow(".jpg") << "out.jpg" << QByteArray();
    QTest::newRow(".jpeg") << "out.jpeg" << QByteArray();
    QTest::newRow("no extension") << "out" << QByteArray();
    // An extension that is not known does not choose a format: out.gif gets the stored bytes as
    // they are, just like a name without an extension.
    QTest::newRow("unknown extension") << "out.gif" << QByteArray();
    QTest::newRow(".bmp") << "out.bmp" << QByteArray("bmp");
    QTest::newRow(".png") << "out.png" << QByteArray("png");
}

void TestCommands::saveSelectedWritesTheKindTheNameAsks()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    realCopy(*m_dir, "ifokeev-timeofwars-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const TAxThumbsDB expected(m_dir->path());
    clickRow(7);
    m_chooser->saveAnswer = m_dir->filePath(name);
    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 0);
    // The row's name is a .gif's; what a stored JPEG is saved as is offered as a .jpg.
    QCOMPARE(cell(7, 1), QStringLiteral("a_bt45.gif"));
    // This name is offered before the answer is known, so it is the same for all rows, whatever
    // kind of file they end up writing.
    QCOMPARE(m_chooser->offeredNames, QStringList{QStringLiteral("a_bt45.jpg")});

    // With no format expected, the file must hold the stored bytes to the last one, and there is
    // nothing to decode.
    if (format.isEmpty()) {
        QCOMPARE(contentOf(*m_chooser->saveAnswer), expected.entry(7)->jpgThumb.Data());
        return;
    }
    QImageReader reader(*m_chooser->saveAnswer);
    QCOMPARE(reader.format(), format);
    const QImage written = reader.read();
    QCOMPARE(written.size(), preview()->picture().size());
    // Both sides are brought to RGB888 first, because a picture read back from a file may use
    // another pixel layout than the one in memory, which would tell nothing about its colours.
    QCOMPARE(written.convertToFormat(QImage::Format_RGB888),
             preview()->picture().convertToFormat(QImage::Format_RGB888));
    // Byte 28 of a BMP is the low byte of its bits per pixel: 14 bytes of file header, then 14
    // into the info header. A 24-bit picture has 24 there.
    if (format == "bmp") // the decoded colour picture's own depth
        QCOMPARE(contentOf(*m_chooser->saveAnswer).at(28), char(preview()->picture().depth()));
}

// A central Explorer cache keeps small thumbnails as 32-bit bitmaps: saved as .bmp they keep
// their bytes; a name asking for a JPEG gets one, never bitmap bytes under a .jpg name.
void TestCommands::explorerCacheBitmapIsWrittenAsTheNameAsks()
{
    QVERIFY(QFile::copy(fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/fmt32-thumbcache_16.db"),
                        m_dir->filePath(QStringLiteral("thumbcache_16.db"))));
    open(m_dir->filePath(QStringLiteral("thumbcache_16.db")));
    // The path is that of one file here, so the reading is told to take the file itself and not to
    // look for a thumbs.db in a folder.
    const TAxThumbsDB expected(m_dir->filePath(QStringLiteral("thumbcache_16.db")),
                               TAxThumbsDB::Source::CacheFile);
    QCOMPARE(list()->model()->rowCount(), 1);
    clickRow(0);
    // The same row is saved twice under different extensions, with a new catcher each time so that
    // a box from either save fails the test at once.
    for (const QString& name : {QStringLiteral("kept.bmp"), QStringLiteral("made.jpg")}) {
        m_chooser->saveAnswer = m_dir->filePath(name);
        ModalCatcher catcher;
        QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
        QCOMPARE(catcher.boxes.size(), 0);
    }
    QCOMPARE(m_chooser->offeredNames.first(), QStringLiteral("d027d979dc873659.bmp"));
    // Compared with the entry's storedBytes: a bitmap saved under a .bmp name is not decoded and
    // encoded again.
    QCOMPARE(contentOf(m_dir->filePath(QStringLiteral("kept.bmp"))), expected.entry(0)->storedBytes);
    // The content is checked as well as the name: the reader must find a JPEG of the thumbnail's
    // 16 x 16 pixels.
    QImageReader reader(m_dir->filePath(QStringLiteral("made.jpg")));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.read().size(), QSize(16, 16));
}

void TestCommands::windows7ThumbnailOffersANameForItsContent()
{
    // One PNG thumbnail in a Windows 7 stream: no catalog name, so no extension of its own.
    realCopy(*m_dir, "vladslavin-picturetagging-1.db");
    ModalCatcher catcher; // whether its preview decodes is the picture class's business
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    QCOMPARE(list()->model()->rowCount(), 1);
    const TAxThumbsDB expected(m_dir->path());
    const TAxThumbsDBFileInfo& entry = *expected.entry(0);
    QCOMPARE(entry.format, TAxThumbsDBFileInfo::Format::Png);
    clickRow(0);
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("kept.jpg"));
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    // Without a name from the catalog the stream's name serves as the base, and the extension
    // comes from the stored format, PNG.
    QCOMPARE(m_chooser->offeredNames, QStringList{entry.streamName + QStringLiteral(".png")});
    // A .jpg name keeps the stored picture as it is: here, PNG bytes.
    const QByteArray written = contentOf(*m_chooser->saveAnswer);
    QVERIFY(written.startsWith("\x89PNG"));
    QCOMPARE(written, entry.jpgThumb.Data());
}

void TestCommands::saveAllLinksPicturesWrittenAlready()
{
    // Entry 3 names stream 1; stream 3 is left to no entry and listed on its own.
    QVERIFY(fixtures::makeVariantCache(m_dir->filePath(QStringLiteral("Thumbs.db")), 3,
                                       {QStringLiteral("--index"), QStringLiteral("3=1")}));
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    QCOMPARE(list()->model()->rowCount(), 4);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    // The test does not create this folder; the files found in it below show that saving all makes
    // it.
    m_chooser->folderAnswer = out;

    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    // The link counts as written too: the 4 are three files with bytes of their own and one link.
    QCOMPARE(catcher.boxes.first().text,
             QStringLiteral("Thumbnails written: 4\nSkipped without picture: 0\nFolder: %1\n"
                            "Written as links to a picture already written, the same bytes: 1")
                 .arg(QDir::toNativeSeparators(out)));
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 4);
    struct stat first = {};
    QCOMPARE(::stat(QFile::encodeName(out + QStringLiteral("/img_0001.jpg")).constData(), &first), 0);
    // Two names lead to this file, img_0001.jpg and img_0003.jpg, because both entries use stream
    // 1. A plain copy would have equal content but a link count of 1.
    QCOMPARE(first.st_nlink, nlink_t(2));
    QCOMPARE(contentOf(out + QStringLiteral("/img_0003.jpg")),
             contentOf(out + QStringLiteral("/img_0001.jpg")));
}

void TestCommands::saveAllWritesEveryEntryAndSaysSo()
{
    realCopy(*m_dir, "kalinkata-ultimix-1.db"); // 9 entries, one without a stream
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const TAxThumbsDB expected(m_dir->path());
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // A file of the first entry's name is there already: it must survive.
    const QString taken = out + QLatin1Char('/') + cell(0, 1);
    QFile existing(taken);
    // Content unlike any picture, so the check after the save can tell an untouched file from one
    // that was overwritten.
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("mine") == 4);
    existing.close();
    m_chooser->folderAnswer = out;

    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    // The text before the save counts all 9 entries, including the one without a picture; the
    // message after it splits them into 8 written and 1 skipped.
    QCOMPARE(m_chooser->statusTexts, QStringList{QStringLiteral("Saving 9 images")});
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().icon, QMessageBox::Information);
    QCOMPARE(catcher.boxes.first().text,
             QStringLiteral("Thumbnails written: 8\nSkipped without picture: 1\nFolder: %1\n"
                            "Written as copies (\"name (2).jpg\", ...), their names being taken: 1")
                 .arg(QDir::toNativeSeparators(out)));
    QCOMPARE(contentOf(taken), QByteArray("mine"));
    // Eight thumbnails and the file that was there before.
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 9);
    const QFileInfo first(taken);
    // Builds the name given to the copy: the number goes before the last extension, so a name such
    // as a.b.jpg would become "a.b (2).jpg".
    QCOMPARE(contentOf(out + QLatin1Char('/') + first.completeBaseName() + QStringLiteral(" (2).") +
                       first.suffix()),
             expected.entry(0)->jpgThumb.Data());
    // Files are named as the list shows the entries: in lower case.
    QCOMPARE(expected.entry(7)->storedName, QStringLiteral("SmallSpyGlassWithTransperancy_17x18.png"));
    QCOMPARE(contentOf(out + QStringLiteral("/smallspyglasswithtransperancy_17x18.png")),
             expected.entry(7)->jpgThumb.Data());
    // Searched in the folder's listing, which gives the names as written. Asking whether the file
    // exists could say yes for either spelling on a file system that ignores case.
    QVERIFY(!QDir(out).entryList(QDir::Files).contains(expected.entry(7)->storedName));
}

void TestCommands::saveAllSaysWhereRecoveredThumbnailsGo()
{
    // Its directory holds no streams; a free sector still holds a Windows 7 thumbnail.
    realCopy(*m_dir, "coccaguo-rdf-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const QString out = m_dir->filePath(QStringLiteral("out"));
    m_chooser->folderAnswer = out;
    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes.first().text,
             QStringLiteral("Thumbnails written: 1\nSkipped without picture: 0\nFolder: %1\n"
                            "Recovered thumbnails, in its subfolder recovered: 1")
                 .arg(QDir::toNativeSeparators(out)));
    // The one thumbnail written is a recovered one and lies in the subfolder, which the save made
    // along with the folder above it.
    QCOMPARE(QDir(out + QStringLiteral("/recovered")).entryList(QDir::Files).size(), 1);
}

void TestCommands::windows2000ThumbnailsAreWrittenAsOtherProgramsShowThem()
{
    // Table-less four-component JPEGs: only the decoded picture is fit to be written.
    realCopy(*m_dir, "greenscar-oldcode-2.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    TAxThumbsDB expected(m_dir->path());
    TAxThumbsDBFileInfo& entry = *expected.entry(0);
    QCOMPARE(entry.format, TAxThumbsDBFileInfo::Format::Type1);
    QCOMPARE(entry.storedName, QStringLiteral("cementmixerHoriz.jpg"));
    // Three bytes per pixel in a known order, so that this picture can be compared byte by byte
    // with the files written from it.
    const QImage decoded = entry.jpgThumb.ToBitmap().convertToFormat(QImage::Format_RGB888);

    clickRow(0);
    ModalCatcher catcher;
    m_chooser->saveAnswer = m_dir->filePath(QStringLiteral("typed.jpg"));
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    // The catalog's name ends in .jpg, but what gets saved is the decoded picture, so a .png is
    // offered.
    QCOMPARE(m_chooser->offeredNames, QStringList{QStringLiteral("cementmixerhoriz.png")});
    // A .jpg typed anyway gets a three-component JPEG of the picture.
    TJPEGImage typed;
    // Decoded by the program's own picture class, which must also find colour in it: a JPEG with
    // one component would count as grayscale.
    typed.LoadFromBytes(contentOf(*m_chooser->saveAnswer));
    QVERIFY(!typed.Grayscale());
    const QImage typedPicture = typed.ToBitmap().convertToFormat(QImage::Format_RGB888);
    QCOMPARE(typedPicture.size(), decoded.size());
    // JPEG loses detail, so the typed file cannot match exactly. The differences of all colour
    // bytes are added up and divided by their number; a mean below 3 of 255 passes, while swapped
    // or inverted colours would lie far above it.
    qint64 difference = 0;
    // Goes line by line over width * 3 bytes, because QImage pads its lines to a multiple of four:
    // at a width of 50, 150 bytes count and the last 2 of 152 do not.
    for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width() * 3; ++x)
            difference += qAbs(int(typedPicture.constScanLine(y)[x]) - int(decoded.constScanLine(y)[x]));
    const double meanDifference = double(difference) / (decoded.width() * 3.0 * decoded.height());
    QVERIFY2(meanDifference < 3, qPrintable(QString::number(meanDifference)));

    const QString out = m_dir->filePath(QStringLiteral("out"));
    m_chooser->folderAnswer = out;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    // One box for both saves: the single save before it said nothing, and this one belongs to save
    // all.
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes.first().text.startsWith(QStringLiteral("Thumbnails written: 41\n")),
             qPrintable(catcher.boxes.first().text));
    const QStringList written = QDir(out).entryList(QDir::Files);
    QCOMPARE(written.size(), 41);
    QVERIFY(written.contains(QStringLiteral("cementmixerhoriz.png")));
    QImageReader reader(out + QStringLiteral("/cementmixerhoriz.png"));
    QCOMPARE(reader.format(), QByteArray("png"));
    // PNG keeps each pixel, so here the picture must be equal and not merely close.
    QCOMPARE(reader.read().convertToFormat(QImage::Format_RGB888), decoded);
}

void TestCommands::openReadsThePickedFileWhateverItsName_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<int>("rows"); // -1: refused with a message naming the file
    // The folder holds Thumbs.db (9 entries), thumbs.db (1 entry), gallery.db (596 entries)
    // and notes.db, which is no cache.
    QTest::newRow("a cache under another name") << "gallery.db" << 596;
    // This row and the next need a file system that tells upper from lower case. Their counts of 9
    // and 1 show which of the two files was read.
    QTest::newRow("Thumbs.db beside thumbs.db") << "Thumbs.db" << 9;
    QTest::newRow("thumbs.db beside Thumbs.db") << "thumbs.db" << 1;
    // No such file exists, so the folder's cache is opened instead. With both spellings there, the
    // lower-case thumbs.db with its 1 entry is the one taken.
    QTest::newRow("a typed name of no file") << "typed.db" << 1;
    QTest::newRow("a file that is no cache") << "notes.db" << -1;
    QTest::newRow("a pipe") << "pipe.db" << -1;
}

void TestCommands::openReadsThePickedFileWhateverItsName()
{
    QFETCH(QString, picked);
    QFETCH(int, rows);
    const auto copy = [&](const char* fixture, const char* name) {
        return QFile::copy(fixtures::realFixture(QString::fromLatin1(fixture)),
                           m_dir->filePath(QString::fromLatin1(name)));
    };
    QVERIFY(copy("kalinkata-ultimix-1.db", "Thumbs.db"));
    QVERIFY(copy("tritanium-tbb-1.db", "thumbs.db"));
    QVERIFY(copy("ifokeev-timeofwars-1.db", "gallery.db"));
    QFile notes(m_dir->filePath(QStringLiteral("notes.db")));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a compound file at all\n") > 0);
    notes.close();
    // Reading a pipe would wait for a writer for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath(QStringLiteral("pipe.db"))).constData(), 0600), 0);

    ModalCatcher catcher;
    open(m_dir->filePath(picked));
    if (rows < 0) {
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.first().icon, QMessageBox::Critical);
        const QString text = catcher.boxes.first().text;
        // The two refused files fail for different reasons: notes.db is read and found to be no
        // cache, while the pipe is turned away for what it is, before anything is read from it.
        const QString expected = picked == QLatin1String("notes.db") ? QStringLiteral("not a thumbnail cache")
                                                                     : QStringLiteral("not a regular file");
        QVERIFY2(text.contains(QDir::toNativeSeparators(m_dir->filePath(picked))) && text.contains(expected),
                 qPrintable(text));
        // The window was empty before the failed open, and it stays so.
        QCOMPARE(list()->model()->rowCount(), 0);
        return;
    }
    QCOMPARE(catcher.boxes.size(), 0);
    QCOMPARE(list()->model()->rowCount(), rows);
    QCOMPARE(control<QLabel>("lbl1")->text(), QStringLiteral("Thumbnails count: %1").arg(rows));
    // The edit field shows the folder even when the picked file has a name of its own, such as
    // gallery.db.
    QCOMPARE(control<QLineEdit>("edt1")->text(), QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/')));
}

void TestCommands::saveSelectedOffersOnlyASafeName_data()
{
    // Names as the cache stores them, and what may be offered for them. The folders are cut off,
    // and the extension becomes .jpg after the stored JPEG.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("offered");
    QTest::newRow("an absolute path") << "/home/x/notes.txt"
                                      << "notes.jpg";
    QTest::newRow("a climb out") << "../../etc/passwd"
                                 << "passwd.jpg";
    // Backslashes count as separators on all systems, so only desktop.ini is left, which becomes
    // desktop.jpg.
    QTest::newRow("a Windows path") << "C:\\Users\\x\\desktop.ini"
                                    << "desktop.jpg";
    // When nothing usable is left, the entry's number makes the name; the second entry in the save
    // all test below becomes thumbnail-2.jpg in the same way.
    QTest::newRow("nothing left") << ".."
                                  << "thumbnail-1.jpg";
    // The mark is dropped and the rest keeps its stored order: photogpj.exe, which then gets the
    // extension .jpg.
    QTest::newRow("a right-to-left override") << "photo\u202Egpj.exe"
                                              << "photogpj.jpg";
    QTest::newRow("nothing but marks") << "\u202E\u2066"
                                       << "thumbnail-1.jpg";
}

void TestCommands::saveSelectedOffersOnlyASafeName()
{
    QFETCH(QString, stored);
    QFETCH(QString, offered);
    QVERIFY(fixtures::makeVariantCache(m_dir->filePath(QStringLiteral("Thumbs.db")), 1,
                                       {QStringLiteral("--name"), QStringLiteral("1=") + stored}));
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    clickRow(0);
    // No answer is set, so nothing is written, but the chooser has noted the offered name before
    // that.
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton); // the fake dialog is cancelled
    QCOMPARE(m_chooser->offeredNames, QStringList{offered});
}

// A name with a mark that reorders the text ("photo\u202Egpj.exe" reads as "photoexe.jpg") or a
// control character shows them escaped in the list, as vistrel-cli shows them, and as stored in the
// tool tip, escaped alike; save all writes none of them into a file name.
void TestCommands::namesThatMisleadAreShownAndWrittenPlainly()
{
    QVERIFY(fixtures::makeVariantCache(m_dir->filePath(QStringLiteral("Thumbs.db")), 3,
                                       {QStringLiteral("--name"), QStringLiteral("1=Photo\u202Egpj.exe"),
                                        QStringLiteral("--name"), QStringLiteral("2=\u202E\u2066"),
                                        QStringLiteral("--name"), QStringLiteral("3=bell\u0007.jpg")}));
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    const QStringList shown{QStringLiteral("photo\\u202egpj.exe"), QStringLiteral("\\u202e\\u2066"),
                            QStringLiteral("bell\\x07.jpg")};
    // Same escapes as in the list, but the capital P shows that the tool tip keeps the stored
    // spelling, while the list shows names in lower case.
    const QStringList tips{QStringLiteral("Photo\\u202egpj.exe"), QStringLiteral("\\u202e\\u2066"),
                           QStringLiteral("bell\\x07.jpg")};
    QCOMPARE(list()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(row, 1), shown.at(row));
        const QString tip = list()->model()->index(row, 1).data(Qt::ToolTipRole).toString();
        // Only the first line of the tool tip holds the name; the date and any problem follow
        // after it.
        QCOMPARE(tip.section(QLatin1Char('\n'), 0, 0), tips.at(row));
    }

    const QString out = m_dir->filePath(QStringLiteral("out"));
    m_chooser->folderAnswer = out;
    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    QStringList written = QDir(out).entryList(QDir::Files);
    // Sorted by character code here, so the order does not depend on how the folder listing sorts.
    written.sort();
    // The control character becomes an underscore and the reordering marks vanish. The second name
    // consisted of marks alone and falls back to its number. Save all keeps the .exe, where save
    // selected would offer .jpg.
    QCOMPARE(written, (QStringList{QStringLiteral("bell_.jpg"), QStringLiteral("photogpj.exe"),
                                   QStringLiteral("thumbnail-2.jpg")}));
}

void TestCommands::openingAnIndexListsItsBucketsJoined_data()
{
    QTest::addColumn<QString>("picked");    // under the Windows 7 fixtures
    QTest::addColumn<QStringList>("files"); // what the rows come from, as the independent reading names them
    const QStringList buckets{QStringLiteral("hackzach/thumbcache_32.db"),
                              QStringLiteral("hackzach/thumbcache_96.db"),
                              QStringLiteral("hackzach/thumbcache_256.db")};
    QTest::newRow("the index") << "hackzach/thumbcache_idx.db" << buckets;
    QTest::newRow("the folder") << "hackzach/" << buckets;
    // The joined rows collect from three buckets, whereas this one must list the entries of the 96
    // bucket alone.
    QTest::newRow("a bucket alone") << "hackzach/thumbcache_96.db" << QStringList{buckets.at(1)};
}

// An index, or its folder, lists every thumbnail its buckets hold once, with the largest
// picture kept of it, and save all writes those pictures; a bucket picked lists itself.
void TestCommands::openingAnIndexListsItsBucketsJoined()
{
    QFETCH(QString, picked);
    QFETCH(QStringList, files);
    // The variable does not hide the namespace of the same name: before a double colon, C++ looks
    // only for namespaces and types.
    const QString fixtures = fixtures::sharedDir() + QStringLiteral("/fixtures/explorer-win7/");
    // Per hash, from the independent reading: the buckets holding it, and the largest copy with
    // a picture (Windows 7 keeps no sizes: the largest bucket's).
    struct Expected
    {
        // The buckets in the order of the readings, each named once even if it holds the hash
        // several times.
        QStringList buckets;
        // Stays empty when no bucket has a picture for this hash; its size then reads as 0, which
        // is what the row must show.
        QJsonObject shown;
        QString shownBucket;
    };
    std::map<QString, Expected> expected;
    QHash<QString, QString> hashOf; // by the id string, which names the rows
    QFile readings(fixtures + QStringLiteral("expected.jsonl"));
    QVERIFY(readings.open(QIODevice::ReadOnly));
    int entries = 0;
    while (!readings.atEnd()) {
        const QJsonObject reading = QJsonDocument::fromJson(readings.readLine()).object();
        const QString file = reading.value(QLatin1String("file")).toString();
        if (!files.contains(file))
            continue;
        // From "hackzach/thumbcache_96.db", the part after the last underscore is "96.db", and
        // what stands before its dot is "96".
        const QString bucket = file.section(QLatin1Char('_'), -1).section(QLatin1Char('.'), 0, 0);
        for (const QJsonValue& value : reading.value(QLatin1String("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            // Counts the entries as they stand, repeated hashes included. That is the number of
            // rows when a bucket is opened alone, while a joined list has one row per hash.
            ++entries;
            const QString hash = entry.value(QLatin1String("hash")).toString();
            // In lower case, because that is how the list shows the names which are looked up
            // here.
            hashOf.insert(entry.value(QLatin1String("id")).toString().toLower(), hash);
            Expected& row = expected[hash];
            if (!row.buckets.contains(bucket))
                row.buckets << bucket;
            // The files come small to large; without a picture anywhere the largest bucket's
            // placeholder is the row's.
            if (entry.value(QLatin1String("format")).toString() != QLatin1String("none")) {
                // A later and larger bucket replaces what an earlier one left: with pictures in 32
                // and 96 and only a placeholder in 256, the entry from 96 stays.
                row.shown = entry;
                row.shownBucket = bucket;
            } else if (row.shown.isEmpty()) {
                row.shownBucket = bucket;
            }
        }
    }
    const bool joined = files.size() > 1;
    // Checks the reading itself before the window is measured against it: 131 different hashes in
    // the three buckets together, 32 in the 96 bucket.
    QCOMPARE(int(expected.size()), joined ? 131 : 32);

    ModalCatcher catcher;
    open(fixtures + picked);
    QCOMPARE(catcher.boxes.size(), 0);
    QCOMPARE(list()->model()->rowCount(), joined ? int(expected.size()) : entries);
    QCOMPARE(control<QLabel>("lbl1")->text(),
             QStringLiteral("Thumbnails count: %1").arg(list()->model()->rowCount()));
    int withPicture = 0;
    for (int row = 0; row < list()->model()->rowCount(); ++row) {
        const QString hash = hashOf.value(cell(row, 1));
        QVERIFY2(expected.count(hash) == 1, qPrintable(cell(row, 1)));
        const Expected& want = expected[hash];
        // With no picture there is no such value in the object, and toInteger() gives 0. Such a
        // row shows a size of zero and is not counted for the save below.
        const qint64 size = want.shown.value(QLatin1String("data_size")).toInteger();
        QCOMPARE(cell(row, 2), FormatByteSize(double(size)));
        withPicture += size > 0 ? 1 : 0;
        if (!joined)
            continue;
        // A joined list numbers its rows from 1, since the entries come from several files.
        QCOMPARE(cell(row, 0), QString::number(row + 1));
        const QString tip = list()->model()->index(row, 1).data(Qt::ToolTipRole).toString();
        QStringList others = want.buckets;
        // Only the buckets other than the shown one go into the brackets. A hash kept in 32, 96
        // and 256 with its picture from 256 gives "Bucket: 256 (also in 32, 96)".
        others.removeOne(want.shownBucket);
        QString line = QStringLiteral("Bucket: ") + want.shownBucket;
        if (!others.isEmpty())
            line += QStringLiteral(" (also in %1)").arg(others.join(QStringLiteral(", ")));
        QVERIFY2(tip.split(QLatin1Char('\n')).contains(line), qPrintable(tip + QStringLiteral(" / ") + line));
    }

    const QString out = m_dir->filePath(QStringLiteral("out"));
    m_chooser->folderAnswer = out;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    QCOMPARE(catcher.boxes.size(), 1);
    const QStringList written = QDir(out).entryList(QDir::Files);
    // Rows without a picture leave no file, so the files must match the rows counted with a size
    // above 0.
    QCOMPARE(written.size(), withPicture);
    for (const QString& name : written) {
        // The name without its extension is looked up as a hash directly, while the rows went from
        // their name to the hash through hashOf.
        const QString hash = QFileInfo(name).completeBaseName();
        QVERIFY2(expected.count(hash) == 1, qPrintable(name));
        QCOMPARE(
            QCryptographicHash::hash(contentOf(out + QLatin1Char('/') + name), QCryptographicHash::Sha256)
                .toHex(),
            expected[hash].shown.value(QLatin1String("sha256")).toString().toLatin1());
    }
}

#ifdef Q_OS_UNIX
// A disk that fills up while a thumbnail is written: the error names the file, nothing is left of
// it and nothing claims success.
void TestCommands::writesThatFailAreReported()
{
    realCopy(*m_dir, "kalinkata-ultimix-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    clickRow(0);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    m_chooser->saveAnswer = out + QStringLiteral("/one.bmp");
    m_chooser->folderAnswer = out;

    // Going over the file size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error, much as on a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = 100; // every picture here is larger
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    // Put back right after the two clicks and before the checks: the limit holds for the whole
    // process, and a failing check would leave the function with it still in force.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(catcher.boxes.size(), 2);
    for (const SeenBox& box : catcher.boxes)
        QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(catcher.boxes.at(0).text.contains(QDir::toNativeSeparators(*m_chooser->saveAnswer)),
             qPrintable(catcher.boxes.at(0).text));
    // Save all reports the file of the first entry, where its writing failed, and brings one box
    // rather than one for each entry.
    QVERIFY2(catcher.boxes.at(1).text.contains(QDir::toNativeSeparators(out + QLatin1Char('/') + cell(0, 1))),
             qPrintable(catcher.boxes.at(1).text));
    // Hidden files are listed too, so a temporary file left behind by a failed write would be
    // found as well.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
#endif

void TestCommands::previewCaptionShowsOnlyWhileEmpty()
{
    realCopy(*m_dir, "tritanium-tbb-1.db"); // one small picture, far smaller than the box
    auto* panel = control<TCyPanel>("cypnl4");
    QCOMPARE(panel->caption(), QStringLiteral("Preview"));
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    QVERIFY(!preview()->picture().isNull());
    // The picture leaves part of the box uncovered, so a caption that was kept could show beside
    // it. That is why the text itself has to be empty.
    QVERIFY(preview()->picture().width() < preview()->width());
    QCOMPARE(panel->caption(), QString());
    QTest::mouseClick(control<QWidget>("btn6"), Qt::LeftButton);
    QCOMPARE(panel->caption(), QStringLiteral("Preview"));
}

void TestCommands::cancelledSaveDialogsWriteNothing()
{
    realCopy(*m_dir, "kalinkata-ultimix-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    clickRow(0);
    // Listed after the open and the click, so that only the two cancelled saves lie between this
    // and the second listing.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    // Both dialogs were really asked for, once each. Without this the test would also pass if the
    // buttons did nothing.
    QCOMPARE(m_chooser->offeredNames.size(), 1);
    QCOMPARE(m_chooser->statusTexts.size(), 1);
    QCOMPARE(catcher.boxes.size(), 0);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestCommands::clearedWindowWarnsAgain()
{
    realCopy(*m_dir, "kalinkata-ultimix-1.db");
    open(m_dir->filePath(QStringLiteral("Thumbs.db")));
    // Selects a row first, so that clearing has a selection and a preview to drop; a selection
    // that survived would keep the second warning from coming.
    clickRow(2);
    QTest::mouseClick(control<QWidget>("btn6"), Qt::LeftButton);
    QCOMPARE(list()->model()->rowCount(), 0);
    QVERIFY(preview()->picture().isNull());

    ModalCatcher catcher;
    QTest::mouseClick(control<QWidget>("btn2"), Qt::LeftButton);
    QTest::mouseClick(control<QWidget>("btn3"), Qt::LeftButton);
    // The boxes are in the order of the clicks: first save all, then save selected. Each stops at
    // its warning, and the last check shows that no dialog was asked for.
    QCOMPARE(catcher.boxes.size(), 2);
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("Open a thumbs.db file first..."));
    QCOMPARE(catcher.boxes[1].text, QStringLiteral("Select a thumbnail to save..."));
    QVERIFY(m_chooser->offeredNames.isEmpty() && m_chooser->statusTexts.isEmpty());
}

QTEST_MAIN(TestCommands)
#include "TestCommands.moc"
