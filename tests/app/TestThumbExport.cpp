// Saving thumbnails under names read from a cache: never outside the folder, never over a file.
#include "../thumbcache/Fixtures.h"
#include "AxThumbsDB.h"
#include "ThumbExport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
// A file that cannot be opened gives a marker instead of empty bytes, so a missing file fails a
// comparison with its own text rather than passing for an empty one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
// An existing file of the name is emptied first. The file is closed when the function returns, so
// its bytes are on disk before a writer looks at the folder.
bool put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

// Checks the rules for names first, as tables of input and result for safeFileName and
// withExtension, then what ThumbnailWriter does on disk. The disk tests each work in temporary
// folders of their own: they put files or links in the way, write under a clashing name, and
// compare the file name in the returned path, then mostly the bytes or the number of files left.
// The last test compares the pixels of an exported picture with those decoded for display.
class TestThumbExport : public QObject
{
    Q_OBJECT
private slots:
    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << QStringLiteral("Photo 01.JPG") << QStringLiteral("Photo 01.JPG");
        // Only the part after the last separator survives, and both kinds of slash count as one on
        // every platform, as the next row shows.
        QTest::newRow("climbs out") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
        QTest::newRow("windows path") << QStringLiteral("C:\\Windows\\win.ini") << QStringLiteral("win.ini");
        QTest::newRow("drive only") << QStringLiteral("C:") << QStringLiteral("fallback.jpg");
        QTest::newRow("empty") << QString() << QStringLiteral("fallback.jpg");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("fallback.jpg");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("fallback.jpg");
        // The part after the last separator is empty here, which gives the fallback and not the
        // folder's name "pics".
        QTest::newRow("trailing separator") << QStringLiteral("pics/") << QStringLiteral("fallback.jpg");
        // Windows keeps such names for devices in any case, and with an extension too, so a file
        // could not be made under them. The underscore in front turns them into ordinary names.
        QTest::newRow("device") << QStringLiteral("con") << QStringLiteral("_con");
        QTest::newRow("device with extension") << QStringLiteral("NUL.jpg") << QStringLiteral("_NUL.jpg");
        QTest::newRow("numbered device") << QStringLiteral("com1.png") << QStringLiteral("_com1.png");
        // The whole name before the extension has to match a device: "console" merely begins with
        // "con" and is left alone.
        QTest::newRow("not a device") << QStringLiteral("console.jpg") << QStringLiteral("console.jpg");
        QTest::newRow("forbidden characters")
            << QStringLiteral("a<b>c|d?e*f\"g.jpg") << QStringLiteral("a_b_c_d_e_f_g.jpg");
        QTest::newRow("control character") << QStringLiteral("a\nb.jpg") << QStringLiteral("a_b.jpg");
        QTest::newRow("C1 control character")
            << QStringLiteral("a\u009Bb.jpg") << QStringLiteral("a_b.jpg"); // CSI, a terminal's ESC [
        // Direction marks are dropped, not replaced by an underscore. With the mark left in, this
        // name would be displayed as "photoexe.jpg", hiding that it ends in .exe.
        QTest::newRow("right-to-left override")
            << QStringLiteral("photo\u202Egpj.exe") << QStringLiteral("photogpj.exe");
        QTest::newRow("isolates and marks")
            << QStringLiteral("\u2067a\u200Fb\u061C\u2069.jpg") << QStringLiteral("ab.jpg");
        // Every character is dropped, so the test for an empty name has to come after the marks
        // are removed, not only before.
        QTest::newRow("nothing but marks")
            << QStringLiteral("\u202E\u202D\u200E") << QStringLiteral("fallback.jpg");
        // Windows ignores dots and spaces at the end of a name, so "name. ." and "name" would be
        // one file there. They are stripped in any mixture until neither is left.
        QTest::newRow("trailing dots and spaces") << QStringLiteral("name. .") << QStringLiteral("name");
        // Half a surrogate pair has no valid UTF-8 form. It is built from a QChar because a string
        // literal cannot spell it.
        QTest::newRow("unpaired surrogate")
            << QString(QChar(0xD800)) + QStringLiteral("x.jpg") << QStringLiteral("_x.jpg");
        // One character in two UTF-16 units: a check of single units would take both halves for
        // unpaired ones and replace them.
        QTest::newRow("paired surrogates kept")
            << QStringLiteral("\U0001F600.jpg") << QStringLiteral("\U0001F600.jpg");
        QTest::newRow("cyrillic kept")
            << QStringLiteral("Групова снимка.jpg") << QStringLiteral("Групова снимка.jpg");
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(safeFileName(name, QStringLiteral("fallback.jpg")), safe);
    }

    void extensionsReplaced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("renamed");
        QTest::newRow("one extension") << QStringLiteral("Photo.JPG") << QStringLiteral("Photo.png");
        QTest::newRow("last of several") << QStringLiteral("a.b.jpg") << QStringLiteral("a.b.png");
        QTest::newRow("none") << QStringLiteral("photo") << QStringLiteral("photo.png");
        // A dot at the very start begins no extension; otherwise the whole name would be replaced
        // and ".png" left.
        QTest::newRow("hidden name") << QStringLiteral(".photo") << QStringLiteral(".photo.png");
        // Only a dot after the last separator counts. Cutting at the last dot of the whole text
        // would give "C:\my.png".
        QTest::newRow("dot in a folder")
            << QStringLiteral("C:\\my.pics\\photo") << QStringLiteral("C:\\my.pics\\photo.png");
        // The dot is an empty extension and is replaced with it, so the result has one dot, not
        // "photo..png".
        QTest::newRow("trailing dot") << QStringLiteral("photo.") << QStringLiteral("photo.png");
    }
    void extensionsReplaced()
    {
        QFETCH(QString, name);
        QFETCH(QString, renamed);
        QCOMPARE(withExtension(name, QStringLiteral("png")), renamed);
    }

    void longNamesKeepTheirExtension()
    {
        // The limit is in UTF-8 bytes, not characters: 300 letters of two bytes each make 600, and
        // even 240 of them would be 480. With 5 bytes kept for ".jpeg", at most 235 are left for
        // the stem, which is 117 whole letters. The cut has to come out of the stem, or the
        // extension would be lost.
        const QString safe =
            safeFileName(QString(300, QChar(0x0416)) + QStringLiteral(".jpeg"), QStringLiteral("f"));
        QVERIFY(safe.toUtf8().size() <= 240);
        QVERIFY(safe.endsWith(QLatin1String(".jpeg")));
    }

    void neverOverwrites()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out/deeper"));
        ThumbnailWriter writer(folder);
        // Both missing levels, "out" and "deeper", have to be there before put(), which creates
        // files but no folders.
        writer.ensureFolder();
        // A file that was there before, as the source photos' own folder would hold.
        QVERIFY(put(QDir(folder).filePath(QStringLiteral("photo.jpg")), "original"));

        QCOMPARE(QFileInfo(writer.write(QStringLiteral("photo.jpg"), {}, "one")).fileName(),
                 QStringLiteral("photo (2).jpg"));
        // The search for a free number passes over the file that was there and also the one this
        // writer has just written.
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("photo.jpg"), {}, "two")).fileName(),
                 QStringLiteral("photo (3).jpg"));
        // Differing only in case is the same file on Windows file systems.
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("PHOTO (2).JPG"), {}, "three")).fileName(),
                 QStringLiteral("PHOTO (2) (2).JPG"));
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("noext"), {}, "four")).fileName(),
                 QStringLiteral("noext"));
        // Without an extension the number goes at the end of the name.
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("noext"), {}, "five")).fileName(),
                 QStringLiteral("noext (2)"));

        QCOMPARE(contents(QDir(folder).filePath(QStringLiteral("photo.jpg"))), QByteArray("original"));
        QCOMPARE(contents(QDir(folder).filePath(QStringLiteral("photo (2).jpg"))), QByteArray("one"));
        QCOMPARE(contents(QDir(folder).filePath(QStringLiteral("photo (3).jpg"))), QByteArray("two"));
        // The original, two numbered photos, "PHOTO (2) (2).JPG" and the two "noext" files make
        // six: each write added one file and replaced none.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 6);
    }

    // What the folder held before counts whatever its case, hidden or not: on a file system that
    // ignores case, or once copied to one, "photo.jpg" would replace "Photo.JPG".
    void namesThereBeforeCountInAnyCase()
    {
        QTemporaryDir dir;
        // "sub" is a plain file here as well, one without an extension.
        for (const char* there : {"Photo.JPG", ".Hidden.jpg", "sub"})
            QVERIFY(put(dir.filePath(QString::fromLatin1(there)), "theirs"));
        ThumbnailWriter writer(dir.path());
        // The name written keeps the case that was asked for; case is ignored only when looking
        // for a clash. The leading dot of ".hidden.jpg" does not upset where the number goes.
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("photo.jpg"), QStringLiteral("photo (2).jpg")},
            {QStringLiteral(".hidden.jpg"), QStringLiteral(".hidden (2).jpg")},
            {QStringLiteral("SUB"), QStringLiteral("SUB (2)")},
            {QStringLiteral("new.jpg"), QStringLiteral("new.jpg")},
        };
        for (const auto& [name, written] : cases)
            QCOMPARE(QFileInfo(writer.write(name, {}, "ours")).fileName(), written);
        QCOMPARE(contents(dir.filePath(QStringLiteral("Photo.JPG"))), QByteArray("theirs"));
    }

    void linksAreNotFollowed()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("victim"));
        // QFile::exists() follows links and reports a dangling one as missing, so that test alone
        // would call "a.jpg" free. Opening it for writing would then create the victim at the
        // other end.
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("a.jpg")))); // dangling
        ThumbnailWriter writer(dir.path());
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("a.jpg"), {}, "x")).fileName(),
                 QStringLiteral("a (2).jpg"));
        QVERIFY(!QFile::exists(target));
    }

    // Something of the name appears after the folder was looked at: it is left alone too.
    void namesThatAppearLaterAreNotReplaced()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        ThumbnailWriter writer(dir.path());
        // This write has the writer look at the folder while it is empty. Without it, "b.jpg" and
        // "c.jpg" could be found by that first look, and the test would no longer show that a
        // clash is noticed when the name is taken.
        writer.write(QStringLiteral("first.jpg"), {}, "1");
        const QString target = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("b.jpg")))); // dangling
        QVERIFY(put(dir.filePath(QStringLiteral("c.jpg")), "theirs"));
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("b.jpg"), {}, "x")).fileName(),
                 QStringLiteral("b (2).jpg"));
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("c.jpg"), {}, "y")).fileName(),
                 QStringLiteral("c (2).jpg"));
        QVERIFY(!QFile::exists(target));
        QCOMPARE(contents(dir.filePath(QStringLiteral("c.jpg"))), QByteArray("theirs"));
    }

    // A file written piece by piece (an extract's manifest) takes the first free name, as a
    // picture would, never one that is there in any case or that a picture took; its passing
    // name is gone once it is done, whether it was placed or not.
    void aFileMadeInPiecesTakesAFreeName()
    {
        QTemporaryDir dir;
        QVERIFY(put(dir.filePath(QStringLiteral("Manifest.CSV")), "theirs"));
        ThumbnailWriter writer(dir.path());
        // The picture takes number 2, since "Manifest.CSV" blocks only the plain name. That leaves
        // 3 as the first number free for the manifest below.
        QCOMPARE(QFileInfo(writer.write(QStringLiteral("manifest (2).csv"), {}, "a picture")).fileName(),
                 QStringLiteral("manifest (2).csv"));
        QString placed;
        {
            // The block ends the life of the file object, which is what removes its passing name.
            FileInTheMaking file(dir.path(), QStringLiteral("manifest.csv"));
            file.write("rows, ");
            file.write("more rows");
            // The pieces are finished before the file is placed, so that the name it takes stands
            // for the whole content.
            file.finish();
            placed =
                writer.placeFile(QStringLiteral("manifest.csv"), QStringLiteral("manifest.csv"), file.path());
            // Placing leaves the passing name there; it goes only with the object.
            QVERIFY(QFile::exists(file.path()));
        }
        QCOMPARE(QFileInfo(placed).fileName(), QStringLiteral("manifest (3).csv"));
        QCOMPARE(contents(placed), QByteArray("rows, more rows"));
        QCOMPARE(contents(dir.filePath(QStringLiteral("Manifest.CSV"))), QByteArray("theirs"));
        QCOMPARE(contents(dir.filePath(QStringLiteral("manifest (2).csv"))), QByteArray("a picture"));
        {
            // Neither finished nor placed: going out of scope has to clean up by itself.
            FileInTheMaking unused(dir.path(), QStringLiteral("manifest.csv"));
            unused.write("never placed");
        }
        // Hidden files are counted too, so a passing name that begins with a dot would show up.
        // The three are "Manifest.CSV" and the numbers 2 and 3.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
#ifdef Q_OS_UNIX
        // Made as a new picture is, with the permissions the umask leaves, not a private
        // temporary file's.
        QCOMPARE(QFileInfo(placed).permissions(),
                 QFileInfo(dir.filePath(QStringLiteral("manifest (2).csv"))).permissions());
#endif
    }

    // A name from a cache that looks like a place holder stays as it is when it is numbered.
    void numberedNamesKeepPercentSigns()
    {
        QTemporaryDir dir;
        ThumbnailWriter writer(dir.path());
        // Building the name with chained QString::arg() calls would break these: "%1 (%2)%3" given
        // the stem "a%2" becomes "a%2 (%2)%3", and the next call, for the number 2, fills both
        // places and gives "a2 (2)".
        for (const QString& name : {QStringLiteral("a%2.jpg"), QStringLiteral("%1%2")}) {
            writer.write(name, {}, "x");
            const QString second = QFileInfo(writer.write(name, {}, "y")).fileName();
            QCOMPARE(second, name.endsWith(QLatin1String(".jpg")) ? QStringLiteral("a%2 (2).jpg")
                                                                  : QStringLiteral("%1%2 (2)"));
        }
    }

#ifdef Q_OS_UNIX
    // A picture that cannot be written whole leaves nothing behind, and the error names it.
    void failedWriteLeavesNoFile()
    {
        QTemporaryDir dir;
        ThumbnailWriter writer(dir.path());
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write return an error that the writer can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Only the soft limit is lowered. The hard one stays as it was, because an ordinary
        // process could not raise it again.
        rlimit small = previous;
        small.rlim_cur = 4; // a write past 4 bytes fails with EFBIG
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Stays empty if nothing is thrown, which fails the check of the message below. A QFAIL
        // inside the try would return with the size limit still in force.
        QString message;
        try {
            writer.write(QStringLiteral("big.jpg"), {}, QByteArray(100, 'x'));
        } catch (const EExportError& e) {
            message = e.message();
        }
        // Limit and handler are put back before the next check: a failing QVERIFY2 returns at
        // once, and the tests after it would run with files held to 4 bytes.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY2(message.contains(dir.filePath(QStringLiteral("big.jpg"))), qPrintable(message));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("big.jpg"))));

        // The folder gone after it was looked at: creating fails, naming the file.
        QVERIFY(QDir(dir.path()).removeRecursively());
        try {
            writer.write(QStringLiteral("late.jpg"), {}, "x");
            QFAIL("wrote into a folder that is gone");
        } catch (const EExportError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("late.jpg")), qPrintable(e.message()));
        }
    }
#endif

    void windows2000PicturesExportAsShown();

    void failuresNameTheFile()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QVERIFY(put(blocker, "x"));
        try {
            // A path that leads through a plain file cannot be created by any user, whereas a
            // folder without write permission would not stop root.
            ThumbnailWriter(blocker + QStringLiteral("/sub")).ensureFolder();
            QFAIL("a folder under a file was created");
        } catch (const EExportError& e) {
            QVERIFY2(e.message().contains(blocker), qPrintable(e.message()));
        }
    }
};

// A Windows 2000 thumbnail is written as a PNG made without Qt Gui: its pixels must be those the
// window shows, also for one whose data ends early (top rows mid-grey).
void TestThumbExport::windows2000PicturesExportAsShown()
{
    QTemporaryDir cacheDir;
    QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("gectou4-phptournois-1.db")),
                        cacheDir.filePath(QStringLiteral("Thumbs.db"))));
    const TAxThumbsDB database(cacheDir.path());
    int checked = 0;
    for (int row = 0; row < database.GetThumbnailCount(); ++row) {
        const TAxThumbsDBFileInfo& stored = *database.entry(row);
        if (stored.format != TAxThumbsDBFileInfo::Format::Type1)
            continue;
        const QByteArray jpeg = stored.jpgThumb.Data();
        // Each picture is tried whole and cut to its first three fifths: 1000 bytes become 600.
        for (const qsizetype kept : {jpeg.size(), jpeg.size() * 3 / 5}) {
            TAxThumbsDBFileInfo entry;
            entry.format = TAxThumbsDBFileInfo::Format::Type1;
            // Cut data may be refused with an exception. The entry is used all the same, as its
            // picture may still hold the part that could be decoded.
            try {
                entry.jpgThumb.LoadFromBytes(jpeg.left(kept));
            } catch (const EPictureError&) {
            }
            const ExportedPicture exported = exportedPicture(entry, QStringLiteral("a.jpg"));
            QCOMPARE(exported.name, QStringLiteral("a.png"));
            QImage shown;
            // The first call may throw for damaged data; the second is then expected to return
            // what there is. If that throws as well, the test fails.
            try {
                shown = entry.jpgThumb.ToBitmap();
            } catch (const EPictureError&) {
                shown = entry.jpgThumb.ToBitmap();
            }
            QVERIFY(!shown.isNull());
            // Both sides are brought to one pixel format, so that only the colours are compared
            // and not how each image stores them.
            QCOMPARE(QImage::fromData(exported.bytes, "PNG").convertToFormat(QImage::Format_RGB888),
                     shown.convertToFormat(QImage::Format_RGB888));
            ++checked;
        }
    }
    // Guards against a loop that checked nothing: if the entries were missing or of another
    // format, the comparisons above would be skipped without a failure.
    QCOMPARE(checked, 2 * 11); // the cache holds 11 of them
}

// Runs with a QCoreApplication only, so no display is needed and the export is shown to work
// without a GUI application.
QTEST_GUILESS_MAIN(TestThumbExport)
#include "TestThumbExport.moc"
