// Writing thumbnails out of the window: which kind of file a name asks for, the bitmap and
// PNG files (read back by Qt's own readers), and saving a whole cache into a folder.
#include "../thumbcache/Fixtures.h"
#include "AxThumbsDB.h"
#include "CacheReader.h"
#include "PictureFiles.h"
#include "Storages.h"
#include "StreamNames.h"
#include "ThumbExport.h"
#include "ThumbnailFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

namespace {
// Gives an empty array when the file can't be opened, so a file that was never written shows up as
// a failed comparison with the expected bytes and not as a separate error.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes an 8-bit indexed picture whose palette is shorter than the 256 entries the depth allows. A
// writer that assumes a full palette would then be caught by the palette size and by the colours
// read back.
QImage greyRamp()
{
    // 7 bytes of pixels per row become 8 in a bitmap, whose rows are padded to a multiple of 4. A
    // writer that forgets the padding shifts each following row.
    QImage picture(7, 3, QImage::Format_Indexed8); // odd width: rows need padding
    QList<QRgb> palette;
    for (int level = 0; level < 236; ++level) {
        // Spreads 236 levels over the full range with integer division: level 0 gives 0, level 117
        // gives 126 and level 235 gives 255.
        const int grey = level * 255 / 235;
        palette << qRgb(grey, grey, grey);
    }
    // The palette has to be in place before the pixels are set, because setPixel on an indexed
    // picture refuses an index the colour table doesn't hold.
    picture.setColorTable(palette);
    // The values are palette indexes, not colours. The remainder keeps them below 236: x = 6, y =
    // 1 gives 250, which wraps to 14.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, uint((x * 30 + y * 70) % 236));
    return picture;
}

QImage colourPattern(QImage::Format format)
{
    QImage picture(5, 4, format);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x * 50, y * 60, 255 - x * 40));
    return picture;
}

QByteArray sha256Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// What saving every entry as a reader hands it over wrote: the name of each file, in order, and
// what stopped the read, if anything did.
struct SavedAsHandedOver
{
    QStringList names;
    std::optional<QString> failure;
    HRESULT failureCode = S_OK;
};
// Saves each entry `reader` hands over into `folder` as save all names it (as listed, lower
// case) with its stored bytes, one at a time: nothing holds the entries or their list.
SavedAsHandedOver saveAsHandedOver(CacheReader& reader, const QString& folder)
{
    SaveAllOptions options;
    options.names = SaveAllOptions::Names::AsListed;
    options.content = SaveAllOptions::Content::StoredBytes;
    ThumbnailWriter writer(folder);
    ThumbnailSaver saver(writer);
    SavedAsHandedOver saved;
    try {
        while (std::optional<CacheReader::Entry> entry = reader.next()) {
            const PreparedThumbnail prepared =
                prepareThumbnail(*entry->info, lowerForUser(entry->info->storedName), options);
            const std::optional<ThumbnailWriter::Written> written = saver.save(prepared);
            saved.names << (written ? QFileInfo(written->path).fileName()
                                    : QStringLiteral("nothing written"));
        }
    } catch (const EOleSysError& e) {
        saved.failure = e.message();
        saved.failureCode = e.ErrorCode();
    }
    return saved;
}
} // namespace

class TestThumbnailFiles : public QObject
{
    Q_OBJECT
private slots:
    void fileTypeFollowsTheExtension_data();
    void fileTypeFollowsTheExtension();
    void bitmapKeepsTheDecodedDepth_data();
    void bitmapKeepsTheDecodedDepth();
    void pngReadsBackAsThePicture();
    void unwritableFileNamesTheFile();
    void saveAllKeepsExistingFilesAndDuplicates();
    void saveAllSkipsEntriesWithoutPicture();
    void saveAllStopsWhenCancelled();
    void saveAllWritesTheSameBytesOnce();
    void saveAllNeverWritesThroughALinkedRecoveredFolder();
    void savesEachEntryAsListedAsAReaderHandsItOver();
    void aReadThatStopsHasSavedEveryEntryBeforeIt();
};

// The paths are plain strings here; the test creates none of these files.
void TestThumbnailFiles::fileTypeFollowsTheExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<SavedFileType>("expected");
    QTest::newRow(".jpg") << "/tmp/a.jpg" << SavedFileType::StoredBytes;
    QTest::newRow(".jpeg") << "/tmp/a.jpeg" << SavedFileType::StoredBytes;
    QTest::newRow("no extension") << "/tmp/a" << SavedFileType::StoredBytes;
    QTest::newRow("unknown extension") << "/tmp/a.gif" << SavedFileType::StoredBytes;
    // The last dot of the whole path is in the folder's name, so a search that doesn't stop at the
    // last slash would wrongly answer Bitmap.
    QTest::newRow("dot in the folder only") << "/tmp/x.bmp/a" << SavedFileType::StoredBytes;
    QTest::newRow(".bmp") << "/tmp/a.bmp" << SavedFileType::Bitmap;
    // The extension counts in either case.
    QTest::newRow(".BMP") << "/tmp/a.BMP" << SavedFileType::Bitmap;
    // With several dots the part after the last one decides: "a.b.png" is a PNG.
    QTest::newRow(".png") << "/tmp/a.b.png" << SavedFileType::Png;
}

void TestThumbnailFiles::fileTypeFollowsTheExtension()
{
    QFETCH(QString, name);
    QFETCH(SavedFileType, expected);
    QCOMPARE(savedFileTypeFor(name), expected);
}

// Each row pairs a picture with the two header fields its bitmap must carry. A palette size of 0
// stands for a picture stored without a palette.
void TestThumbnailFiles::bitmapKeepsTheDecodedDepth_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("paletteSize");
    QTest::newRow("grey: 8 bits, 236 levels") << greyRamp() << 8 << 236;
    QTest::newRow("colour: 24 bits") << colourPattern(QImage::Format_RGB888) << 24 << 0;
    QTest::newRow("CMYK decoded: 32 bits") << colourPattern(QImage::Format_RGB32) << 32 << 0;
}

// Checks the file from two sides: first the raw header fields at their fixed offsets, then the
// pixels as Qt's own reader decodes them, so an error shared by writer and header check still has
// to get past an independent reader.
void TestThumbnailFiles::bitmapKeepsTheDecodedDepth()
{
    QFETCH(QImage, picture);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, paletteSize);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bmp"));
    writeBitmapFile(path, picture);

    const QByteArray bytes = contentOf(path);
    QVERIFY(bytes.startsWith("BM"));
    // The bitmap's file header is 14 bytes, so the fields of the info header behind it sit at 14
    // plus their own offset: the bit count at 14 + 14 = 28, the number of colours used at 14 + 32
    // = 46. Both are little-endian.
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 2), quint32(bytes.size()));  // file size
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 28), quint16(bitsPerPixel)); // biBitCount
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 46), quint32(paletteSize));  // biClrUsed
    const QImage readBack(path, "BMP");
    // A file Qt can't read gives a null picture of size 0 x 0, which fails here before the loop
    // asks for pixels.
    QCOMPARE(readBack.size(), picture.size());
    // The mask drops the top byte, the alpha, so that pictures of different formats compare by
    // colour alone.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            QCOMPARE(readBack.pixel(x, y) & 0xFFFFFF, picture.pixel(x, y) & 0xFFFFFF);
}

void TestThumbnailFiles::pngReadsBackAsThePicture()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.png"));
    const QImage picture = colourPattern(QImage::Format_RGB888);
    writePngFile(path, picture);
    QCOMPARE(QImageReader(path).format(), QByteArray("png"));
    // The reader may choose another pixel format than the one written, and QImage counts pictures
    // of different formats as unequal, so both sides are brought to RGB888 first.
    QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB888), picture);
}

// The error has to tell the user which file failed, with the path in the platform's own
// separators.
void TestThumbnailFiles::unwritableFileNamesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no-such-folder/out.bmp"));
    try {
        // The parent folder is missing, so the file can't be created. Coming back from this call
        // without an exception is the failure.
        writeBitmapFile(path, greyRamp());
        QFAIL("a file in a missing folder was written");
    } catch (const EExportError& e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
    }
}

void TestThumbnailFiles::saveAllKeepsExistingFilesAndDuplicates()
{
    QTemporaryDir cacheDir;
    // Entries 1 and 2 are both IMG_0001.jpg.
    QVERIFY(fixtures::makeVariantCache(cacheDir.filePath(QStringLiteral("Thumbs.db")), 3,
                                       {QStringLiteral("--name"), QStringLiteral("2=IMG_0001.jpg")}));
    const TAxThumbsDB database(cacheDir.path());
    QCOMPARE(database.entry(0)->saveName(), database.entry(1)->saveName());
    QTemporaryDir out;
    QFile existing(out.filePath(QStringLiteral("img_0001.JPG")));
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("mine") == 4);
    existing.close();

    QList<int> asked;
    const SaveAllResult result = saveAllThumbnails(database, out.path(), SaveAllOptions(), [&](int done) {
        asked << done;
        return true;
    });
    QCOMPARE(result.written, 3);
    QCOMPARE(result.withoutPicture, 0);
    QVERIFY(!result.cancelled);
    QCOMPARE(asked, (QList<int>{0, 1, 2, 3}));
    QCOMPARE(contentOf(existing.fileName()), QByteArray("mine"));
    // Each entry under its own name, in lower case as listed, with its own bytes; the later
    // ones numbered.
    const QStringList expectedNames = {QStringLiteral("img_0001 (2).jpg"), QStringLiteral("img_0001 (3).jpg"),
                                       database.ThumbnailItems.Strings(2)};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(contentOf(out.filePath(expectedNames[i])), database.entry(i)->jpgThumb.Data());
    QVERIFY(database.entry(0)->jpgThumb.Data() != database.entry(1)->jpgThumb.Data());
    // Each picture took its name once whole, and no file it was written in before is left.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

void TestThumbnailFiles::saveAllSkipsEntriesWithoutPicture()
{
    // Stream 8 of this real cache is gone.
    QTemporaryDir cacheDir;
    QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db")),
                        cacheDir.filePath(QStringLiteral("Thumbs.db"))));
    const TAxThumbsDB database(cacheDir.path());
    QTemporaryDir out;
    const SaveAllResult result =
        saveAllThumbnails(database, out.path(), SaveAllOptions(), [](int) { return true; });
    // 8 + 1 accounts for nine entries. The count of files shows that the skipped entry leaves no
    // empty file behind.
    QCOMPARE(result.written, 8);
    QCOMPARE(result.withoutPicture, 1);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 8);
}

void TestThumbnailFiles::saveAllStopsWhenCancelled()
{
    QTemporaryDir cacheDir;
    QVERIFY(fixtures::makeThumbsDb(cacheDir.filePath(QStringLiteral("Thumbs.db")), 5));
    const TAxThumbsDB database(cacheDir.path());
    QTemporaryDir out;
    // Returns true for 0 and 1 and false for 2, so saving ends after the second of five entries.
    // What was written up to then stays in the folder.
    const SaveAllResult result =
        saveAllThumbnails(database, out.path(), SaveAllOptions(), [](int done) { return done < 2; });
    QVERIFY(result.cancelled);
    QCOMPARE(result.written, 2);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 2);
}

void TestThumbnailFiles::saveAllWritesTheSameBytesOnce()
{
    // Entries 1, 4 and 5 name stream 1, entries 2 and 6 stream 2; streams 4 to 6 are left to
    // no entry, each listed under its own name with a picture of its own.
    QTemporaryDir cacheDir;
    QVERIFY(fixtures::makeVariantCache(cacheDir.filePath(QStringLiteral("Thumbs.db")), 6,
                                       {QStringLiteral("--index"), QStringLiteral("4=1"),
                                        QStringLiteral("--index"), QStringLiteral("5=1"),
                                        QStringLiteral("--index"), QStringLiteral("6=2")}));
    const TAxThumbsDB database(cacheDir.path());
    QCOMPARE(database.GetThumbnailCount(), 9);
    QTemporaryDir out;
    const SaveAllResult result =
        saveAllThumbnails(database, out.path(), SaveAllOptions(), [](int) { return true; });
    QCOMPARE(result.written, 9);
    QCOMPARE(result.linked, 3);
    QCOMPARE(result.sameAsEarlier, 0);

    // Files of the same bytes are one file under several names; files of other bytes are not
    // (the pictures of the fixture are much of a size).
    const QStringList names = QDir(out.path()).entryList(QDir::Files);
    QCOMPARE(names.size(), 9);
    QHash<QByteArray, QSet<quint64>> inodesOfBytes;
    QSet<quint64> inodes;
    for (const QString& name : names) {
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(out.filePath(name)).constData(), &status), 0);
        inodesOfBytes[contentOf(out.filePath(name))].insert(status.st_ino);
        inodes.insert(status.st_ino);
    }
    QCOMPARE(inodesOfBytes.size(), 6);
    QCOMPARE(inodes.size(), 6);
    for (const QSet<quint64>& same : std::as_const(inodesOfBytes))
        QCOMPARE(same.size(), 1);
    struct stat first = {};
    QCOMPARE(::stat(QFile::encodeName(out.filePath(QStringLiteral("img_0001.jpg"))).constData(), &first), 0);
    QCOMPARE(first.st_nlink, nlink_t(3));
}

void TestThumbnailFiles::saveAllNeverWritesThroughALinkedRecoveredFolder()
{
    // Six thumbnails, 2 and 3 deleted with their bytes left for the search to find.
    QTemporaryDir cacheDir;
    const QString whole = cacheDir.filePath(QStringLiteral("whole.db"));
    QVERIFY(fixtures::makeThumbsDb(whole, 6, {QStringLiteral("--big-every"), QStringLiteral("3")}));
    QVERIFY(fixtures::runPython({QStringLiteral(VISTREL_SOURCE_DIR "/tests/thumbcache/free_thumbnails.py"),
                                 QStringLiteral("free"), whole,
                                 cacheDir.filePath(QStringLiteral("Thumbs.db")), QStringLiteral("--free"),
                                 QStringLiteral("2"), QStringLiteral("--free"), QStringLiteral("3")}));
    QVERIFY(QFile::remove(whole));
    const TAxThumbsDB database(cacheDir.path());
    QCOMPARE(database.GetThumbnailCount(), 8); // six entries, two without picture, two found
    QTemporaryDir out;
    QTemporaryDir victim;
    const QString planted = out.filePath(QStringLiteral("recovered"));
    QVERIFY(QFile::link(victim.path(), planted));

    QStringList failures;
    const SaveAllResult result = saveAllThumbnails(
        database, out.path(), SaveAllOptions(), [](int) { return true; },
        [&](const AppError& failure) { failures << failure.message(); });
    QCOMPARE(result.written, 4);
    QCOMPARE(result.failed, 2);
    QCOMPARE(result.recovered, 0);
    const QString refusal = QStringLiteral("Cannot write into the folder %1: it is a link, which pictures "
                                           "are never written through")
                                .arg(planted);
    QCOMPARE(failures, (QStringList{refusal, refusal}));
    QCOMPARE(QDir(victim.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 4);

    // Without a way to tell them, the first refusal ends the run.
    QTemporaryDir second;
    QVERIFY(QFile::link(victim.path(), second.filePath(QStringLiteral("recovered"))));
    QVERIFY_THROWS_EXCEPTION(
        EExportError, saveAllThumbnails(database, second.path(), SaveAllOptions(), [](int) { return true; }));
    QCOMPARE(QDir(victim.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Entries a reader hands over, and lets go, are written under their names as listed: once, with
// no database beside them, the names were looked for in its empty list. Names and bytes as the
// shared fixture's own record gives them.
void TestThumbnailFiles::savesEachEntryAsListedAsAReaderHandsItOver()
{
    const QString fixture = QStringLiteral("triplea-hoi2-1.db"); // mixed-case names; two of the same bytes
    QFile expectedFile(fixtures::realFixture(QStringLiteral("expected.jsonl")));
    QVERIFY(expectedFile.open(QIODevice::ReadOnly));
    QJsonArray expected;
    while (!expectedFile.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(expectedFile.readLine()).object();
        if (line.value(QStringLiteral("file")).toString() == fixture)
            expected = line.value(QStringLiteral("entries")).toArray();
    }
    QCOMPARE(expected.size(), 5);

    const std::unique_ptr<CacheReader> reader =
        CacheReader::open(fixtures::realFixture(fixture), {CacheReader::Recovery::On, {}, 2});
    QTemporaryDir out;
    const SavedAsHandedOver saved = saveAsHandedOver(*reader, out.path());
    QVERIFY2(!saved.failure, qPrintable(saved.failure.value_or(QString())));
    QStringList names;
    for (const QJsonValue& entry : expected)
        names << entry.toObject().value(QStringLiteral("name")).toString().toLower();
    QCOMPARE(saved.names, names);
    QVERIFY(names.contains(QStringLiteral("shortcut to mobilefactory.lnk")));
    QStringList sortedNames = names;
    sortedNames.sort();
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), sortedNames);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(sha256Of(contentOf(out.filePath(names.at(i)))),
                 expected.at(i).toObject().value(QStringLiteral("sha256")).toString().toLatin1());
}

// A read stopped by the file (here: cut short after it was opened, as a file on a drive pulled
// out is) has handed over, and so saved, every entry before the failure, whole; none after it.
// The fixture writer's damage is all put up with or refused when the file is opened, so none
// of it stops a read half-way.
void TestThumbnailFiles::aReadThatStopsHasSavedEveryEntryBeforeIt()
{
    QTemporaryDir cacheDir;
    const QString cache = cacheDir.filePath(QStringLiteral("Thumbs.db"));
    const QString manifestPath = cacheDir.filePath(QStringLiteral("manifest.json"));
    // Every picture in sectors of its own, one after another in the file.
    constexpr int Entries = 40;
    QVERIFY(fixtures::makeThumbsDb(
        cache, Entries,
        {QStringLiteral("--big-every"), QStringLiteral("1"), QStringLiteral("--manifest"), manifestPath}));
    const QJsonArray expected =
        QJsonDocument::fromJson(contentOf(manifestPath)).object().value(QStringLiteral("entries")).toArray();
    QCOMPARE(expected.size(), Entries);

    const std::unique_ptr<CacheReader> reader = CacheReader::open(cache, {CacheReader::Recovery::Off, {}, 0});
    QFile file(cache);
    QVERIFY(file.resize(file.size() / 2));
    QTemporaryDir out;
    const SavedAsHandedOver saved = saveAsHandedOver(*reader, out.path());
    QVERIFY2(saved.failure, "the read went on past the end of the file");
    QCOMPARE(saved.failureCode, STG_E_READFAULT);
    QVERIFY2(saved.failure->startsWith(QDir::toNativeSeparators(cache)), qPrintable(*saved.failure));
    QVERIFY2(saved.failure->contains(QLatin1String("the file ends at offset")), qPrintable(*saved.failure));
    QVERIFY(!reader->next());
    const qsizetype handedOver = saved.names.size();
    QVERIFY2(handedOver > 0 && handedOver < Entries, qPrintable(QString::number(handedOver)));
    for (qsizetype i = 0; i < handedOver; ++i) {
        const QJsonObject entry = expected.at(i).toObject();
        QCOMPARE(saved.names.at(i), lowerForUser(entry.value(QStringLiteral("name")).toString()));
        QCOMPARE(sha256Of(contentOf(out.filePath(saved.names.at(i)))),
                 entry.value(QStringLiteral("jpeg_sha256")).toString().toLatin1());
    }
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), handedOver);
}

// The class is declared in a .cpp file, so the moc output has to be included after it for the
// Q_OBJECT code to be built.
QTEST_MAIN(TestThumbnailFiles)
#include "TestThumbnailFiles.moc"
