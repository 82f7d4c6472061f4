// The thumbnail database against caches made by independent tools and real caches.
#include "AxThumbsDB.h"
#include "ByteSource.h"
#include "CacheReader.h"
#include "Fixtures.h"
#include "Storages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Builds thumbnail caches on disk with external tools, or byte by byte here, opens them with
// TAxThumbsDB and compares what it lists with facts from another source: the writer's manifest,
// the dumped streams or figures worked out by hand. Reading happens in the database's constructor,
// so a refused file shows up as an exception there. Small helpers hash and read files and patch
// little-endian numbers. Limits on memory and reading are checked in a forked child, which reports
// back through its exit code and resource usage. The tests share no state, and those that build a
// cache do so in a temporary folder of their own.
QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened gives an empty array, which differs from the 64 hex digits that an
// empty file's hash has.
QByteArray fileSha(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256Hex(file.readAll()) : QByteArray();
}

// A file that cannot be opened looks the same as an empty one here, so a caller that cares must
// check the size or the content afterwards.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes this process has read from files so far (rchar: every read and pread, cached or not).
qint64 bytesReadSoFar()
{
    // The counter comes from Linux's /proc and covers the whole process. When two calls are
    // subtracted, the first call's own read of this small file is part of the difference, which is
    // negligible beside a cache of 2 MB.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    // No counter was found. Callers must test for this before subtracting, as a difference taken
    // from -1 would still look like a byte count.
    return -1;
}

// `work` run in a child process, so that its peak memory is its own: the child's exit code
// (what `work` returned) and how far its resident size grew past what it started with: a child
// starts with the pages of this process, which has run the tests before (under AddressSanitizer,
// with everything they freed still held).
struct ChildRun
{
    int exitCode = -1;
    long grewKiB = 0;
};
long residentKiB()
{
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
ChildRun runInChild(const std::function<int()>& work)
{
    fflush(nullptr);
    const long startKiB = residentKiB();
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = work();
        } catch (...) {
        }
        fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return {};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss - startKiB};
}

// What the listings tell of an entry, in a line, to compare reads.
QString describeEntry(const TAxThumbsDBFileInfo& entry)
{
    QString line = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8x%9 %10 %11")
                       .arg(int(entry.origin))
                       .arg(entry.dwIndex)
                       .arg(entry.storedName, entry.streamName)
                       .arg(entry.dwSizeOfJPGStream)
                       .arg(int(entry.status()))
                       .arg(int(entry.format))
                       .arg(entry.jpgThumb.Width())
                       .arg(entry.jpgThumb.Height())
                       .arg(int(entry.damage))
                       .arg(entry.problem);
    if (entry.recovered)
        line += QStringLiteral(" found at %1, a copy of '%2'")
                    .arg(entry.recovered->offset)
                    .arg(entry.recovered->copyOf);
    return line;
}

QStringList describeDamage(const TAxThumbsDB& database)
{
    QStringList lines;
    for (const ToleratedDamage& damage : database.toleratedDamage())
        lines << QStringLiteral("damage %1 %2 %3").arg(int(damage.kind)).arg(damage.entry).arg(damage.text);
    return lines;
}

// Overwrites four bytes that must already exist; the array is not grown. The non-const data()
// first detaches an array that shares its bytes, so patching a copy leaves the one it was copied
// from unchanged.
void putU32(QByteArray& bytes, qsizetype offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}
} // namespace

namespace {

// Gives each kind the short name that the rows of keepsWhatCanBeRead_data use. The switch has no
// default branch, so a compiler that warns about unhandled enum values can point out a kind added
// later; such a kind would yield an empty name here.
QString damageName(ToleratedDamage::Kind kind)
{
    switch (kind) {
    case ToleratedDamage::Kind::CatalogEndedEarly:
        return QStringLiteral("catalog-ended-early");
    case ToleratedDamage::Kind::StreamMissing:
        return QStringLiteral("stream-missing");
    case ToleratedDamage::Kind::StreamDamaged:
        return QStringLiteral("stream-damaged");
    case ToleratedDamage::Kind::StreamTooLarge:
        return QStringLiteral("stream-too-large");
    case ToleratedDamage::Kind::StreamCutShort:
        return QStringLiteral("stream-cut-short");
    case ToleratedDamage::Kind::OrphanStream:
        return QStringLiteral("orphan-stream");
    case ToleratedDamage::Kind::CacheEntryDamaged:
        return QStringLiteral("cache-entry-damaged");
    }
    return {};
}

} // namespace

class TestAxThumbsDB : public QObject
{
    Q_OBJECT
private slots:
    // The manifest written along with the cache is the yardstick: each entry is compared with the
    // record at the same position, so the order of the listing is tested as well as the fields.
    void readsEveryEntryAsTheWriterRecordedIt()
    {
        // 120 entries: numbers 1, 12 and 100 live in the streams 1, 21 and 001.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        const QString manifestPath = dir.filePath(QStringLiteral("manifest.json"));
        QVERIFY(fixtures::makeThumbsDb(cache, 120, {QStringLiteral("--manifest"), manifestPath}));
        QFile manifestFile(manifestPath);
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
        // Taken before the database is opened, so that the comparison at the end would show any
        // change made while reading.
        const QByteArray cacheShaBefore = fileSha(cache);

        TAxThumbsDB database(dir.path());
        const QJsonArray entries = manifest.value(QStringLiteral("entries")).toArray();
        QCOMPARE(database.GetThumbnailCount(), entries.size());
        QCOMPARE(database.GetThumbSize().cx, 96);
        QCOMPARE(database.GetThumbSize().cy, 96);
        QCOMPARE(database.GetCatalogSignature(), 0x00070010u);
        QCOMPARE(database.GetCatalogItemCount(), 120u);
        for (int i = 0; i < entries.size(); ++i) {
            const QJsonObject expected = entries.at(i).toObject();
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            QVERIFY(entry);
            QCOMPARE(entry->dwIndex, quint32(expected.value(QStringLiteral("index")).toInt()));
            QCOMPARE(TAxThumbsDB::streamNameOf(entry->dwIndex),
                     expected.value(QStringLiteral("stream")).toString());
            QCOMPARE(entry->storedName, expected.value(QStringLiteral("name")).toString());
            // Strings carries the lower-cased name, while storedName on the entry keeps the case
            // found in the catalog. The two checks together pin down that difference.
            QCOMPARE(database.ThumbnailItems.Strings(i),
                     expected.value(QStringLiteral("name")).toString().toLower());
            // The time passes through a JSON double, which is exact only for numbers that fit in
            // 53 significant bits. Whole seconds do: a second is 10,000,000 units and has 2^7 as a
            // factor, while doubles near 1.3e17 step by 16.
            QCOMPARE(qint64(entry->fileTime()),
                     qint64(expected.value(QStringLiteral("filetime")).toDouble()));
            QCOMPARE(entry->dwSizeOfJPGStream, quint32(expected.value(QStringLiteral("jpeg_size")).toInt()));
            QCOMPARE(sha256Hex(entry->jpgThumb.Data()),
                     expected.value(QStringLiteral("jpeg_sha256")).toString().toLatin1());
            QCOMPARE(entry->jpgThumb.Width(), expected.value(QStringLiteral("width")).toInt());
            QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Ok);
        }
        // Seconds of the first entry's time, from the writer's own ISO text.
        QCOMPARE(database.entry(0)->modifiedUtc().toString(Qt::ISODate),
                 entries.at(0).toObject().value(QStringLiteral("mtime_utc")).toString().left(19) +
                     QLatin1Char('Z'));
        // Read only, and closed: the file is unchanged and can be opened again at once.
        QCOMPARE(fileSha(cache), cacheShaBefore);
        // The first database is still in scope here, so this shows that the file is let go once
        // construction is over, not just when the object is destroyed.
        TAxThumbsDB again(dir.path());
        QCOMPARE(again.GetThumbnailCount(), 120);
    }

    // A stream's name is its entry's number in decimal with the digits reversed, so 100 becomes
    // 001 and the zeros must be kept. The largest 32-bit number gives ten digits, and 0 gives an
    // empty name.
    void streamNames_data()
    {
        QTest::addColumn<quint32>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("1") << 1u << QStringLiteral("1");
        QTest::newRow("12") << 12u << QStringLiteral("21");
        QTest::newRow("100") << 100u << QStringLiteral("001");
        QTest::newRow("largest") << 4294967295u << QStringLiteral("5927694924");
        QTest::newRow("0 names nothing") << 0u << QString();
    }
    void streamNames()
    {
        QFETCH(quint32, index);
        QFETCH(QString, name);
        QCOMPARE(TAxThumbsDB::streamNameOf(index), name);
    }

    // Having no cache is a normal state: nothing is thrown, and count and size are 0. The folder
    // is given with and without its final slash, and GetDirectory must return the form with the
    // slash for both.
    void folderWithoutCacheIsEmpty()
    {
        QTemporaryDir dir;
        const QString withDelimiter = dir.path() + QLatin1Char('/');
        for (const QString& folder : {dir.path(), withDelimiter}) {
            TAxThumbsDB database(folder);
            QCOMPARE(database.GetThumbnailCount(), 0);
            QCOMPARE(database.GetThumbSize().cx, 0);
            QCOMPARE(database.GetThumbSize().cy, 0);
            QCOMPARE(database.GetDirectory(), withDelimiter);
            QVERIFY(!database.HasCatalog());
        }
        // A folder named thumbs.db is not a cache.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("thumbs.db")));
        // The folder is passed over rather than refused. A 0-byte file of that name, by contrast,
        // throws in refusesWhatIsNotACache.
        QCOMPARE(TAxThumbsDB(dir.path()).GetThumbnailCount(), 0);
    }

    // Most caches here are called Thumbs.db, so a name wholly in upper case shows that the search
    // does not hang on one spelling. This matters on file systems that tell upper and lower case
    // apart.
    void findsTheCacheWhateverTheCaseOfItsName()
    {
        QTemporaryDir dir;
        QVERIFY(fixtures::makeThumbsDb(dir.filePath(QStringLiteral("THUMBS.DB")), 2));
        QCOMPARE(TAxThumbsDB(dir.path()).GetThumbnailCount(), 2);
    }

    void namesAreLowerCasedAndLookedUpIgnoringCase()
    {
        QTemporaryDir dir;
        // The --name option counts entries from 1, while entry() and Strings() count from 0: the
        // name given to 2 is looked up at position 1 below.
        QVERIFY(fixtures::makeVariantCache(dir.filePath(QStringLiteral("Thumbs.db")), 3,
                                           {QStringLiteral("--name"), QStringLiteral("2=IMG_0001.JPG"),
                                            QStringLiteral("--name"), QStringLiteral("3=img_0001.jpg")}));
        TAxThumbsDB database(dir.path());
        QCOMPARE(database.GetThumbnailCount(), 3);
        QCOMPARE(database.ThumbnailItems.Strings(1), QStringLiteral("img_0001.jpg"));
        QCOMPARE(database.entry(1)->storedName, QStringLiteral("IMG_0001.JPG"));

        // Entry 1 is IMG_0001.jpg from the writer, so three names match: the first one wins,
        // and a path before the name plays no part.
        TAxThumbsDBFileInfo* info = nullptr;
        // The backslash has to count as a separator on every platform, because the path may be in
        // Windows form even where the test runs on Linux. The next lookup uses slashes.
        database.GetThumbInfo(QStringLiteral("C:\\Other\\Img_0001.jpg"), info);
        QCOMPARE(info, database.entry(0));
        database.GetThumbInfo(QStringLiteral("/home/x/IMG_0001.JPG"), info);
        QCOMPARE(info, database.entry(0));

        TJPEGImage picture;
        database.GetThumb(2, picture);
        // Sharing is checked, not just equal content: GetThumb must hand out the picture without
        // copying its bytes.
        QVERIFY(picture.Data().isSharedWith(database.entry(2)->jpgThumb.Data()));

        // Out of range and unknown names leave the argument as it was.
        TAxThumbsDBFileInfo* untouched = database.entry(1);
        // With three entries the valid positions are 0 to 2, so -1 and 3 lie just outside at
        // either end. Starting from a real entry instead of null means that a lookup which resets
        // the pointer would be noticed too.
        database.GetThumbInfo(-1, untouched);
        database.GetThumbInfo(database.GetThumbnailCount(), untouched);
        database.GetThumbInfo(QStringLiteral("nothing.jpg"), untouched);
        QCOMPARE(untouched, database.entry(1));
        TJPEGImage empty;
        // A default-built picture is empty, so it still being empty afterwards shows that the
        // failed lookup put nothing into it.
        database.GetThumb(QStringLiteral("nothing.jpg"), empty);
        QVERIFY(empty.Empty());
    }

    // Each row damages a cache of five thumbnails in one way. The tool options number entries from
    // 1 and the columns count from 0, so missing-stream=3 is about position 2.
    void keepsWhatCanBeRead_data()
    {
        // Chooses the tool: false for the shared fixture writer's --damage options, true for the
        // tool that rewrites the catalog.
        QTest::addColumn<bool>("variant");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("entries");  // catalog entries; the streams no entry names follow as orphans
        QTest::addColumn<int>("position"); // the entry the case is about
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("sizeField"); // -1: the picture's own length
        // The damage put up with, as "kind@position" (-1: the cache as a whole).
        QTest::addColumn<QStringList>("damage");

        using S = TAxThumbsDBFileInfo::Status;
        QTest::newRow("missing stream")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("missing-stream=3")} << 5 << 2
            << int(S::Missing) << qint64(0) << QStringList{QStringLiteral("stream-missing@2")};
        // Neither the status nor the damage list reacts to bad scan data: the entry counts as Ok
        // and its size field still equals the picture's length.
        QTest::newRow("garbage scan data")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("jpeg-garbage=2")} << 5 << 1
            << int(S::Ok) << qint64(-1) << QStringList{};
        // The JPEG end marker is two bytes long. They are gone from the picture but still counted
        // in the stream's header, so the size field is 2 above the number of bytes present.
        QTest::newRow("picture without its end marker")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("jpeg-no-eoi=2")} << 5 << 1
            << int(S::Ok) << qint64(2) << QStringList{};
        // The header claims 100 bytes more than the picture has. The entry must report that number
        // as it stands and not correct it to the real length.
        QTest::newRow("size field as stored")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("header-size-mismatch=2")} << 5
            << 1 << int(S::Ok) << qint64(100) << QStringList{};
        // The count promises over four billion entries where five exist, so reading has to be
        // bounded by the catalog's own length. Position 4 is the last real entry, the one next to
        // where the catalog ends.
        QTest::newRow("count far beyond the entries")
            << false << QStringList{QStringLiteral("--damage"), QStringLiteral("count-mismatch=4294967295")}
            << 5 << 4 << int(S::Ok) << qint64(-1) << QStringList{QStringLiteral("catalog-ended-early@-1")};
        // Entries are 16 bytes + "IMG_000N.jpg" (24) + 4 = 44 bytes after the 16-byte header.
        QTest::newRow("catalog cut inside entry 3")
            << true << QStringList{QStringLiteral("--cut-catalog"), QString::number(16 + 2 * 44 + 30)} << 2
            << 1 << int(S::Ok) << qint64(-1)
            << QStringList{QStringLiteral("catalog-ended-early@-1"), QStringLiteral("orphan-stream@2"),
                           QStringLiteral("orphan-stream@3"), QStringLiteral("orphan-stream@4")};
        // Entry 3 keeps 42 of its 44 bytes: 16 fixed, 24 of name and the 2 of the zero unit. Its
        // name is complete, yet without the last unit the entry does not count, so streams 3, 4
        // and 5 become orphans at positions 2 to 4.
        QTest::newRow("catalog cut before the extra unit")
            << true << QStringList{QStringLiteral("--cut-catalog"), QString::number(16 + 2 * 44 + 42)} << 2
            << 1 << int(S::Ok) << qint64(-1)
            << QStringList{QStringLiteral("catalog-ended-early@-1"), QStringLiteral("orphan-stream@2"),
                           QStringLiteral("orphan-stream@3"), QStringLiteral("orphan-stream@4")};
        // Number 0 names no stream, so the entry is kept as missing. Stream 3 is then named by
        // nobody and follows the five catalog entries as an orphan at position 5, which makes six
        // in all.
        QTest::newRow("entry numbered 0")
            << true << QStringList{QStringLiteral("--index"), QStringLiteral("3=0")} << 5 << 2
            << int(S::Missing) << qint64(0)
            << QStringList{QStringLiteral("stream-missing@2"), QStringLiteral("orphan-stream@5")};
    }
    // Builds the row's cache, then checks three things: how many entries came from the catalog,
    // the state of the one entry the row is about, and the full list of damage the database
    // reports.
    void keepsWhatCanBeRead()
    {
        QFETCH(bool, variant);
        QFETCH(QStringList, options);
        QFETCH(int, entries);
        QFETCH(int, position);
        QFETCH(int, status);
        QFETCH(qint64, sizeField);
        QFETCH(QStringList, damage);

        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(variant ? fixtures::makeVariantCache(cache, 5, options)
                        : fixtures::makeThumbsDb(cache, 5, options));
        TAxThumbsDB database(dir.path());
        // Counted by origin, not from the total, because orphans are part of GetThumbnailCount:
        // the row for the entry numbered 0 expects 5 here while the database lists 6.
        int catalogEntries = 0;
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            if (database.entry(i)->origin == TAxThumbsDBFileInfo::Origin::Catalog)
                ++catalogEntries;
            else
                QCOMPARE(database.entry(i)->status(), TAxThumbsDBFileInfo::Status::Orphan);
        }
        QCOMPARE(catalogEntries, entries);
        const TAxThumbsDBFileInfo* entry = database.entry(position);
        QCOMPARE(int(entry->status()), status);
        if (status == int(TAxThumbsDBFileInfo::Status::Missing)) {
            QVERIFY(entry->jpgThumb.Empty());
            QCOMPARE(entry->dwSizeOfJPGStream, 0u);
        } else {
            // sizeField is how far the header's number lies above the bytes present, with -1
            // standing for no difference. For a picture of 3000 bytes and a sizeField of 100, the
            // entry must say 3100.
            const qint64 pictureBytes = entry->jpgThumb.Data().size();
            QCOMPARE(qint64(entry->dwSizeOfJPGStream),
                     sizeField < 0 ? pictureBytes : pictureBytes + sizeField);
        }
        // Every other catalog entry is read in full.
        for (int i = 0; i < entries; ++i) {
            if (i != position)
                QCOMPARE(database.entry(i)->status(), TAxThumbsDBFileInfo::Status::Ok);
        }
        // The items are joined into text and compared as a list, so order and number matter as
        // well: a cut catalog comes first, then the orphans by position. An extra or repeated item
        // fails the row.
        QStringList tolerated;
        for (const ToleratedDamage& item : database.toleratedDamage()) {
            QVERIFY2(!item.text.isEmpty(), "damage is told in words");
            tolerated << QStringLiteral("%1@%2").arg(damageName(item.kind)).arg(item.entry);
        }
        QCOMPARE(tolerated, damage);
    }

    // A thumbnail stream that ends inside its header or right after it: the header words keep
    // the bytes that are there (the rest stay 0), and the entry is kept without a picture.
    void streamsCutShort()
    {
        QTemporaryDir dir;
        // A stream's header is three 32-bit words, 12 bytes. Lengths 6, 12 and 14 end the stream
        // halfway through the second word, right behind the header and two bytes into the picture.
        // Stream 4 is left whole for comparison.
        QVERIFY(fixtures::makeVariantCache(dir.filePath(QStringLiteral("Thumbs.db")), 4,
                                           {QStringLiteral("--cut-stream"), QStringLiteral("1=6"),
                                            QStringLiteral("--cut-stream"), QStringLiteral("2=12"),
                                            QStringLiteral("--cut-stream"), QStringLiteral("3=14")}));
        TAxThumbsDB database(dir.path());
        QCOMPARE(database.GetThumbnailCount(), 4);
        using S = TAxThumbsDBFileInfo::Status;
        const TAxThumbsDBFileInfo* inHeader = database.entry(0);
        QCOMPARE(inHeader->dwUnknown1, 12u); // the header's length, as the writer stores it
        QCOMPARE(inHeader->dwUnknown2, 1u);  // two of its four bytes: 01 00
        // The size is the third word and starts at byte 8, beyond the six bytes this stream has,
        // so it reads as 0.
        QCOMPARE(inHeader->dwSizeOfJPGStream, 0u);
        QVERIFY(inHeader->storedBytes.isEmpty());
        QCOMPARE(inHeader->status(), S::Undecodable);
        const TAxThumbsDBFileInfo* headerOnly = database.entry(1);
        // The header is complete and still announces a picture, though no byte of one follows. The
        // announced size and the stored bytes are thus separate facts, and the size alone does not
        // prove a picture.
        QVERIFY(headerOnly->dwSizeOfJPGStream > 0);
        QVERIFY(headerOnly->storedBytes.isEmpty());
        QCOMPARE(headerOnly->status(), S::Undecodable);
        const TAxThumbsDBFileInfo* twoBytes = database.entry(2);
        // Just the JPEG start marker is left. Those bytes are kept as found even though they
        // cannot be decoded.
        QCOMPARE(twoBytes->storedBytes, QByteArray("\xFF\xD8"));
        QCOMPARE(twoBytes->status(), S::Undecodable);
        QCOMPARE(database.entry(3)->status(), S::Ok);
        QCOMPARE(database.entry(3)->storedBytes.size(), qsizetype(database.entry(3)->dwSizeOfJPGStream));
    }

    void refusesWhatIsNotACache()
    {
        QTemporaryDir dir;
        QFile empty(dir.filePath(QStringLiteral("Thumbs.db")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // The constructor is expected to throw. If it does not, QFAIL ends the test at once, so
        // the checks in the handler cannot be skipped unnoticed.
        try {
            TAxThumbsDB database(dir.path());
            QFAIL("a 0-byte thumbs.db was read as a cache");
        } catch (const EThumbsDBError& e) {
            // The message must both say what is wrong and name the file with its full path,
            // because the caller passed just the folder.
            QVERIFY2(e.message().endsWith(QLatin1String(" is empty")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(dir.filePath(QStringLiteral("Thumbs.db"))),
                     qPrintable(e.message()));
        }
    }

    void withoutCatalogTheNumberedStreamsAreOrphans()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // 21 of them: the directory's name order puts 20 ("02") before 11 ("11").
        QVERIFY(fixtures::makeThumbsDb(cache, 21, {QStringLiteral("--no-catalog")}));
        TAxThumbsDB database(dir.path());
        QVERIFY(!database.HasCatalog());
        QCOMPARE(database.GetThumbnailCount(), 21);
        for (int i = 0; i < 21; ++i) {
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            QCOMPARE(entry->origin, TAxThumbsDBFileInfo::Origin::Orphan);
            QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Orphan);
            QCOMPARE(entry->dwIndex, quint32(i + 1)); // by number
            QCOMPARE(entry->picture, TAxThumbsDBFileInfo::PictureState::Readable);
            QCOMPARE(entry->saveName(), entry->streamName + QStringLiteral(".jpg"));
        }
    }

    void aCompoundFileWithOtherStreamsIsNoCache()
    {
        // Streams that are neither a catalog nor thumbnails: some other program's document.
        QTemporaryDir dir;
        QFile other(dir.filePath(QStringLiteral("WordDocument")));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("text") == 4);
        other.close();
        QProcess gsf;
        gsf.setWorkingDirectory(dir.path());
        // gsf must be on the PATH. It packs the named files from the working directory as streams,
        // so the document's stream is called WordDocument inside a file with a cache's name.
        gsf.start(QStringLiteral("gsf"),
                  {QStringLiteral("createole"), QStringLiteral("Thumbs.db"), QStringLiteral("WordDocument")});
        QVERIFY(gsf.waitForFinished() && gsf.exitCode() == 0);
        try {
            TAxThumbsDB database(dir.path());
            QFAIL("a document was read as a thumbnail cache");
        } catch (const EThumbsDBError& e) {
            // The wording is checked so that the file is refused for this reason and not, for
            // instance, because it could not be opened as a compound file.
            QVERIFY2(e.message().contains(QLatin1String("no Catalog and no thumbnail streams")),
                     qPrintable(e.message()));
        }
    }

    // A loop in one thumbnail's chain, or a link out of the file, costs that thumbnail only; the
    // same damage in the Catalog's chain, which every entry depends on, refuses the file.
    void aDamagedChainCostsOnlyItsEntry_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("problem");
        // Six entries, each stored in regular sectors; stream "2" starts at sector 16.
        QTest::newRow("loop") << QStringLiteral("fat-loop=2")
                              << QStringLiteral(
                                     "directory entry 3 (\"2\"): chain from sector 16 loops at sector 16");
        QTest::newRow("link out of the file")
            << QStringLiteral("fat-out-of-range=2")
            << QStringLiteral("directory entry 3 (\"2\"): chain from sector 16 leaves the FAT at 0x7fffff00");
    }
    void aDamagedChainCostsOnlyItsEntry()
    {
        QFETCH(QString, damage);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        const QString manifestPath = dir.filePath(QStringLiteral("manifest.json"));
        QVERIFY(fixtures::makeThumbsDb(cache, 6,
                                       {QStringLiteral("--big-every"), QStringLiteral("1"),
                                        QStringLiteral("--damage"), damage, QStringLiteral("--manifest"),
                                        manifestPath}));
        const QJsonArray expected = QJsonDocument::fromJson(fileBytes(manifestPath))
                                        .object()
                                        .value(QStringLiteral("entries"))
                                        .toArray();
        TAxThumbsDB database(cache, TAxThumbsDB::Source::CacheFile);
        QCOMPARE(database.GetThumbnailCount(), 6);
        for (int i = 0; i < 6; ++i) {
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            QCOMPARE(entry->storedName, expected.at(i).toObject().value(QStringLiteral("name")).toString());
            if (i == 1) {
                QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Damaged);
                QVERIFY2(entry->problem.contains(problem), qPrintable(entry->problem));
                const std::vector<ToleratedDamage> tolerated = database.toleratedDamage();
                QCOMPARE(tolerated.size(), size_t(1));
                QCOMPARE(tolerated.front().kind, ToleratedDamage::Kind::StreamDamaged);
                QCOMPARE(tolerated.front().entry, 1);
                QVERIFY2(tolerated.front().text.contains(problem), qPrintable(tolerated.front().text));
                QVERIFY(!entry->hasPicture());
                QVERIFY(entry->storedBytes.isEmpty());
                continue;
            }
            QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Ok);
            QVERIFY(entry->problem.isEmpty());
            QCOMPARE(entry->dwSizeOfJPGStream,
                     quint32(expected.at(i).toObject().value(QStringLiteral("jpeg_size")).toInt()));
            QCOMPARE(sha256Hex(entry->storedBytes),
                     expected.at(i).toObject().value(QStringLiteral("jpeg_sha256")).toString().toLatin1());
        }

        // 100 entries make a Catalog of 4.4 KB, stored in regular sectors like the pictures.
        const QString catalogDamaged = dir.filePath(QStringLiteral("catalog.db"));
        QVERIFY(fixtures::makeThumbsDb(catalogDamaged, 100,
                                       {QStringLiteral("--damage"), damage.section(QLatin1Char('='), 0, 0) +
                                                                        QStringLiteral("=catalog")}));
        try {
            const TAxThumbsDB refused(catalogDamaged, TAxThumbsDB::Source::CacheFile);
            QFAIL("a cache whose Catalog cannot be read was listed");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), STG_E_DOCFILECORRUPT);
            QVERIFY2(e.message().contains(QStringLiteral("(\"Catalog\"): chain from sector")),
                     qPrintable(e.message()));
        }
    }

    // Catalog entries that share a number name one stream: it is read once, and its bytes are
    // shared by every entry that names it. 400 entries naming one 2 MB picture once read (and
    // kept) 800 MB.
    void aStreamNamedTwiceIsReadOnce()
    {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("dump"));
        QVERIFY(fixtures::makeThumbsDb(dir.filePath(QStringLiteral("one.db")), 1,
                                       {QStringLiteral("--dump-dir"), dump}));
        // The picture grown past 2 MB by comment segments (at most 64 KB each) after its SOI
        // marker; the stream's header (12 bytes) gives the picture's new length at offset 8.
        QByteArray stream = fileBytes(dump + QStringLiteral("/1"));
        QVERIFY(stream.mid(12, 2) == QByteArray("\xFF\xD8"));
        const QByteArray comment = QByteArray("\xFF\xFE\xFF\xFF") + QByteArray(0xFFFD, 'c');
        for (int i = 0; i < 32; ++i)
            stream.insert(14, comment);
        putU32(stream, 8, quint32(stream.size() - 12));
        QFile streamFile(dump + QStringLiteral("/1"));
        QVERIFY(streamFile.open(QIODevice::WriteOnly) && streamFile.write(stream) == stream.size());
        streamFile.close();
        QVERIFY(stream.size() > 2000000);
        // The catalog: the 16-byte header with the count at offset 4, then the one entry
        // (number at offset 4 of it) written 400 times.
        const QByteArray original = fileBytes(dump + QStringLiteral("/Catalog"));
        constexpr int Copies = 400;
        QByteArray catalog = original.left(16);
        putU32(catalog, 4, Copies);
        for (int i = 0; i < Copies; ++i)
            catalog += original.mid(16);
        QCOMPARE(qFromLittleEndian<quint32>(original.constData() + 16 + 4), 1u);
        QFile catalogFile(dump + QStringLiteral("/Catalog"));
        QVERIFY(catalogFile.open(QIODevice::WriteOnly) && catalogFile.write(catalog) == catalog.size());
        catalogFile.close();
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QProcess gsf;
        gsf.setWorkingDirectory(dump);
        gsf.start(QStringLiteral("gsf"),
                  {QStringLiteral("createole"), cache, QStringLiteral("Catalog"), QStringLiteral("1")});
        QVERIFY(gsf.waitForFinished() && gsf.exitCode() == 0);
        const qint64 cacheSize = QFileInfo(cache).size();

        {
            TAxThumbsDB database(cache, TAxThumbsDB::Source::CacheFile);
            QCOMPARE(database.GetThumbnailCount(), Copies);
            const QByteArray picture = stream.mid(12);
            for (int i = 0; i < Copies; ++i) {
                const TAxThumbsDBFileInfo* entry = database.entry(i);
                QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Ok);
                QCOMPARE(entry->dwSizeOfJPGStream, quint32(picture.size()));
                QCOMPARE(entry->jpgThumb.Width(), 96);
                QVERIFY2(static_cast<const void*>(entry->storedBytes.constData()) ==
                             static_cast<const void*>(database.entry(0)->storedBytes.constData()),
                         "the bytes are not shared");
            }
            QCOMPARE(database.entry(Copies - 1)->storedBytes, picture);
        }

        // Measured in a child: what it reads from files and its peak memory, bounded generously
        // (three times the file; 200 MB, where sharing nothing takes 800 MB). Read into a
        // database, and by a reader that hands each entry over and lets it go. The child reads on
        // its own thread alone: a thread started after fork() may take the stack of one the
        // parent has, which ThreadSanitizer takes for one thread started twice.
        const CacheReader::Options alone{CacheRecovery::On, {}, 0};
        const std::vector<std::function<int()>> reads{
            [&] { return TAxThumbsDB(*CacheReader::open(cache, alone), dir.path()).GetThumbnailCount(); },
            [&] {
                const std::unique_ptr<CacheReader> reader = CacheReader::open(cache, alone);
                int entries = 0;
                while (const std::optional<CacheReader::Entry> entry = reader->next())
                    entries += entry->info->storedBytes.size() == stream.size() - 12 ? 1 : 0;
                return entries;
            }};
        for (const std::function<int()>& readAll : reads) {
            const ChildRun run = runInChild([&] {
                const qint64 before = bytesReadSoFar();
                const int entries = readAll();
                const qint64 read = bytesReadSoFar() - before;
                qInfo("%d entries of a %lld-byte cache: %lld bytes read", entries, cacheSize, read);
                return entries == Copies && before >= 0 && read <= 3 * cacheSize ? 0 : 1;
            });
            QVERIFY2(run.exitCode == 0, "the stream was read more than once (or the child failed)");
            QVERIFY2(run.grewKiB < 200 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(run.grewKiB)));
        }
    }

    // A three-entry cache whose catalog is rewritten to name `numbers` (each entry a copy of the
    // original entry with that number, or of entry 1 renumbered), packed again by libgsf with
    // the streams 1, 2 and 3.
    static QString cacheNaming(const QTemporaryDir& dir, const QList<quint32>& numbers)
    {
        const QString dump = dir.filePath(QStringLiteral("dump"));
        // QVERIFY returns without a value and cannot be used in a function that returns a string,
        // so each failure here gives an empty path for the caller to check. The dump folder stays
        // in `dir`, where the caller can compare with the streams.
        if (!fixtures::makeThumbsDb(dir.filePath(QStringLiteral("three.db")), 3,
                                    {QStringLiteral("--dump-dir"), dump}))
            return {};
        // The catalog's entries by number: 16 bytes (number at offset 4), the UTF-16 name, its
        // zero unit and one more.
        const QByteArray original = fileBytes(dump + QStringLiteral("/Catalog"));
        QMap<quint32, QByteArray> byNumber;
        // For IMG_0001.jpg the entry begins at 16 and its name at 32. The name takes 24 bytes, so
        // `end` stops at 56; adding the zero unit and the one after it makes 44 bytes, and the
        // next entry begins at 60.
        for (qsizetype offset = 16; offset < original.size();) {
            qsizetype end = offset + 16;
            // Moves by whole UTF-16 units and needs both bytes to be zero, because a plain letter
            // already has a zero in its upper byte. The test on end + 1 keeps the search inside
            // the array.
            while (end + 1 < original.size() && (original.at(end) != 0 || original.at(end + 1) != 0))
                end += 2;
            byNumber.insert(qFromLittleEndian<quint32>(original.constData() + offset + 4),
                            original.mid(offset, end + 4 - offset));
            offset = end + 4;
        }
        // QMap returns its keys sorted, so this holds whatever order the catalog has. It also
        // catches a catalog that was not split up as expected.
        if (byNumber.keys() != QList<quint32>{1, 2, 3})
            return {};
        QByteArray catalog = original.left(16);
        putU32(catalog, 4, quint32(numbers.size()));
        for (const quint32 number : numbers) {
            // A number without an entry of its own, such as 4000000000, gets a copy of entry 1,
            // and the next line gives that copy its number. The copy keeps the name of entry 1.
            QByteArray entry = byNumber.value(number, byNumber.value(1));
            putU32(entry, 4, number);
            catalog += entry;
        }
        QFile catalogFile(dump + QStringLiteral("/Catalog"));
        if (!catalogFile.open(QIODevice::WriteOnly) || catalogFile.write(catalog) != catalog.size())
            return {};
        catalogFile.close();
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QProcess gsf;
        gsf.setWorkingDirectory(dump);
        // Streams 1, 2 and 3 are packed whatever `numbers` holds, so those it leaves out turn up
        // as orphans.
        gsf.start(QStringLiteral("gsf"), {QStringLiteral("createole"), cache, QStringLiteral("Catalog"),
                                          QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        return gsf.waitForFinished() && gsf.exitCode() == 0 ? cache : QString();
    }

    // Entries that share numbers in any order: each shares the stream of the first entry with its
    // number, in a database and as a reader hands them over: the stream is read (and its digests
    // made) once, and every later entry of its number gets the first one's bytes and digests.
    // Numbers in order (as Windows writes them) are looked at where they lie; others are sorted
    // first.
    void entriesSharingNumbersInAnyOrder_data()
    {
        QTest::addColumn<QList<quint32>>("numbers");
        QTest::addColumn<QList<int>>("sharesWith"); // the first entry with the same number
        QTest::newRow("out of order") << QList<quint32>{2, 1, 2, 3, 1} << QList<int>{-1, -1, 0, -1, 1};
        QTest::newRow("in order") << QList<quint32>{1, 1, 2, 2, 2, 3} << QList<int>{-1, 0, -1, 2, 2, -1};
    }
    void entriesSharingNumbersInAnyOrder()
    {
        QFETCH(QList<quint32>, numbers);
        QFETCH(QList<int>, sharesWith);
        QTemporaryDir dir;
        const QString cache = cacheNaming(dir, numbers);
        QVERIFY(!cache.isEmpty());
        const QString dump = dir.filePath(QStringLiteral("dump"));
        {
            TAxThumbsDB database(cache, TAxThumbsDB::Source::CacheFile);
            QCOMPARE(database.GetThumbnailCount(), int(numbers.size()));
            for (int i = 0; i < int(numbers.size()); ++i) {
                const TAxThumbsDBFileInfo* entry = database.entry(i);
                QCOMPARE(entry->dwIndex, numbers.at(i));
                QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Ok);
                QCOMPARE(entry->storedBytes, fileBytes(dump + QLatin1Char('/') + entry->streamName).mid(12));
                if (sharesWith.at(i) >= 0)
                    QVERIFY(entry->storedBytes.constData() ==
                            database.entry(sharesWith.at(i))->storedBytes.constData());
            }
        }
        std::atomic<int> digested = 0;
        const std::unique_ptr<CacheReader> reader =
            CacheReader::open(cache, {CacheRecovery::On,
                                      [&](QByteArrayView stored) {
                                          ++digested;
                                          return QList<QByteArray>{sha256Hex(stored.toByteArray())};
                                      },
                                      2});
        std::vector<CacheReader::Entry> given;
        while (std::optional<CacheReader::Entry> entry = reader->next())
            given.push_back(std::move(*entry));
        QCOMPARE(given.size(), std::size_t(numbers.size()));
        for (std::size_t i = 0; i < given.size(); ++i) {
            const TAxThumbsDBFileInfo& entry = *given[i].info;
            QCOMPARE(entry.dwIndex, numbers.at(qsizetype(i)));
            QCOMPARE(given[i].digests, QList<QByteArray>{sha256Hex(entry.storedBytes)});
            const int first = sharesWith.at(qsizetype(i));
            if (first >= 0) {
                QVERIFY(entry.storedBytes.constData() ==
                        given[std::size_t(first)].info->storedBytes.constData());
                QCOMPARE(given[i].digests, given[std::size_t(first)].digests);
            }
        }
        QCOMPARE(digested.load(), int(QSet<quint32>(numbers.begin(), numbers.end()).size()));
    }

    // A cache read from a range of another source (a file inside a disk image, a range carved
    // out of one) gives what the file gives; a range that holds no cache is refused in words that
    // name the range, and one cut short gives what it still holds.
    void readsACacheFromARangeOfAnotherSource_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("thumbs.db") << fixtures::realFixture(QStringLiteral("rkty13-flagviewer-1.db"));
        QTest::newRow("Explorer cache")
            << fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/fmt32-thumbcache_32.db");
    }
    void readsACacheFromARangeOfAnotherSource()
    {
        QFETCH(QString, path);
        const QByteArray cache = fileBytes(path);
        QVERIFY(!cache.isEmpty());
        constexpr qsizetype Before = 4093; // no sector boundary
        const auto image = std::make_shared<MemoryByteSource>(
            QByteArray(Before, '\x5A') + cache + QByteArray(777, '\0'), QStringLiteral("image.dd"));
        const auto listing = [](CacheReader& reader) {
            QStringList lines;
            while (const std::optional<CacheReader::Entry> entry = reader.next())
                lines << describeEntry(*entry->info) + QLatin1Char(' ') +
                             QString::fromLatin1(sha256Hex(entry->info->storedBytes));
            for (const ToleratedDamage& damage : reader.toleratedDamage())
                lines << damage.text;
            return lines;
        };
        const CacheReader::Options options{TAxThumbsDB::Recovery::On, {}, 2};
        const std::unique_ptr<CacheReader> fromFile = CacheReader::open(path, options);
        const std::unique_ptr<CacheReader> fromRange = CacheReader::fromSource(
            std::make_shared<RegionByteSource>(image, Before, quint64(cache.size())), options);
        QCOMPARE(fromRange->facts().fileName,
                 QStringLiteral("bytes 4093 to %1 of image.dd").arg(Before + cache.size() - 1));
        QCOMPARE(fromRange->facts().explorerVersion, fromFile->facts().explorerVersion);
        QCOMPARE(fromRange->facts().catalogItemCount, fromFile->facts().catalogItemCount);
        const QStringList expected = listing(*fromFile);
        QVERIFY(expected.size() > 10);
        QCOMPARE(listing(*fromRange), expected);

        // A range that starts a byte late holds no cache.
        try {
            CacheReader::fromSource(
                std::make_shared<RegionByteSource>(image, Before + 1, quint64(cache.size())), options);
            QFAIL("a range holding no cache was read as one");
        } catch (const EThumbsDBError& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("bytes 4094 to ")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("not a thumbnail cache")) ||
                         e.message().contains(QStringLiteral("not a compound file")),
                     qPrintable(e.message()));
        }
        if (fromFile->facts().explorerVersion)
            return;
        // Cut in half, as a carving that stopped too soon: the entries whose streams lie in the
        // first half still come whole, the others with their damage. (The fixture writer puts the
        // tables first; this real file has its FAT at the end, and without it nothing can be read.)
        QTemporaryDir dir;
        const QString made = dir.filePath(QStringLiteral("thumbs.db"));
        QVERIFY(fixtures::makeThumbsDb(made, 40, {QStringLiteral("--big-every"), QStringLiteral("1")}));
        const std::unique_ptr<CacheReader> whole = CacheReader::open(made, options);
        const QStringList all = listing(*whole);
        const QByteArray madeBytes = fileBytes(made);
        const std::unique_ptr<CacheReader> cutShort =
            CacheReader::fromSource(std::make_shared<RegionByteSource>(
                                        std::make_shared<MemoryByteSource>(madeBytes, QStringLiteral("made")),
                                        0, quint64(madeBytes.size() / 2)),
                                    options);
        const QStringList cut = listing(*cutShort);
        int same = 0;
        for (const QString& line : cut)
            same += all.contains(line) ? 1 : 0;
        QVERIFY2(same > 5 && same < all.size(),
                 qPrintable(QStringLiteral("%1 of %2 the same").arg(same).arg(all.size())));
        QVERIFY(!cutShort->toleratedDamage().empty());
    }

    // The streams no entry names follow as orphans, whether the numbers named lie close together
    // or far apart.
    void orphansBesideNumbersCloseOrFarApart_data()
    {
        QTest::addColumn<QList<quint32>>("numbers");
        QTest::addColumn<QString>("listed"); // each entry's stream and status, in order
        QTest::newRow("close") << QList<quint32>{2} << QStringLiteral("2 ok, 1 orphan, 3 orphan");
        QTest::newRow("far apart") << QList<quint32>{4000000000u, 2}
                                   << QStringLiteral("0000000004 missing, 2 ok, 1 orphan, 3 orphan");
        QTest::newRow("none") << QList<quint32>{} << QStringLiteral("1 orphan, 2 orphan, 3 orphan");
    }
    void orphansBesideNumbersCloseOrFarApart()
    {
        QFETCH(QList<quint32>, numbers);
        QFETCH(QString, listed);
        QTemporaryDir dir;
        const QString cache = cacheNaming(dir, numbers);
        QVERIFY(!cache.isEmpty());
        const auto listing = [](const TAxThumbsDB& database) {
            QStringList got;
            for (int i = 0; i < database.GetThumbnailCount(); ++i) {
                const TAxThumbsDBFileInfo* entry = database.entry(i);
                const auto status = entry->status();
                got << entry->streamName +
                           (status == TAxThumbsDBFileInfo::Status::Ok        ? QStringLiteral(" ok")
                            : status == TAxThumbsDBFileInfo::Status::Orphan  ? QStringLiteral(" orphan")
                            : status == TAxThumbsDBFileInfo::Status::Missing ? QStringLiteral(" missing")
                                                                             : QStringLiteral(" other"));
            }
            return got.join(QStringLiteral(", "));
        };
        QCOMPARE(listing(TAxThumbsDB(cache, TAxThumbsDB::Source::CacheFile)), listed);
    }

    // Read with helpers beside the caller, a large cache gives what the caller alone gives: the
    // same entries in the same order with the same damage, each picture's digest made of its own
    // bytes, and the same failure, if any. Damage of every kind a stream can have is spread over
    // the runs the helpers take.
    void severalReadersGiveWhatOneGives_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("damaged streams among 3000")
            << QStringList{QStringLiteral("--damage"), QStringLiteral("missing-stream=7"),
                           QStringLiteral("--damage"), QStringLiteral("orphan-stream=300"),
                           QStringLiteral("--damage"), QStringLiteral("jpeg-garbage=900"),
                           QStringLiteral("--damage"), QStringLiteral("header-size-mismatch=1200"),
                           QStringLiteral("--damage"), QStringLiteral("fat-loop=1500"),
                           QStringLiteral("--damage"), QStringLiteral("fat-out-of-range=2805"),
                           QStringLiteral("--damage"), QStringLiteral("orphan-stream=2999")};
        QTest::newRow("4096-byte sectors")
            << QStringList{QStringLiteral("--sector-size"), QStringLiteral("4096")};
    }
    void severalReadersGiveWhatOneGives()
    {
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("thumbs.db"));
        QVERIFY(fixtures::makeThumbsDb(cache, 3000, options));
        struct Read
        {
            QStringList lines; // each entry with its digests, then the damage, then the failure
            int entries = 0;
            std::set<std::thread::id> digestingThreads;
        };
        const auto read = [&](int helpers) {
            Read result;
            std::mutex mutex;
            const auto digests = [&](QByteArrayView stored) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    result.digestingThreads.insert(std::this_thread::get_id());
                }
                return QList<QByteArray>{sha256Hex(stored.toByteArray())};
            };
            const std::unique_ptr<CacheReader> reader =
                CacheReader::open(cache, {CacheRecovery::Off, digests, helpers});
            try {
                while (const std::optional<CacheReader::Entry> entry = reader->next()) {
                    const TAxThumbsDBFileInfo& info = *entry->info;
                    const QList<QByteArray> own = info.hasPicture()
                                                      ? QList<QByteArray>{sha256Hex(info.storedBytes)}
                                                      : QList<QByteArray>{};
                    result.lines << describeEntry(info) + QLatin1Char(' ') +
                                        (entry->digests == own ? QString::fromLatin1(own.join(','))
                                                               : QStringLiteral("digests of other bytes"));
                    ++result.entries;
                }
            } catch (const AppError& e) {
                result.lines << QStringLiteral("failed: ") + e.message();
            }
            for (const ToleratedDamage& damage : reader->toleratedDamage())
                result.lines << QStringLiteral("damage %1 %2 %3")
                                    .arg(int(damage.kind))
                                    .arg(damage.entry)
                                    .arg(damage.text);
            return result;
        };
        const Read alone = read(0);
        const Read helped = read(5);
        QCOMPARE(alone.entries, 3000);
        QCOMPARE(helped.lines, alone.lines);
        QVERIFY(alone.digestingThreads == std::set<std::thread::id>{std::this_thread::get_id()});
        QVERIFY2(helped.digestingThreads.size() > 1, "the caller's thread read it all");
        if (options.contains(QStringLiteral("fat-loop=1500"))) {
            QVERIFY(helped.lines.filter(QStringLiteral("loops at sector")).size() >= 1);
            QVERIFY(helped.lines.filter(QStringLiteral("is missing")).size() >= 1);
        }
    }

    // Handed over one at a time by a reader, with helpers reading beside it, a cache's entries
    // are those a database of it holds, whatever the cache: the same facts, the same entries in
    // the same order with the same bytes, the same damage and the same finds in unused space.
    void entriesHandedOverAreThoseHeld_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("options"); // for the fixture writer; none for a shared file
        QTest::newRow("damaged streams among 3000")
            << QString() << QStringList{QStringLiteral("--damage"), QStringLiteral("missing-stream=7"),
                                        QStringLiteral("--damage"), QStringLiteral("orphan-stream=300"),
                                        QStringLiteral("--damage"), QStringLiteral("jpeg-garbage=900"),
                                        QStringLiteral("--damage"), QStringLiteral("fat-loop=1500"),
                                        QStringLiteral("--damage"), QStringLiteral("orphan-stream=2999")};
        QTest::newRow("numbers that repeat") << QStringLiteral("repeats") << QStringList();
        QTest::newRow("Windows 7 streams beside a catalog")
            << fixtures::realFixture(QStringLiteral("kitgws-jieqi2-1.db")) << QStringList();
        QTest::newRow("Windows 7 streams alone")
            << fixtures::realFixture(QStringLiteral("rkty13-flagviewer-1.db")) << QStringList();
        QTest::newRow("a deleted thumbnail in unused space")
            << fixtures::realFixture(QStringLiteral("coccaguo-rdf-1.db")) << QStringList();
        QTest::newRow("an Explorer cache")
            << fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/fmt32-thumbcache_32.db")
            << QStringList();
    }
    void entriesHandedOverAreThoseHeld()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        QString cache = source;
        if (source.isEmpty()) {
            cache = dir.filePath(QStringLiteral("thumbs.db"));
            QVERIFY(fixtures::makeThumbsDb(cache, 3000, options));
        } else if (source == QLatin1String("repeats")) {
            cache = cacheNaming(dir, {2, 1, 2, 3, 1});
            QVERIFY(!cache.isEmpty());
        }
        const auto describeWithBytes = [](const TAxThumbsDBFileInfo& entry) {
            return describeEntry(entry) + QLatin1Char(' ') +
                   QString::fromLatin1(sha256Hex(entry.storedBytes));
        };
        const TAxThumbsDB held(cache, TAxThumbsDB::Source::CacheFile);
        QStringList expected;
        for (int i = 0; i < held.GetThumbnailCount(); ++i)
            expected << describeWithBytes(*held.entry(i));
        QVERIFY(!expected.isEmpty());

        const std::unique_ptr<CacheReader> reader = CacheReader::open(cache, {CacheRecovery::On, {}, 5});
        const CacheReader::Facts& facts = reader->facts();
        QCOMPARE(facts.hasCatalog, held.HasCatalog());
        QCOMPARE(facts.catalogSignature, held.GetCatalogSignature());
        QCOMPARE(facts.catalogItemCount, held.GetCatalogItemCount());
        QCOMPARE(facts.thumbSize.cx, held.GetThumbSize().cx);
        QCOMPARE(facts.thumbSize.cy, held.GetThumbSize().cy);
        QCOMPARE(facts.catalogNumbersRepeat, held.catalogNumbersRepeat());
        QCOMPARE(facts.explorerVersion, held.GetExplorerCacheVersion());
        QCOMPARE(facts.explorerBucket, held.GetExplorerCacheBucket());
        QVERIFY(facts.plannedEntries >= held.GetThumbnailCount());
        QStringList handedOver;
        while (const std::optional<CacheReader::Entry> entry = reader->next())
            handedOver << describeWithBytes(*entry->info);
        QCOMPARE(handedOver, expected);
        const auto describe = [](const std::vector<ToleratedDamage>& damage) {
            QStringList lines;
            for (const ToleratedDamage& item : damage)
                lines << QStringLiteral("damage %1 %2 %3").arg(int(item.kind)).arg(item.entry).arg(item.text);
            return lines;
        };
        QCOMPARE(describe(reader->toleratedDamage()), describeDamage(held));
        if (source.endsWith(QLatin1String("coccaguo-rdf-1.db")))
            QVERIFY(expected.last().contains(QLatin1String("found at")));
    }

    // A stream of over 2 GB in a sparse file (a crafted cache holds one easily) is listed as what
    // it is, with its size, and not read; the other thumbnail is read as usual.
    void aStreamTooLargeForAThumbnailIsNotRead()
    {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("dump"));
        QVERIFY(fixtures::makeThumbsDb(
            dir.filePath(QStringLiteral("one.db")), 1,
            {QStringLiteral("--big-every"), QStringLiteral("1"), QStringLiteral("--dump-dir"), dump}));
        const QByteArray picture = fileBytes(dump + QStringLiteral("/1")); // header + JPEG, over 4096 bytes
        QVERIFY(picture.size() >= 4096 && picture.size() <= 8192);

        // A version 4 file (4096-byte sectors): the header sector, then sectors 0..F-1 the FAT,
        // F the DIFAT, F+1 the directory, F+2 and F+3 stream "1" (the picture), then stream "2"
        // (HugeSize bytes) to the end. Only the first sector of "2" is written; the rest of the
        // file is a hole.
        constexpr quint32 Sector = 4096, PerFatSector = Sector / 4;
        constexpr quint64 HugeSize = 0x80000000ull + 100; // past 2^31: negative as a 32-bit size
        constexpr quint32 End = 0xFFFFFFFE, Free = 0xFFFFFFFF, FatMark = 0xFFFFFFFD, DifatMark = 0xFFFFFFFC;
        const quint32 hugeSectors = quint32((HugeSize + Sector - 1) / Sector);
        quint32 fatSectors = 1;
        while (quint64(fatSectors) * PerFatSector < quint64(fatSectors) + 4 + hugeSectors)
            ++fatSectors;
        const quint32 difat = fatSectors, directory = fatSectors + 1, first = fatSectors + 2,
                      huge = fatSectors + 4, total = huge + hugeSectors;
        QVERIFY(fatSectors > 109 && fatSectors - 109 < PerFatSector - 1); // one DIFAT sector is enough

        QByteArray head(qsizetype(Sector) * (huge + 2), '\0');
        const auto sectorOffset = [&](quint32 sector) { return qsizetype(sector + 1) * Sector; };
        head.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
        qToLittleEndian<quint16>(0x3E, head.data() + 0x18);   // minor version
        qToLittleEndian<quint16>(4, head.data() + 0x1A);      // major version
        qToLittleEndian<quint16>(0xFFFE, head.data() + 0x1C); // byte order
        qToLittleEndian<quint16>(12, head.data() + 0x1E);     // sector shift
        qToLittleEndian<quint16>(6, head.data() + 0x20);      // mini sector shift
        putU32(head, 0x28, 1);                                // directory sectors
        putU32(head, 0x2C, fatSectors);
        putU32(head, 0x30, directory);
        putU32(head, 0x38, 4096); // mini stream cutoff
        putU32(head, 0x3C, End);  // no mini FAT
        putU32(head, 0x44, difat);
        putU32(head, 0x48, 1);
        for (quint32 i = 0; i < 109; ++i)
            putU32(head, 0x4C + 4 * i, i);
        for (quint32 i = 109; i < PerFatSector - 1 + 109; ++i)
            putU32(head, sectorOffset(difat) + 4 * (i - 109), i < fatSectors ? i : Free);
        putU32(head, sectorOffset(difat) + Sector - 4, End);
        const auto setFat = [&](quint32 sector, quint32 next) {
            putU32(head, sectorOffset(0) + 4 * sector, next);
        };
        for (quint32 sector = 0; sector < fatSectors * PerFatSector; ++sector)
            setFat(sector, sector < fatSectors ? FatMark : Free);
        setFat(difat, DifatMark);
        setFat(directory, End);
        setFat(first, first + 1);
        setFat(first + 1, End);
        for (quint32 sector = huge; sector < total; ++sector)
            setFat(sector, sector + 1 < total ? sector + 1 : End);
        // Directory: 0 the root, 1 "1" with "2" (entry 2) on its right.
        const auto dirEntry = [&](int index, const QString& name, quint8 type, quint32 right, quint32 child,
                                  quint32 start, quint64 size) {
            const qsizetype at = sectorOffset(directory) + 128 * index;
            for (int i = 0; i < name.size(); ++i)
                qToLittleEndian<quint16>(name.at(i).unicode(), head.data() + at + 2 * i);
            qToLittleEndian<quint16>(quint16(2 * (name.size() + 1)), head.data() + at + 0x40);
            head[at + 0x42] = char(type);
            head[at + 0x43] = 1; // black
            putU32(head, at + 0x44, Free);
            putU32(head, at + 0x48, right);
            putU32(head, at + 0x4C, child);
            putU32(head, at + 0x74, start);
            qToLittleEndian<quint64>(size, head.data() + at + 0x78);
        };
        dirEntry(0, QStringLiteral("Root Entry"), 5, Free, 1, End, 0);
        dirEntry(1, QStringLiteral("1"), 2, 2, Free, first, quint64(picture.size()));
        dirEntry(2, QStringLiteral("2"), 2, Free, Free, huge, HugeSize);
        head.replace(sectorOffset(first), picture.size(), picture);
        head.replace(sectorOffset(huge), picture.size(), picture); // what a reader of "2" would meet first

        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QFile file(cache);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(head) == head.size());
        QVERIFY(file.resize(qint64(total + 1) * Sector));
        file.close();

        // The child reads on its own thread alone, as in aStreamNamedTwiceIsReadOnce.
        const ChildRun run = runInChild([&] {
            const TAxThumbsDB database(*CacheReader::open(cache, {CacheRecovery::On, {}, 0}), dir.path());
            return database.GetThumbnailCount() == 2 ? 0 : 1;
        });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.grewKiB < 200 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(run.grewKiB)));
        TAxThumbsDB database(cache, TAxThumbsDB::Source::CacheFile);
        QCOMPARE(database.GetThumbnailCount(), 2);
        const TAxThumbsDBFileInfo* good = database.entry(0);
        QCOMPARE(good->streamName, QStringLiteral("1"));
        QCOMPARE(good->status(), TAxThumbsDBFileInfo::Status::Orphan);
        QCOMPARE(good->picture, TAxThumbsDBFileInfo::PictureState::Readable);
        QCOMPARE(good->storedBytes, picture.mid(12));
        const TAxThumbsDBFileInfo* tooLarge = database.entry(1);
        QCOMPARE(tooLarge->streamName, QStringLiteral("2"));
        QCOMPARE(tooLarge->status(), TAxThumbsDBFileInfo::Status::StreamTooLarge);
        const std::vector<ToleratedDamage> tolerated = database.toleratedDamage();
        QVERIFY(std::any_of(tolerated.begin(), tolerated.end(), [](const ToleratedDamage& item) {
            return item.kind == ToleratedDamage::Kind::StreamTooLarge && item.entry == 1;
        }));
        QCOMPARE(tooLarge->problem,
                 QStringLiteral("stream of 2147483748 bytes is too large for a thumbnail"));
        QVERIFY(!tooLarge->hasPicture());
        QVERIFY(tooLarge->storedBytes.isEmpty());
    }

    void realCacheWithAMissingStream()
    {
        // Stream 8 of this cache is gone; the other eight thumbnails must still be there.
        TAxThumbsDB database(fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db")),
                             TAxThumbsDB::Source::CacheFile);
        // The entry without a stream is counted too: nine entries for eight pictures.
        QCOMPARE(database.GetThumbnailCount(), 9);
        int missing = 0;
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo* entry = database.entry(i);
            if (entry->status() == TAxThumbsDBFileInfo::Status::Missing) {
                ++missing;
                QCOMPARE(entry->dwIndex, 8u);
            } else {
                QCOMPARE(entry->status(), TAxThumbsDBFileInfo::Status::Ok);
                QVERIFY(entry->jpgThumb.Width() > 0);
            }
        }
        // The checks in the loop would also pass if no entry were missing, so the number is
        // checked on its own.
        QCOMPARE(missing, 1);
    }
};

// Creates a main function with a core application and no GUI, so the tests need no display. The
// moc output is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestAxThumbsDB)
#include "TestAxThumbsDB.moc"
