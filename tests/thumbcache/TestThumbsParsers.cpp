// The thumbs.db parsers fed bytes made here: the Catalog stream (header, entries, names, entries
// cut by the stream's end) and the table-less JPEGs of Windows 2000 thumbnails. Whole caches are
// read in TestAxThumbsDB and TestCacheKinds.
#include "AppError.h"
#include "Catalog.h"
#include "Type1Jpeg.h"

#include <QTest>
#include <QtEndian>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray units(std::u16string_view text)
{
    QByteArray bytes;
    for (const char16_t unit : text)
        bytes += char(unit & 0xFF) + QByteArray(1, char(unit >> 8));
    return bytes;
}

// Catalog header: u16 header length 16, u16 version 7, u32 entry count, u32 width, u32 height.
QByteArray catalogHeader(quint32 count, quint32 width = 96, quint32 height = 96)
{
    return u32(0x00070010) + u32(count) + u32(width) + u32(height);
}

// A Catalog entry: u32 entry length, u32 stream number, u64 FILETIME (low, high), the name in
// UTF-16 with a zero unit, then one more zero unit.
QByteArray catalogEntry(quint32 index, std::u16string_view name, quint32 low = 0x11111111,
                        quint32 high = 0x01C2)
{
    const QByteArray nameBytes = units(name) + QByteArray(4, '\0');
    return u32(quint32(16 + nameBytes.size())) + u32(index) + u32(low) + u32(high) + nameBytes;
}

QStringList namesOf(const Catalog& catalog)
{
    QStringList names;
    for (const CatalogEntry& entry : catalog.entries)
        names << entry.name;
    return names;
}

QList<quint32> indicesOf(const Catalog& catalog)
{
    QList<quint32> indices;
    for (const CatalogEntry& entry : catalog.entries)
        indices << entry.index;
    return indices;
}

// After the 12-byte stream header: u32 1, u32 JPEG length, u32 width, u32 height, the JPEG.
QByteArray type1(quint32 length, const QByteArray& jpeg)
{
    return u32(1) + u32(length) + u32(96) + u32(72) + jpeg;
}

// A JPEG without tables, as these thumbnails store it: SOI, a frame header, scan bytes, EOI.
const QByteArray TablelessJpeg = QByteArray::fromHex("ffd8"
                                                     "ffc0000b08000800080152000000"
                                                     "0102030405"
                                                     "ffd9");

// What libjpeg's cjpeg -quality 75 -baseline writes: its two quantisation tables and the four
// standard Huffman tables, one segment each.
const QStringList LibjpegQuality75Tables = {
    QStringLiteral(
        "ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c"
        "1c2837292c30313434341f27393d38323c2e333432"),
    QStringLiteral(
        "ffdb0043010909090c0b0c180d0d1832211c213232323232323232323232323232323232323232323232323232323232"
        "323232323232323232323232323232323232323232"),
    QStringLiteral("ffc4001f0000010501010101010100000000000000000102030405060708090a0b"),
    QStringLiteral(
        "ffc400b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1"
        "c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a6364"
        "65666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9"
        "bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"),
    QStringLiteral("ffc4001f0100030101010101010101010000000000000102030405060708090a0b"),
    QStringLiteral(
        "ffc400b51100020102040403040705040400010277000102031104052131061241510761711322328108144291a1b1c1"
        "09233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a63"
        "6465666768696a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7"
        "b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"),
};

} // namespace

class TestThumbsParsers : public QObject
{
    Q_OBJECT

private slots:
    void readsCatalogHeader()
    {
        const Catalog catalog = parseCatalog(catalogHeader(0, 0x60, quint32(-1)));
        QCOMPARE(catalog.header.signature, 0x00070010u);
        QCOMPARE(catalog.header.itemCount, 0u);
        QCOMPARE(catalog.header.width, 0x60);
        QCOMPARE(catalog.header.height, -1);
        QVERIFY(catalog.entries.empty());
        QVERIFY(!catalog.endedEarly);

        const Catalog dated =
            parseCatalog(catalogHeader(1) + catalogEntry(7, u"a.jpg", 0xA1B2C3D4, 0x01D5E6F7));
        QCOMPARE(dated.entries.size(), 1u);
        QCOMPARE(dated.entries[0].firstDummy, 30u); // 16 + "a.jpg" + two zero units
        QCOMPARE(dated.entries[0].fileDate, 0xA1B2C3D4u);
        QCOMPARE(dated.entries[0].thumbDate, 0x01D5E6F7u);
    }

    void readsCatalogEntries_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("count"); // as the header announces it
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<quint32>>("indices");
        QTest::addColumn<bool>("endedEarly");

        const QByteArray two = catalogEntry(1, u"a.jpg") + catalogEntry(2, u"Bild 2.png");
        QTest::newRow("two entries") << catalogHeader(2) + two << 2u
                                     << QStringList{u"a.jpg"_s, u"Bild 2.png"_s} << QList<quint32>{1, 2}
                                     << false;
        QTest::newRow("no entries") << catalogHeader(0) << 0u << QStringList{} << QList<quint32>{} << false;
        QTest::newRow("empty stream") << QByteArray() << 0u << QStringList{} << QList<quint32>{} << false;
        // Fields of a short header read as zeros, as a short read into zeroed fields would.
        QTest::newRow("header cut inside the count")
            << catalogHeader(0x0302).left(6) << 0x0302u << QStringList{} << QList<quint32>{} << true;
        QTest::newRow("entries past the count ignored")
            << catalogHeader(1) + two << 1u << QStringList{u"a.jpg"_s} << QList<quint32>{1} << false;
        // Windows' entry length is not relied on: the name's terminator ends the entry.
        QTest::newRow("entry length field wrong")
            << catalogHeader(2) + QByteArray(two).replace(0, 4, u32(999)) << 2u
            << QStringList{u"a.jpg"_s, u"Bild 2.png"_s} << QList<quint32>{1, 2} << false;
        QTest::newRow("empty name") << catalogHeader(2) + catalogEntry(5, u"") + catalogEntry(6, u"b") << 2u
                                    << QStringList{u""_s, u"b"_s} << QList<quint32>{5, 6} << false;
        // The terminator is a whole zero unit: a unit with a zero low byte (U+0100) or zeros
        // across two units (U+0041 U+4200) are part of the name.
        QTest::newRow("unit with a zero byte")
            << catalogHeader(1) + catalogEntry(3, u"\u0100A\u4200") << 1u
            << QStringList{QString::fromUtf16(u"\u0100A\u4200")} << QList<quint32>{3} << false;
        QTest::newRow("name up to the last byte, no terminator")
            << catalogHeader(2) + catalogEntry(1, u"a.jpg") + catalogEntry(2, u"b.jpg").chopped(4) << 2u
            << QStringList{u"a.jpg"_s} << QList<quint32>{1} << true;
        QTest::newRow("name of an odd byte count, no terminator")
            << catalogHeader(2) + catalogEntry(1, u"a.jpg") + catalogEntry(2, u"b.jpg").chopped(5) << 2u
            << QStringList{u"a.jpg"_s} << QList<quint32>{1} << true;
        QTest::newRow("terminator without the unit after it")
            << catalogHeader(2) + catalogEntry(1, u"a.jpg") + catalogEntry(2, u"b.jpg").chopped(1) << 2u
            << QStringList{u"a.jpg"_s} << QList<quint32>{1} << true;
        QTest::newRow("entry cut inside its fixed fields")
            << catalogHeader(2) + catalogEntry(1, u"a.jpg") + catalogEntry(2, u"b.jpg").left(15) << 2u
            << QStringList{u"a.jpg"_s} << QList<quint32>{1} << true;
        QTest::newRow("count far past the bytes")
            << catalogHeader(0xFFFFFFFF) + catalogEntry(1, u"a.jpg") << 0xFFFFFFFFu << QStringList{u"a.jpg"_s}
            << QList<quint32>{1} << true;
    }
    void readsCatalogEntries()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, count);
        QFETCH(QStringList, names);
        QFETCH(QList<quint32>, indices);
        QFETCH(bool, endedEarly);
        const Catalog catalog = parseCatalog(bytes);
        QCOMPARE(catalog.header.itemCount, count);
        QCOMPARE(namesOf(catalog), names);
        QCOMPARE(indicesOf(catalog), indices);
        QCOMPARE(catalog.endedEarly, endedEarly);
    }

    // A large Catalog is laid out a piece at a time (64 KB): entries, names and terminators that
    // straddle where one piece ends, a name longer than a piece, a Catalog cut or shrinking at
    // a piece's end, and the bytes past the announced entries must come out as from one read.
    void laysOutLargeCatalogsInPieces_data()
    {
        QTest::addColumn<int>("entryCount");
        QTest::addColumn<int>("longName");    // the entry whose name is longer than a piece; -1 none
        QTest::addColumn<int>("announced");   // entries the header announces
        QTest::addColumn<qsizetype>("cut");   // the stream's length; -1 all of it
        QTest::addColumn<qsizetype>("stops"); // where reads stop giving bytes; -1 never
        QTest::newRow("thousands of entries") << 6000 << -1 << 6000 << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("a name longer than a piece") << 3000 << 1700 << 3000 << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("cut where a piece ends") << 6000 << -1 << 6000 << qsizetype(65536) << qsizetype(-1);
        QTest::newRow("cut inside the long name")
            << 3000 << 1700 << 3000 << qsizetype(100000) << qsizetype(-1);
        QTest::newRow("entries past the count") << 6000 << -1 << 4000 << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("shrinks while read") << 6000 << -1 << 6000 << qsizetype(-1) << qsizetype(131072 + 7);
    }
    void laysOutLargeCatalogsInPieces()
    {
        QFETCH(int, entryCount);
        QFETCH(int, longName);
        QFETCH(int, announced);
        QFETCH(qsizetype, cut);
        QFETCH(qsizetype, stops);
        QByteArray bytes = catalogHeader(quint32(announced));
        QStringList names;
        std::vector<qsizetype> ends; // where each entry ends, the unit after its terminator included
        for (int i = 0; i < entryCount; ++i) {
            // Names of 0 to 40 units: entries of 20 to 100 bytes, which fall across piece ends
            // at every offset in turn.
            QString name =
                i == longName ? QString(40000, u'n') : QStringLiteral("p%1").arg(i).repeated(i % 7);
            bytes += catalogEntry(quint32(i + 1), name.toStdU16String());
            names << name;
            ends.push_back(bytes.size());
        }
        if (cut >= 0)
            bytes.truncate(cut);
        const qsizetype available = stops >= 0 ? stops : bytes.size();
        QStringList expected;
        for (int i = 0; i < announced && ends[std::size_t(i)] <= available; ++i)
            expected << names[i];
        const bool endedEarly = expected.size() < announced;

        const CatalogRead read = [&](qsizetype offset, char* into, qsizetype count) {
            const qsizetype given = std::clamp<qsizetype>(available - offset, 0, count);
            std::copy_n(bytes.constData() + offset, given, into);
            return given;
        };
        QByteArray past;
        const CatalogLayout layout = layOutCatalog(bytes.size(), read, &past);
        QStringList got;
        for (std::size_t i = 0; i < layout.size(); ++i)
            got << catalogEntryAt(bytes, layout, i).name;
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got, expected);
        QCOMPARE(layout.endedEarly, endedEarly);
        QCOMPARE(layout.numbers.size(), layout.size());
        QCOMPARE(layout.numbers.back(), quint32(expected.size()));
        const QByteArray expectedPast =
            endedEarly ? QByteArray() : bytes.first(16) + bytes.sliced(ends[std::size_t(announced) - 1]);
        QCOMPARE(past, expectedPast);
    }

    // Places in the Catalog are 32-bit: a larger one is refused, not laid out with offsets that
    // wrapped round to its start.
    void refusesCatalogsOfFourGigabytes()
    {
        const QByteArray bytes = catalogHeader(1) + catalogEntry(1, u"a.jpg");
        const CatalogRead read = [&](qsizetype offset, char* into, qsizetype count) {
            // The same bytes over and over, as a Catalog of that size would seem to a parse that
            // went on.
            for (qsizetype i = 0; i < count; ++i)
                into[i] = bytes.at((offset + i) % bytes.size());
            return count;
        };
        QVERIFY_THROWS_EXCEPTION(EStreamError, layOutCatalog(qsizetype(1) << 32, read));
        QCOMPARE(layOutCatalog((qsizetype(1) << 32) - 1, read).size(), std::size_t(1));
    }

    void recognisesType1Thumbnails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("type1");
        const QByteArray sound = type1(quint32(TablelessJpeg.size()), TablelessJpeg);
        QTest::newRow("sound") << sound << true;
        QTest::newRow("header and start of image only") << sound.left(18) << true;
        QTest::newRow("cut inside the start of image") << sound.left(17) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("first word 2") << QByteArray(sound).replace(0, 4, u32(2)) << false;
        QTest::newRow("first word 0x101") << QByteArray(sound).replace(0, 4, u32(0x101)) << false;
        QTest::newRow("end of image where the start should be")
            << QByteArray(sound).replace(16, 2, QByteArray::fromHex("ffd9")) << false;
        QTest::newRow("start of image bytes swapped")
            << QByteArray(sound).replace(16, 2, QByteArray::fromHex("d8ff")) << false;
        // A JPEG right after the 12-byte stream header, as later Windows stores it.
        QTest::newRow("plain JPEG") << TablelessJpeg + QByteArray(16, '\0') << false;
    }
    void recognisesType1Thumbnails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, type1);
        QCOMPARE(isType1Thumbnail(bytes), type1);
        if (!type1)
            QCOMPARE(rebuildType1Jpeg(bytes), QByteArray());
    }

    // The tables go in right after the start of image; the stored JPEG follows unchanged, as
    // far as the length word and the stream's end allow.
    void rebuildsType1Jpegs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("kept"); // the stored JPEG as the rebuild holds it, SOI included
        const qsizetype size = TablelessJpeg.size();
        QTest::newRow("length covers the JPEG") << type1(quint32(size), TablelessJpeg) << TablelessJpeg;
        QTest::newRow("bytes past the length dropped")
            << type1(quint32(size), TablelessJpeg + "trail") << TablelessJpeg;
        QTest::newRow("length short of the JPEG")
            << type1(quint32(size - 2), TablelessJpeg) << TablelessJpeg.chopped(2);
        QTest::newRow("length past the stream's end") << type1(0xFFFFFFFF, TablelessJpeg) << TablelessJpeg;
        QTest::newRow("length 2: start of image only") << type1(2, TablelessJpeg) << TablelessJpeg.left(2);
        // No JPEG bytes at all, though the header's start-of-image check passed.
        QTest::newRow("length 0") << type1(0, TablelessJpeg) << QByteArray();
        QTest::newRow("length 1") << type1(1, TablelessJpeg) << QByteArray();
    }
    void rebuildsType1Jpegs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, kept);
        const QByteArray rebuilt = rebuildType1Jpeg(bytes);
        if (kept.isEmpty()) {
            QCOMPARE(rebuilt.toHex(), QByteArray());
            return;
        }
        constexpr qsizetype TablesSize = 2 * 69 + 2 * 33 + 2 * 183; // two DQT, two DC and two AC DHT segments
        QCOMPARE(rebuilt.size(), kept.size() + TablesSize);
        QCOMPARE(rebuilt.left(2).toHex(), QByteArray("ffd8"));
        QCOMPARE(rebuilt.mid(2 + TablesSize).toHex(), kept.mid(2).toHex());
        QStringList segments;
        for (qsizetype at = 2; at < 2 + TablesSize;) {
            const qsizetype length = 2 + qFromBigEndian<quint16>(rebuilt.constData() + at + 2);
            segments << QString::fromLatin1(rebuilt.mid(at, length).toHex());
            at += length;
        }
        QStringList expected = LibjpegQuality75Tables;
        segments.sort();
        expected.sort();
        QCOMPARE(segments, expected);
    }
};

QTEST_GUILESS_MAIN(TestThumbsParsers)
#include "TestThumbsParsers.moc"
