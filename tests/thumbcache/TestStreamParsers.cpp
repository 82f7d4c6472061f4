// The small parsers a thumbs.db is read with, on bytes and names written out by hand: stream
// names, the thumbnail stream header and what the picture after it is.
#include "StreamNames.h"
#include "ThumbnailStream.h"

#include <QTest>

namespace {

// Takes ints so that a byte above 127, such as 0xFF, can stand in a braced list next to character
// literals. The cast to char keeps the low eight bits.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

} // namespace

// Each test here is a pair: the slot ending in _data fills a table, and Qt Test then runs the slot
// of the same name once per row. The columns a slot fetches must match its table in name and type.
class TestStreamParsers : public QObject
{
    Q_OBJECT

private slots:
    void streamNames_data()
    {
        QTest::addColumn<QString>("name");
        // The label has to be one of the four strings that streamNames() builds from the sorter's
        // result.
        QTest::addColumn<QString>("sortedAs"); // catalog, numbered, win7 or other
        QTest::addColumn<qint64>("number");    // the numbered stream's number; -1 when none

        QTest::newRow("Catalog") << "Catalog"
                                 << "catalog" << qint64(-1);
        QTest::newRow("Catalog in any case") << "CATALOG"
                                             << "catalog" << qint64(-1);
        QTest::newRow("Catalog with more") << "Catalogs"
                                           << "other" << qint64(-1);
        QTest::newRow("one digit") << "7"
                                   << "numbered" << qint64(7);
        // The first character is the units digit: "21" reads as 1 * 10 + 2 = 12.
        QTest::newRow("digits least significant first") << "21"
                                                        << "numbered" << qint64(12);
        // Read backwards this is 01. The number 1 already has the name "1", so taking "10" as well
        // would give one number two names.
        QTest::newRow("a trailing zero would be a leading one") << "10"
                                                                << "other" << qint64(-1);
        QTest::newRow("zero names nothing") << "0"
                                            << "other" << qint64(-1);
        // Reversed, the digits are 4294967295, which is 2^32 - 1 and still fits a quint32.
        QTest::newRow("largest 32-bit number") << "5927694924"
                                               << "numbered" << qint64(4294967295);
        // Reversed, this is 4294967296, one more than a quint32 holds. The name still sorts as
        // numbered, but it yields no number, hence the -1.
        QTest::newRow("past 32 bits") << "6927694924"
                                      << "numbered" << qint64(-1);
        // The accepted form is a decimal size, one underscore and a hex id. The rows below break
        // one part of it at a time.
        QTest::newRow("Windows 7") << "256_5b4e59aedb73bad"
                                   << "win7" << qint64(-1);
        QTest::newRow("Windows 7, upper-case hex") << "96_5B4E59AEDB73BAD"
                                                   << "win7" << qint64(-1);
        QTest::newRow("no size") << "_5b4e"
                                 << "other" << qint64(-1);
        QTest::newRow("no id") << "256_"
                               << "other" << qint64(-1);
        QTest::newRow("id not hex") << "256_5g"
                                    << "other" << qint64(-1);
        QTest::newRow("size not decimal") << "2a6_5b"
                                          << "other" << qint64(-1);
        QTest::newRow("two underscores") << "256_5b_4e"
                                         << "other" << qint64(-1);
        QTest::newRow("another stream") << "\x05SummaryInformation"
                                        << "other" << qint64(-1);
    }
    void streamNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, sortedAs);
        QFETCH(qint64, number);

        // Only one name goes in per row, so whatever the result holds came from that name.
        const ThumbnailStreams found = sortStreams({name});
        // A number past 32 bits is counted in numberedTooLarge and not listed, so both places have
        // to be looked at to recognise a numbered name.
        const bool numbered = !found.numbered.empty() || found.numberedTooLarge > 0;
        const QString got = found.hasCatalog        ? QStringLiteral("catalog")
                            : numbered              ? QStringLiteral("numbered")
                            : !found.win7.isEmpty() ? QStringLiteral("win7")
                                                    : QStringLiteral("other");
        QCOMPARE(got, sortedAs);
        // The other kinds carry no number, so for them the sorting alone is checked.
        if (sortedAs == QLatin1String("numbered")) {
            const std::optional<quint32> read = numberOfStreamName(name);
            // The comparison is made in qint64, where -1 for "no number" cannot be confused with
            // 4294967295, the largest number a name can give.
            QCOMPARE(read ? qint64(*read) : qint64(-1), number);
            QCOMPARE(found.numbered.size(), read ? 1U : 0U);
            if (read) {
                QCOMPARE(found.numbered.front().number, *read);
                QCOMPARE(found.numbered.front().at, 0U);
            }
            // A numbered name is either listed or counted as too large, never both: sizes 1 and 0
            // for "21", 0 and 1 for "6927694924".
            QCOMPARE(found.numberedTooLarge, read ? 0 : 1);
            // A number and its stream name stand for each other.
            if (read)
                QCOMPARE(streamNameOf(*read), name);
        }
    }

    // The counterpart of the "0" row above: zero has no stream name in either direction.
    void streamNameOfZeroIsEmpty() { QVERIFY(streamNameOf(0).isEmpty()); }

    void streamHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("win7");
        // A qint64 leaves room for -1, which streamHeader() replaces by the number of bytes in the
        // row.
        QTest::addColumn<qint64>("streamSize"); // -1: the bytes are the whole stream
        QTest::addColumn<quint32>("word0");
        QTest::addColumn<quint32>("pictureSize");
        QTest::addColumn<int>("pictureStart");

        // 0c 00 00 00 | 01 00 00 00 | 04 00 00 00 | ff d8 ff d9
        const QByteArray catalogStream =
            bytesOf({12, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xD9});
        // The expected values are the first word, the third word and the offset where the picture
        // begins. The second word, 1 here, is not compared.
        QTest::newRow("Catalog layout: 12-byte header")
            << catalogStream << false << qint64(-1) << 12u << 4u << 12;
        // The same header in a Windows 7 stream: its first word, 12, is the header's length.
        QTest::newRow("Windows 7 layout, header length 12")
            << catalogStream << true << qint64(-1) << 12u << 4u << 12;
        // 18 00 00 00: 24 bytes of header, then the picture.
        QByteArray win7 = bytesOf({24, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
        // Twelve more zero bytes bring the header to 24, and the two picture bytes match the 2 in
        // the third word, 26 bytes in all.
        win7 += QByteArray(12, '\0') + bytesOf({0xFF, 0xD8});
        QTest::newRow("Windows 7 layout, header length 24") << win7 << true << qint64(-1) << 24u << 2u << 24;
        // 1c 00 00 00: some writers use 28 bytes.
        QByteArray win7Long = bytesOf({28, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
        // 12 + 16 = 28 bytes of header, then the two picture bytes.
        win7Long += QByteArray(16, '\0') + bytesOf({0xFF, 0xD8});
        QTest::newRow("Windows 7 layout, header length 28")
            << win7Long << true << qint64(-1) << 28u << 2u << 28;
        // A length below 12 or past the stream falls back to 24.
        QByteArray win7Odd = win7;
        // Only the lowest byte of the first word changes. The other three are zero, so the word
        // becomes 8, and the parser must still report it as 8 while starting the picture at 24.
        win7Odd[0] = char(8);
        QTest::newRow("Windows 7 layout, length too small")
            << win7Odd << true << qint64(-1) << 8u << 2u << 24;
        // 200 is above 127, so this row also fails if the byte is sign-extended on its way into
        // the word.
        win7Odd[0] = char(200);
        QTest::newRow("Windows 7 layout, length past the stream")
            << win7Odd << true << qint64(-1) << 200u << 2u << 24;
        // The length is checked against the size the stream claims (300), not the 26 bytes that
        // came: the header runs past them, and the picture is empty.
        QTest::newRow("Windows 7 layout, stream cut short after its header")
            << win7Odd << true << qint64(300) << 200u << 2u << 26;
        // Cut inside the header: the words hold the bytes there are, the rest 0, and the
        // picture is empty.
        QTest::newRow("cut inside the third word")
            << bytesOf({12, 0, 0, 0, 1, 0, 0, 0, 0x34, 0x12}) << false << qint64(-1) << 12u << 0x1234u << 10;
        QTest::newRow("empty stream") << QByteArray() << false << qint64(-1) << 0u << 0u << 0;
        // Little-endian words: 78 56 34 12.
        QTest::newRow("words are little-endian") << bytesOf({12, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12})
                                                 << false << qint64(-1) << 12u << 0x12345678u << 12;
    }
    void streamHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, win7);
        QFETCH(qint64, streamSize);
        QFETCH(quint32, word0);
        QFETCH(quint32, pictureSize);
        QFETCH(int, pictureStart);

        // The size is passed apart from the bytes, so a row can claim a longer stream than it
        // supplies. Without such a claim the two agree.
        const ThumbnailStreamHeader header = parseThumbnailStreamHeader(
            bytes, win7 ? ThumbnailStreamLayout::Win7 : ThumbnailStreamLayout::Catalog,
            streamSize < 0 ? bytes.size() : streamSize);
        QCOMPARE(header.word0, word0);
        QCOMPARE(header.pictureSize, pictureSize);
        QCOMPARE(header.pictureStart, pictureStart);
    }

    void storedPicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The kind is stored and compared as an int, so a mismatch is printed as the enumerator's
        // number.
        QTest::addColumn<int>("picture");

        QTest::newRow("JPEG") << bytesOf({0xFF, 0xD8, 0xFF, 0xE0}) << int(StoredPicture::Jpeg);
        // The eight signature bytes and one byte after them, so the signature need not be the
        // whole input.
        QTest::newRow("PNG") << bytesOf({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0})
                             << int(StoredPicture::Png);
        // Seven of the eight signature bytes are not enough, and the input falls through to the
        // JPEG default.
        QTest::newRow("PNG signature cut")
            << bytesOf({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}) << int(StoredPicture::Jpeg);
        // u32 1, u32 length, u32 width, u32 height, then a JPEG's start.
        QTest::newRow("Windows 2000")
            << bytesOf({1, 0, 0, 0, 4, 0, 0, 0, 96, 0, 0, 0, 72, 0, 0, 0, 0xFF, 0xD8})
            << int(StoredPicture::Type1);
        // The four words are the same as in the row before, but byte 16 is 00 instead of FF. The
        // leading 1 alone must not decide for Type1.
        QTest::newRow("Windows 2000 header without a JPEG")
            << bytesOf({1, 0, 0, 0, 4, 0, 0, 0, 96, 0, 0, 0, 72, 0, 0, 0, 0x00, 0xD8})
            << int(StoredPicture::Jpeg);
        QTest::newRow("anything else is taken for a JPEG to decode")
            << bytesOf({'G', 'I', 'F'}) << int(StoredPicture::Jpeg);
    }
    void storedPicture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, picture);
        // Jpeg is also the answer for unknown bytes, so a Jpeg result does not prove that a JPEG
        // is there.
        QCOMPARE(int(sniffStoredPicture(bytes)), picture);
    }
};

// No application object is created, which suffices for plain functions on bytes and strings. A
// test that needs an event loop or widgets would need another main macro.
QTEST_APPLESS_MAIN(TestStreamParsers)
#include "TestStreamParsers.moc"
