// The Vista-11 thumbnail caches and their index: the real Windows 10 files read as an independent
// reading says, the other format versions written by make_explorer_cache.py from the published
// layout, and damaged copies of those that must give a partial listing and say what broke.
#include "ByteReader.h"
#include "Crc64.h"
#include "ExplorerCache.h"
#include "ExplorerCacheIndex.h"
#include "Fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <map>

namespace {

// The trailing slash is part of the result: callers append a bare file name to it.
QString realCacheDir()
{
    return fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/");
}

// Stops the whole program when the file cannot be opened. QVERIFY is no use here, because it
// returns without a value and so works only in void functions.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Pads to 16 lower-case digits, so 0x1234 becomes 0000000000001234. The expected listings hold
// 64-bit values as such strings, and a failed comparison then shows them in hex.
QString hex16(quint64 value)
{
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

// Lowest byte first whatever the host's byte order: 24 becomes 18 00 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Overwrites four bytes in place and leaves the length alone. Nothing checks the range, so offset
// + 4 must not pass the end of the array.
void putLe32(QByteArray& bytes, qsizetype offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// Writes each UTF-16 unit low byte first, with no terminator: "ab" becomes 61 00 62 00. The
// hand-laid entries count on those 4 bytes for their id size.
QByteArray utf16(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes += QByteArray(1, char(c.unicode() & 0xFF)) + QByteArray(1, char(c.unicode() >> 8));
    return bytes;
}

// The file's bytes and the writer's own account of them. Tests may change a copy of the bytes,
// while the description goes on giving the offsets and values from before the change.
struct Written
{
    QByteArray bytes;
    QJsonObject description;
};

// A cache (or with `--index`, an index) of `version` from the fixture writer, and what it wrote.
Written writeFixture(const QTemporaryDir& dir, int version, const QStringList& options = {})
{
    // The options are part of the name, so v32.db and v32--index.db can lie side by side in one
    // folder.
    const QString path = dir.filePath(QStringLiteral("v%1%2.db").arg(version).arg(options.join(QString())));
    if (!fixtures::runPython(
            QStringList{QStringLiteral(VISTREL_SOURCE_DIR "/tests/thumbcache/make_explorer_cache.py"), path,
                        QString::number(version)} +
            options))
        qFatal("the fixture writer failed");
    // The writer leaves its description beside the file, under the same name with .json added.
    return {readFile(path), QJsonDocument::fromJson(readFile(path + QStringLiteral(".json"))).object()};
}

// Used for failure messages only, one line per record, such as "@24 skip 58: ..." for 58 bytes
// skipped from offset 24.
QString damageText(const std::vector<ExplorerCacheDamage>& damage)
{
    QStringList lines;
    for (const ExplorerCacheDamage& d : damage)
        lines << QStringLiteral("@%1 skip %2: %3").arg(d.offset).arg(d.skippedBytes).arg(d.what);
    return lines.join(QLatin1Char('\n'));
}

// How a damaged copy of a written cache is made from it.
enum class Damage {
    CutFile,           // ends inside the third entry
    SizePastEnd,       // second entry's size runs past the entries
    ZeroSize,          // second entry's size 0
    HugeSize,          // second entry's size 0xFFFFFFFF
    GarbageBetween,    // 37 bytes between the first and second entries
    IdPastEntry,       // second entry's id-string size larger than the entry
    DataPastEntry,     // second entry's data size larger than the entry
    OddIdSize,         // second entry's id-string size one byte short: no whole UTF-16
    FirstEntryOutside, // header's first entry offset past the end
};

} // namespace

// Lets the enum travel through a test data column, which stores its values as meta types. The
// macro has to stand at global scope, outside the namespace above, and before the first use of the
// type in a column.
Q_DECLARE_METATYPE(Damage)

class TestExplorerCache : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: the slot ending in _data fills a table, and the slot without
    // the ending runs once for each row. Renaming one without the other breaks the pair.
    void crc64KnownValues_data();
    void crc64KnownValues();
    void realCachesListAsExpected_data();
    void realCachesListAsExpected();
    void realIndexPointsAtTheEntries();
    void readsEachEntryLayout_data();
    void readsEachEntryLayout();
    void writtenCachesReadBack_data();
    void writtenCachesReadBack();
    void damagedCachesListWhatIsLeft_data();
    void damagedCachesListWhatIsLeft();
    void checksumsFlagButNeverDrop();
    void brokenRunIsOneRecord();
    void rejectsWhatIsNoCache_data();
    void rejectsWhatIsNoCache();
    void writtenIndexesReadBack_data();
    void writtenIndexesReadBack();
    void damagedIndexes_data();
    void damagedIndexes();

private:
    // Shared by the tests that write fixtures, and removed with its contents when the test object
    // goes away.
    QTemporaryDir m_dir;
};

void TestExplorerCache::crc64KnownValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("initial");
    QTest::addColumn<quint64>("expected");
    // The check value of CRC-64/MS in the CRC catalogue.
    QTest::newRow("catalogue check") << QByteArray("123456789") << ~quint64(0) << quint64(0x75D4B74F024ECEEA);
    // With no bytes the start value comes back as it was, which shows that crc64 applies no final
    // inversion. The two-piece check depends on this.
    QTest::newRow("nothing keeps the start") << QByteArray() << quint64(0x1234) << quint64(0x1234);
    // The first entry of the real thumbcache_16.db: its header checksum as stored at offset 24 + 48.
    const QByteArray real = readFile(realCacheDir() + QStringLiteral("fmt32-thumbcache_16.db"));
    // The first entry starts at 24, after the file header. Its 48 bytes run through the data
    // checksum at 40 to 47, so the header checksum covers that field too.
    QTest::newRow("real entry header") << real.sliced(24, 48) << ~quint64(0) << quint64(0x491E012E6F09DD7A);
}

void TestExplorerCache::crc64KnownValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, initial);
    QFETCH(quint64, expected);
    QCOMPARE(hex16(crc64(bytes, initial)), hex16(expected));
    // In two pieces it comes to the same.
    const qsizetype half = bytes.size() / 2;
    // The result for the first part is the start value for the second. For "123456789" that means
    // 4 bytes, then 5; for the empty row both parts are empty.
    QCOMPARE(hex16(crc64(bytes.sliced(half), crc64(bytes.first(half), initial))), hex16(expected));
}

void TestExplorerCache::realCachesListAsExpected_data()
{
    QTest::addColumn<QJsonObject>("expected");
    const QList<QByteArray> lines = readFile(realCacheDir() + QStringLiteral("expected.jsonl")).split('\n');
    for (const QByteArray& line : lines) {
        // A newline at the end of the file leaves an empty last piece after the split, which must
        // not become a row.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Each row is named after its cache file, so a failure says which file it was.
        QTest::newRow(qPrintable(object[QLatin1String("file")].toString())) << object;
    }
}

void TestExplorerCache::realCachesListAsExpected()
{
    QFETCH(QJsonObject, expected);
    const QByteArray bytes = readFile(realCacheDir() + expected[QLatin1String("file")].toString());
    // The two signature tests must exclude each other: a cache is never taken for an index. The
    // index test checks the other direction.
    QVERIFY(looksLikeExplorerCache(bytes));
    QVERIFY(!looksLikeExplorerCacheIndex(bytes));
    const ExplorerCacheFile cache = parseExplorerCache(bytes);
    // Checked first, with the records as the message, since damage would explain the mismatches
    // that follow.
    QVERIFY2(cache.damage.empty(), qPrintable(damageText(cache.damage)));
    QCOMPARE(cache.version, quint32(expected[QLatin1String("version")].toInt()));
    QCOMPARE(cache.cacheType, quint32(expected[QLatin1String("cache_type")].toInt()));
    QCOMPARE(cache.firstEntryOffset, quint32(expected[QLatin1String("first")].toInt()));
    QCOMPARE(cache.firstAvailableOffset, quint32(expected[QLatin1String("available")].toInt()));
    QVERIFY(!cache.entryCount); // format 32 stores none

    const QJsonArray entries = expected[QLatin1String("entries")].toArray();
    // The counts must match before the loop, which indexes the parsed entries by the position in
    // the expected list.
    QCOMPARE(qsizetype(cache.entries.size()), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject want = entries[i].toObject();
        const ExplorerCacheEntry& got = cache.entries[i];
        // An entry holds only the place and size of its data. dataIn looks it up in the file's
        // bytes, so it needs the same array that was parsed.
        const QByteArrayView data = got.dataIn(bytes);
        const QString where = QStringLiteral("entry %1 at %2").arg(i).arg(got.offset);
        // QCOMPARE takes no message of its own, so the offset is checked this way to name the
        // entry where the two lists part.
        QVERIFY2(got.offset == want[QLatin1String("offset")].toInteger(), qPrintable(where));
        QCOMPARE(hex16(got.hash), want[QLatin1String("hash")].toString());
        QCOMPARE(got.idString, want[QLatin1String("id")].toString());
        QCOMPARE(qint64(got.dataSize), want[QLatin1String("data_size")].toInteger());
        QCOMPARE(qint64(got.width), want[QLatin1String("width")].toInteger());
        QCOMPARE(qint64(got.height), want[QLatin1String("height")].toInteger());
        QCOMPARE(cachePictureFormatName(got.format), want[QLatin1String("format")].toString());
        // A digest stands for the data, which lets the expected listing cover every byte without
        // holding the pictures.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()),
                 want[QLatin1String("sha256")].toString());
        // The flags are compared with the listing and not simply required to be true, so the
        // listing decides what holds for each real entry.
        QCOMPARE(got.headerChecksumOk, want[QLatin1String("header_crc_ok")].toBool());
        QCOMPARE(got.dataChecksumOk, want[QLatin1String("data_crc_ok")].toBool());
    }
}

// The index has no expected listing of its own: its entries are checked against the caches'
// expected listing instead, each offset it gives for a bucket landing on that entry.
void TestExplorerCache::realIndexPointsAtTheEntries()
{
    const QByteArray bytes = readFile(realCacheDir() + QStringLiteral("fmt32-thumbcache_idx.db"));
    QVERIFY(looksLikeExplorerCacheIndex(bytes));
    QVERIFY(!looksLikeExplorerCache(bytes));
    const ExplorerCacheIndex index = parseExplorerCacheIndex(bytes);
    QVERIFY2(index.damage.empty(), qPrintable(damageText(index.damage)));
    QCOMPARE(index.version, quint32(32));
    // In this format the "IMMM" signature comes after 4 other bytes; in formats 20 and 21 it
    // stands at 0.
    QCOMPARE(index.signatureOffset, qsizetype(4));
    // Only slots in use are listed, so the list is as long as the used count and may be shorter
    // than the table.
    QCOMPARE(qsizetype(index.entries.size()), qsizetype(index.usedEntries));
    QVERIFY(index.totalEntries >= index.usedEntries);

    // The hash alone is not enough as a key, because one picture can be cached in several sizes,
    // each in its own file at its own offset.
    std::map<std::pair<QString, int>, qint64> offsetOf; // (hash, cache type) -> entry offset
    const QList<QByteArray> lines = readFile(realCacheDir() + QStringLiteral("expected.jsonl")).split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject cache = QJsonDocument::fromJson(line).object();
        // An empty last line parses to an empty object without entries, so it adds nothing and
        // needs no test of its own.
        for (const QJsonValue entry : cache[QLatin1String("entries")].toArray())
            offsetOf[{entry[QLatin1String("hash")].toString(), cache[QLatin1String("cache_type")].toInt()}] =
                entry[QLatin1String("offset")].toInteger();
    }
    int found = 0;
    for (const ExplorerCacheIndexEntry& entry : index.entries) {
        for (int bucket = 0; bucket < index.buckets.size(); ++bucket) {
            // A bucket's number is also the cache type of the file it points into, so it can serve
            // as the second half of the key. A pair that is not in the listing is passed over,
            // since there is nothing to check it against.
            const auto it = offsetOf.find({hex16(entry.hash), bucket});
            if (it == offsetOf.end())
                continue;
            // The index has to claim the bucket before its offset means anything.
            QVERIFY2(entry.inBucket(bucket), qPrintable(hex16(entry.hash)));
            QCOMPARE(qint64(entry.bucketOffsets[bucket]), it->second);
            // Counted because the checks above run only on a match: if no key ever matched, the
            // loop would pass without testing anything.
            ++found;
        }
    }
    // Most of the cached entries are in this index (the rest were dropped from it by Windows).
    QVERIFY2(found > 900, qPrintable(QString::number(found)));
}

// One hand-laid entry per layout, fields set to values that tell them apart: hash
// 0x1122334455667788, id "ab", 2 bytes of padding, data "BM" + 2 bytes, and for the later
// formats width 0x30 and height 0x20. The checksums are left 0: they must fail, not drop it.
void TestExplorerCache::readsEachEntryLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("count");
    const QByteArray hash = le64(0x1122334455667788);
    // The three sizes add up to 4 + 2 + 4 = 10, the number added to the fixed part in each entry
    // size below.
    const QByteArray sizes = le32(4) + le32(2) + le32(4); // id, padding, data
    // The parts follow in the order id string, padding, data. The data starts with "BM" so that
    // the format must be recognised as a bitmap.
    const QByteArray tail = utf16(QStringLiteral("ab")) + QByteArray(2, '\0') + QByteArray("BM\x01\x02");
    const QByteArray checksums(16, '\0');
    // Signature, version and type take 12 bytes and the version's own header fields another 12, so
    // the entry starts at offset 24 in each layout.
    auto cache = [](quint32 version, const QByteArray& header, const QByteArray& entry) {
        return QByteArray("CMMM") + le32(version) + le32(3) + header + entry;
    };
    // Entry: "CMMM", u32 size, u64 hash, then per version...
    const QByteArray entry20 = QByteArray("CMMM") + le32(56 + 10) + hash + utf16(QStringLiteral("jpg")) +
                               QByteArray(2, '\0') + // extension, 8 bytes
                               sizes + le32(0) + checksums + tail;
    // The shortest layout, with neither extension nor picture size: 4 + 4 + 8 + 12 + 4 + 16 = 48
    // bytes before the id string.
    const QByteArray entry21 = QByteArray("CMMM") + le32(48 + 10) + hash + sizes + le32(0) + checksums + tail;
    // Also 56 bytes, like format 20, but the extra 8 are a width and height after the sizes and
    // not an extension before them. Its id size therefore lies at 16, where format 20 has it at
    // 24.
    const QByteArray entry30 = QByteArray("CMMM") + le32(56 + 10) + hash + sizes + le32(0x30) + le32(0x20) +
                               le32(0) + checksums + tail;
    // Header after the type: first entry, first available, count (20, 21); 0, first, available (later).
    QTest::newRow("20") << cache(20, le32(24) + le32(24 + 66) + le32(1), entry20) << 20u << "jpg" << 0u << 1u;
    // The first available offset is 24 + 58 = 82, right behind the only entry and so the end of
    // the file. A wrong value here would itself be reported as damage.
    QTest::newRow("21") << cache(21, le32(24) + le32(24 + 58) + le32(1), entry21) << 21u << "" << 0u << 1u;
    // One layout serves these five versions. The 0 in the last column stands for a header without
    // an entry count.
    for (const quint32 version : {26u, 28u, 30u, 31u, 32u})
        QTest::newRow(qPrintable(QString::number(version)))
            << cache(version, le32(0) + le32(24) + le32(24 + 66), entry30) << version << "" << 0x30u << 0u;
}

void TestExplorerCache::readsEachEntryLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, version);
    QFETCH(QString, extension);
    QFETCH(quint32, width);
    QFETCH(quint32, count);
    const ExplorerCacheFile cache = parseExplorerCache(bytes);
    QVERIFY2(cache.damage.empty(), qPrintable(damageText(cache.damage)));
    QCOMPARE(cache.version, version);
    QCOMPARE(cache.cacheType, 3u);
    QCOMPARE(cache.firstEntryOffset, 24u);
    // Reads a missing count as 0, which is what the rows of the later formats expect.
    QCOMPARE(cache.entryCount.value_or(0), count);
    QCOMPARE(cache.entries.size(), std::size_t(1));
    const ExplorerCacheEntry& entry = cache.entries.front();
    QCOMPARE(entry.offset, qsizetype(24));
    QCOMPARE(hex16(entry.hash), QStringLiteral("1122334455667788"));
    QCOMPARE(entry.extension, extension);
    QCOMPARE(entry.idString, QStringLiteral("ab"));
    // Two bytes of padding lie between id string and data; if they were not stepped over, the data
    // would start with zeros.
    QCOMPARE(entry.dataIn(bytes).toByteArray(), QByteArray("BM\x01\x02"));
    QCOMPARE(entry.format, CachePictureFormat::Bmp);
    QCOMPARE(entry.width, width);
    // A width of 0 marks the rows of formats 20 and 21, which store no picture size, so their
    // height must be 0 as well.
    QCOMPARE(entry.height, width ? 0x20u : 0u);
    // The stored checksums are zeros and do not match, yet the entry was listed and no damage
    // recorded: a mismatch is only flagged.
    QVERIFY(!entry.headerChecksumOk);
    QVERIFY(!entry.dataChecksumOk);
}

void TestExplorerCache::writtenCachesReadBack_data()
{
    QTest::addColumn<int>("version");
    // These cover the three entry layouts: 20 with an extension, 21 with neither extra, and 26 and
    // later with width and height.
    for (const int version : {20, 21, 26, 30, 31, 32})
        QTest::newRow(qPrintable(QString::number(version))) << version;
}

void TestExplorerCache::writtenCachesReadBack()
{
    QFETCH(int, version);
    const Written written = writeFixture(m_dir, version);
    const QJsonObject& want = written.description;
    const ExplorerCacheFile cache = parseExplorerCache(written.bytes);
    QVERIFY2(cache.damage.empty(), qPrintable(damageText(cache.damage)));
    QCOMPARE(qint64(cache.firstAvailableOffset), want[QLatin1String("available")].toInteger());
    // Only formats 20 and 21 have an entry count in the header. For later ones the value must be
    // absent, not 0.
    QCOMPARE(cache.entryCount.has_value(), version <= 21);
    const QJsonArray entries = want[QLatin1String("entries")].toArray();
    QCOMPARE(qsizetype(cache.entries.size()), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject e = entries[i].toObject();
        const ExplorerCacheEntry& got = cache.entries[i];
        QCOMPARE(qint64(got.offset), e[QLatin1String("offset")].toInteger());
        QCOMPARE(qint64(got.entrySize), e[QLatin1String("size")].toInteger());
        QCOMPARE(hex16(got.hash), e[QLatin1String("hash")].toString());
        QCOMPARE(got.idString, e[QLatin1String("id")].toString());
        QCOMPARE(got.extension, e[QLatin1String("extension")].toString());
        // Counted from the start of the file, not of the entry; the checksum test uses it directly
        // as an index into the bytes.
        QCOMPARE(qint64(got.dataOffset), e[QLatin1String("data_offset")].toInteger());
        QCOMPARE(qint64(got.dataSize), e[QLatin1String("data_size")].toInteger());
        QCOMPARE(qint64(got.width), e[QLatin1String("width")].toInteger());
        QCOMPARE(qint64(got.height), e[QLatin1String("height")].toInteger());
        QCOMPARE(cachePictureFormatName(got.format), e[QLatin1String("format")].toString());
        // Both checksums must hold in an untouched file. The test that changes single bytes rests
        // on this, or its failed flags would prove nothing.
        QVERIFY(got.headerChecksumOk);
        QVERIFY(got.dataChecksumOk);
    }
}

void TestExplorerCache::damagedCachesListWhatIsLeft_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<Damage>("damage");
    // Positions in the written list of four entries. {0, 2, 3} means that only the second entry is
    // lost and the walk finds its way back at the third.
    QTest::addColumn<QList<int>>("listed"); // the written entries still listed
    QTest::addColumn<QString>("what");      // words of the damage record at the broken entry
    // One version for each entry layout, because the damaged fields lie at different offsets in
    // them.
    for (const int version : {20, 21, 32}) {
        const QString v = QString::number(version) + QLatin1Char(' ');
        // Nothing can follow a cut, so the third entry is lost together with the fourth.
        QTest::newRow(qPrintable(v + QStringLiteral("cut file")))
            << version << Damage::CutFile << QList<int>{0, 1} << "runs past the end of the entries";
        QTest::newRow(qPrintable(v + QStringLiteral("size past the end")))
            << version << Damage::SizePastEnd << QList<int>{0, 2, 3} << "runs past the end of the entries";
        QTest::newRow(qPrintable(v + QStringLiteral("zero size")))
            << version << Damage::ZeroSize << QList<int>{0, 2, 3} << "entry size 0 is smaller than its";
        // The size is the largest 32-bit value, so adding it to the entry's offset must not wrap
        // round to a small number that seems to fit.
        QTest::newRow(qPrintable(v + QStringLiteral("huge size")))
            << version << Damage::HugeSize << QList<int>{0, 2, 3} << "entry size 4294967295 runs past";
        // All four entries survive, because the foreign bytes lie between them and not in one.
        QTest::newRow(qPrintable(v + QStringLiteral("garbage between entries")))
            << version << Damage::GarbageBetween << QList<int>{0, 1, 2, 3} << "no \"CMMM\" entry signature";
        QTest::newRow(qPrintable(v + QStringLiteral("id string past the entry")))
            << version << Damage::IdPastEntry << QList<int>{0, 2, 3} << "run past the";
        QTest::newRow(qPrintable(v + QStringLiteral("data past the entry")))
            << version << Damage::DataPastEntry << QList<int>{0, 2, 3} << "run past the";
        // The second entry's id string has 15 characters, 30 bytes in UTF-16, and one byte less
        // gives the 29 in the message.
        QTest::newRow(qPrintable(v + QStringLiteral("odd id size")))
            << version << Damage::OddIdSize << QList<int>{0, 2, 3} << "id string size 29 is odd";
        // A useless start offset costs no entries: the walk must still find all four.
        QTest::newRow(qPrintable(v + QStringLiteral("first entry outside")))
            << version << Damage::FirstEntryOutside << QList<int>{0, 1, 2, 3} << "first entry offset";
    }
}

// Each damage is made at a field of the written file; the walk must list the entries around it,
// at their own offsets, and record where it broke, what, and how far it skipped.
void TestExplorerCache::damagedCachesListWhatIsLeft()
{
    QFETCH(int, version);
    QFETCH(Damage, damage);
    QFETCH(QList<int>, listed);
    QFETCH(QString, what);
    const Written written = writeFixture(m_dir, version);
    const QJsonArray entries = written.description[QLatin1String("entries")].toArray();
    // Reads from the writer's description, so the offsets are those of the file before it is
    // damaged.
    auto at = [&](int i, const char* field) {
        return entries[i].toObject()[QLatin1String(field)].toInteger();
    };
    const qsizetype second = at(1, "offset");
    const qsizetype third = at(2, "offset");
    // Signature, entry size and hash take 4 + 4 + 8 = 16 bytes; format 20 puts its 8-byte
    // extension in front of the sizes, which makes 24.
    const qsizetype idSizeField = second + (version == 20 ? 24 : 16); // then padding and data sizes
    // The formats order their last three header fields differently. Up to 21 the first entry
    // offset is at 12 and the first available at 16; later a zero field comes first and moves them
    // to 16 and 20.
    const qsizetype availableField = version <= 21 ? 16 : 20;
    const qsizetype firstField = version <= 21 ? 12 : 16;

    QByteArray bytes = written.bytes;
    // The defaults fit the cases that spoil one field of the second entry: the break is at its
    // start, and the walk skips exactly to the third.
    qsizetype damagedAt = second;
    qsizetype skipped = third - second;
    qsizetype shift = 0; // of the entries after the damage
    switch (damage) {
    case Damage::CutFile:
        // Leaves 100 bytes of the third entry, which are then the stretch skipped. The entry must
        // be longer than that for the cut to fall inside it.
        bytes.truncate(third + 100);
        damagedAt = third;
        skipped = 100;
        break;
    case Damage::SizePastEnd:
        // The size of the whole file is sure to be too much for an entry that does not start at 0.
        putLe32(bytes, second + 4, quint32(bytes.size()));
        break;
    case Damage::ZeroSize:
        putLe32(bytes, second + 4, 0);
        break;
    case Damage::HugeSize:
        putLe32(bytes, second + 4, 0xFFFFFFFF);
        break;
    case Damage::GarbageBetween:
        // The text is 37 bytes long and begins with "CMM", a near miss that must not count as a
        // signature.
        bytes.insert(second, QByteArray("CMM garbage, with no signature at all"));
        // The first available offset has to move with the entries. Left as it was, it would point
        // short of their new end and no longer match the file.
        putLe32(bytes, availableField, quint32(written.description[QLatin1String("available")].toInt() + 37));
        skipped = 37;
        shift = 37;
        break;
    case Damage::IdPastEntry:
        // An id string as long as the whole entry cannot fit, since the fixed part takes up some
        // of that room.
        putLe32(bytes, idSizeField, quint32(at(1, "size")));
        break;
    case Damage::DataPastEntry:
        // The data size is the third of the three size fields, so it lies 8 bytes after the id
        // size.
        putLe32(bytes, idSizeField + 8, 0x7FFFFFF0);
        break;
    case Damage::OddIdSize:
        putLe32(bytes, idSizeField,
                quint32(2 * entries[1].toObject()[QLatin1String("id")].toString().size() - 1));
        break;
    case Damage::FirstEntryOutside:
        // The damage is in the file header, so it is recorded at that field, and no entry bytes
        // count as skipped.
        putLe32(bytes, firstField, 0x7FFFFFFF);
        damagedAt = firstField;
        skipped = 0;
        break;
    }

    const ExplorerCacheFile cache = parseExplorerCache(bytes);
    const QString damageSeen = damageText(cache.damage);
    QList<int> seen;
    for (const ExplorerCacheEntry& entry : cache.entries) {
        for (int i = 0; i < entries.size(); ++i) {
            // Bytes put in before the second entry leave the first where it was and move the
            // others, so the shift starts at index 1.
            const qsizetype offset = at(i, "offset") + (i >= 1 ? shift : 0);
            // Offset and hash must both match, so that an entry read from the wrong place is not
            // taken for a written one.
            if (entry.offset == offset &&
                hex16(entry.hash) == entries[i].toObject()[QLatin1String("hash")].toString())
                seen << i;
        }
    }
    QCOMPARE(seen, listed);
    // An entry that matches none of the written ones adds nothing to seen, so only this count
    // would show it.
    QCOMPARE(qsizetype(cache.entries.size()), listed.size());
    // The record is found by its offset and not taken as the first, because a cut file has two
    // records.
    const auto record = std::find_if(cache.damage.begin(), cache.damage.end(),
                                     [&](const ExplorerCacheDamage& d) { return d.offset == damagedAt; });
    QVERIFY2(record != cache.damage.end(), qPrintable(damageSeen));
    QVERIFY2(record->what.contains(what), qPrintable(damageSeen));
    QCOMPARE(record->skippedBytes, skipped);
    // A cut file also breaks the header's first available offset; nothing else is damage.
    QCOMPARE(cache.damage.size(), std::size_t(damage == Damage::CutFile ? 2 : 1));
}

// A changed data byte and a changed stored header checksum fail their checks; the entries stay.
void TestExplorerCache::checksumsFlagButNeverDrop()
{
    for (const int version : {20, 21, 32}) {
        const Written written = writeFixture(m_dir, version);
        const QJsonArray entries = written.description[QLatin1String("entries")].toArray();
        QByteArray bytes = written.bytes;
        // The JPEG (entry 1) is past 1024 bytes: change a byte that only its sampled part covers.
        const qsizetype sampled =
            entries[1].toObject()[QLatin1String("data_offset")].toInteger() + 1024 + 400;
        // Flipping one bit is sure to change the byte, whatever it was, and moves nothing else in
        // the file.
        bytes[sampled] = char(bytes[sampled] ^ 0x40);
        // Entry 3's header checksum, the last 8 bytes of its 48- or 56-byte fixed part.
        const qsizetype checksum =
            entries[3].toObject()[QLatin1String("offset")].toInteger() + (version == 21 ? 40 : 48);
        // The header checksum starts at 48 - 8 = 40 in format 21 and at 56 - 8 = 48 in the other
        // two.
        bytes[checksum] = char(bytes[checksum] ^ 0x01);

        const ExplorerCacheFile cache = parseExplorerCache(bytes);
        // A checksum that does not match is shown by the entry's flags alone and must not become a
        // damage record.
        QVERIFY(cache.damage.empty());
        QCOMPARE(cache.entries.size(), std::size_t(4));
        QCOMPARE(cache.entries[1].dataChecksumOk, false);
        // The changed picture byte lies outside the fixed part, and the stored data checksum stays
        // as it was, so the header still passes. Each change must trip its own flag and no other.
        QCOMPARE(cache.entries[1].headerChecksumOk, true);
        QCOMPARE(cache.entries[3].headerChecksumOk, false);
        QCOMPARE(cache.entries[3].dataChecksumOk, true);
        QVERIFY(cache.entries[0].dataChecksumOk && cache.entries[2].dataChecksumOk);
    }
}

// Signatures back to back, each entry too big: the walk steps 4 bytes at a time and reports the
// whole stretch once.
void TestExplorerCache::brokenRunIsOneRecord()
{
    // Each signature is followed by another one, which is read as the entry size: 43 4D 4D 4D is
    // 1296911683, far more than the 400000 bytes here.
    const QByteArray entries = QByteArray("CMMM").repeated(100000);
    // The header itself is sound: entries start at 24 and end at 24 + 400000 = 400024, the end of
    // the file. The one record must therefore come from the entries.
    const QByteArray bytes = QByteArray("CMMM") + le32(32) + le32(1) + le32(0) + le32(24) +
                             le32(quint32(24 + entries.size())) + entries;
    const ExplorerCacheFile cache = parseExplorerCache(bytes);
    QVERIFY(cache.entries.empty());
    QCOMPARE(cache.damage.size(), std::size_t(1));
    QCOMPARE(cache.damage.front().offset, qsizetype(24));
    // The record has to grow over the whole run. One record per step would mean up to 100000 of
    // them for this input.
    QCOMPARE(cache.damage.front().skippedBytes, entries.size());
    QVERIFY2(cache.damage.front().what.contains(QLatin1String("runs past the end")),
             qPrintable(cache.damage.front().what));
}

void TestExplorerCache::rejectsWhatIsNoCache_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QByteArray() << "no \"CMMM\" signature";
    // The compound file signature filled up to 512 bytes, so the input is long enough and must be
    // refused for its signature.
    QTest::newRow("compound file") << QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0')
                                   << "no \"CMMM\" signature";
    QTest::newRow("index") << QByteArray("IMMM") + le32(21) + QByteArray(16, '\0') << "no \"CMMM\" signature";
    // The signature and version are good, but 12 of the 24 header bytes are missing.
    QTest::newRow("header cut") << QByteArray("CMMM") + le32(32) + le32(1) << "header cut: 12 bytes";
    // These are 24 bytes, a full header, so the version is what gets refused and not the length.
    // 25 lies between the known 21 and 26.
    QTest::newRow("unknown version") << QByteArray("CMMM") + le32(25) + QByteArray(16, '\0')
                                     << "format version 25 is not one";
}

void TestExplorerCache::rejectsWhatIsNoCache()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    try {
        // The result is not needed. The call has to throw, and the next line is reached only when
        // it did not.
        parseExplorerCache(bytes);
        QFAIL("bytes that are no cache were read as one");
    } catch (const FormatError& e) {
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
    }
}

void TestExplorerCache::writtenIndexesReadBack_data()
{
    QTest::addColumn<int>("version");
    for (const int version : {20, 21, 30, 31, 32})
        QTest::newRow(qPrintable(QString::number(version))) << version;
}

void TestExplorerCache::writtenIndexesReadBack()
{
    QFETCH(int, version);
    // The same writer makes the index when given this option, and describes it in the same way.
    const Written written = writeFixture(m_dir, version, {QStringLiteral("--index")});
    const QJsonObject& want = written.description;
    QVERIFY(looksLikeExplorerCacheIndex(written.bytes));
    const ExplorerCacheIndex index = parseExplorerCacheIndex(written.bytes);
    QVERIFY2(index.damage.empty(), qPrintable(damageText(index.damage)));
    QCOMPARE(qint64(index.signatureOffset), want[QLatin1String("signature_offset")].toInteger());
    QCOMPARE(qint64(index.usedEntries), want[QLatin1String("used")].toInteger());
    QCOMPARE(qint64(index.totalEntries), want[QLatin1String("total")].toInteger());
    QCOMPARE(qint64(index.entriesOffset), want[QLatin1String("entries_offset")].toInteger());
    const QJsonArray entries = want[QLatin1String("entries")].toArray();
    QCOMPARE(qsizetype(index.entries.size()), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject e = entries[i].toObject();
        const ExplorerCacheIndexEntry& got = index.entries[i];
        QCOMPARE(qint64(got.offset), e[QLatin1String("offset")].toInteger());
        QCOMPARE(hex16(got.hash), e[QLatin1String("hash")].toString());
        // A 64-bit value, held as hex text in the description just like the hash.
        QCOMPARE(hex16(got.lastModified), e[QLatin1String("last_modified")].toString());
        QCOMPARE(qint64(got.flags), e[QLatin1String("flags")].toInteger());
        const QJsonArray buckets = e[QLatin1String("buckets")].toArray();
        // The entry's own list of offsets and the index's list of buckets must both have the
        // written length before the loop indexes the first by bucket.
        QCOMPARE(got.bucketOffsets.size(), buckets.size());
        QCOMPARE(index.buckets.size(), buckets.size());
        for (qsizetype b = 0; b < buckets.size(); ++b) {
            QCOMPARE(qint64(got.bucketOffsets[b]), buckets[b].toInteger());
            // The writer puts the thumbnail in the first and last buckets only.
            QCOMPARE(got.inBucket(b), b == 0 || b == buckets.size() - 1);
        }
    }
}

void TestExplorerCache::damagedIndexes_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("cutTo");        // bytes kept, or 0 for none cut
    QTest::addColumn<quint32>("total");    // total entries written over the header's, or 0
    // A value of -1 marks the rows where the header is refused with an error, so that there is no
    // listing at all.
    QTest::addColumn<int>("listed");       // used entries still read
    QTest::addColumn<QString>("expected"); // words of the damage record, or of the error
    // Written indexes: 3 used entries in slots 1, 4 and 6 of 8.
    QTest::newRow("20 table cut in slot 5")
        << 20 << 24 + 5 * 40 + 10 << 0u << 2 << "reading the 5 whole entries";
    // The table starts at 144 with 72 bytes per slot. Slots 0 and 1 are whole, slot 2 lacks one
    // byte, and only slot 1 of the whole ones is in use, which leaves one entry. In the row above,
    // slots 0 to 4 are whole and 1 and 4 are in use, which gives two.
    QTest::newRow("32 table cut in slot 2")
        << 32 << 144 + 2 * 72 + 71 << 0u << 1 << "reading the 2 whole entries";
    // Only the header's total is wrong. The file still holds its 8 slots, so all 3 used entries
    // must be read, and the size of the table must not be believed.
    QTest::newRow("21 total past the file")
        << 21 << 0 << 0xFFFFFFFFu << 3 << "entry table of 4294967295 entries";
    QTest::newRow("31 header cut") << 31 << 20 << 0u << -1 << "header cut: 20 bytes";
    QTest::newRow("unknown version") << 33 << 0 << 0u << -1 << "format version 33 is not one";
}

void TestExplorerCache::damagedIndexes()
{
    QFETCH(int, version);
    QFETCH(int, cutTo);
    QFETCH(quint32, total);
    QFETCH(int, listed);
    QFETCH(QString, expected);
    // Version 33 is not one to ask the writer for, so a file of format 32 is written and its
    // version number changed below.
    QByteArray bytes = writeFixture(m_dir, version == 33 ? 32 : version, {QStringLiteral("--index")}).bytes;
    // Later formats have 4 bytes in front of the signature, so header fields are counted from the
    // signature here.
    const qsizetype base = version <= 21 ? 0 : 4;
    if (version == 33)
        putLe32(bytes, base + 4, 33);
    // The total lies at 16 in formats 20 and 21; in later ones it is at 20 from the signature,
    // which is 24 in the file.
    if (total)
        putLe32(bytes, base + (version <= 21 ? 16 : 20), total);
    // The cut comes last, because the changes above write into the bytes and need them at full
    // length.
    if (cutTo)
        bytes.truncate(cutTo);
    try {
        const ExplorerCacheIndex index = parseExplorerCacheIndex(bytes);
        // A row with -1 must not get here, since parsing should have thrown.
        QVERIFY2(listed >= 0, "a broken index header was accepted");
        QCOMPARE(int(index.entries.size()), listed);
        // However much of the table is missing, it must be reported as one record.
        QCOMPARE(index.damage.size(), std::size_t(1));
        QVERIFY2(index.damage.front().what.contains(expected), qPrintable(damageText(index.damage)));
    } catch (const FormatError& e) {
        // An error is right only for the rows marked -1. Where part of the table can be read,
        // throwing would lose entries that are still good.
        QVERIFY2(listed < 0, qPrintable(e.message()));
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
    }
}

// Everything here works on bytes and text and decodes no pictures, so a core application without a
// GUI is enough.
QTEST_GUILESS_MAIN(TestExplorerCache)
#include "TestExplorerCache.moc"
