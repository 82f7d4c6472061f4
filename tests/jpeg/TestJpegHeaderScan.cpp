// The quick header read must give exactly what libjpeg's header read gives: the same fields for
// pictures it reads itself, and libjpeg's own error number for everything it leaves to libjpeg.
// Checked on the test pictures and on every single-byte change and cut of their headers.
#include "JpegDecode.h"
#include "JpegFixtures.h"
#include "JpegHeaderScan.h"

#include <QFile>
#include <QTest>

#include <cstdio> // jerror.h comes with jpeglib.h, which needs FILE and size_t
#include <jerror.h>
#include <jpeglib.h>

namespace {

using jpegfixtures::fixture;

// The offset just past the first scan header.
qsizetype endOfFirstScanHeader(const QByteArray& jpeg)
{
    const qsizetype sos = jpegfixtures::segmentOffset(jpeg, 0xDA);
    return sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]));
}

// colour.jpg with a comment and a restart interval right after its start-of-image marker.
QByteArray withCommentAndRestartInterval()
{
    QByteArray jpeg = fixture(QStringLiteral("colour.jpg"));
    jpeg.insert(2,
                QByteArray::fromHex("fffe0007") + QByteArray("hello") + QByteArray::fromHex("ffdd00040010"));
    return jpeg;
}

QString describe(int code, const JpegHeader& header)
{
    if (code != 0)
        return QStringLiteral("error #%1").arg(code);
    return QStringLiteral("%1x%2 grey=%3 scans=%4")
        .arg(header.width)
        .arg(header.height)
        .arg(header.grayscale)
        .arg(header.multipleScans ? QStringLiteral("several") : QStringLiteral("one"));
}

// Empty when both reads agree, else what each gave.
QString disagreement(const QByteArray& jpeg)
{
    JpegHeader quick;
    JpegHeader library;
    const int quickCode = readJpegHeader(jpeg, quick);
    const int libraryCode = readJpegHeaderWithLibjpeg(jpeg, library);
    if (quickCode == libraryCode && (quickCode != 0 || quick == library))
        return {};
    return QStringLiteral("quick read %1, libjpeg %2")
        .arg(describe(quickCode, quick), describe(libraryCode, library));
}

} // namespace

class TestJpegHeaderScan : public QObject
{
    Q_OBJECT
private slots:
    void readsPlainPicturesItself_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("grayscale");
        QTest::addColumn<bool>("multipleScans");
        QTest::newRow("baseline colour")
            << fixture(QStringLiteral("colour.jpg")) << 32 << 16 << false << false;
        QTest::newRow("progressive") << fixture(QStringLiteral("progressive.jpg")) << 32 << 16 << false
                                     << true;
        QTest::newRow("grey") << fixture(QStringLiteral("grey.jpg")) << 8 << 32 << true << false;
        QTest::newRow("CMYK with Adobe marker")
            << fixture(QStringLiteral("cmyk-adobe.jpg")) << 32 << 16 << false << false;
        QTest::newRow("comment and restart interval")
            << withCommentAndRestartInterval() << 32 << 16 << false << false;
    }
    void readsPlainPicturesItself()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, grayscale);
        QFETCH(bool, multipleScans);
        const std::optional<JpegHeader> header = scanPlainJpegHeader(jpeg);
        QVERIFY(header.has_value());
        QCOMPARE(header->width, width);
        QCOMPARE(header->height, height);
        QCOMPARE(header->grayscale, grayscale);
        QCOMPARE(header->multipleScans, multipleScans);
        const QString different = disagreement(jpeg);
        QVERIFY2(different.isEmpty(), qPrintable(different));
    }

    // Leaves what it does not know to libjpeg, whose error number then reaches the caller.
    void leavesTheRestToLibjpeg_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<int>("libjpegError");
        QByteArray twelveBit = fixture(QStringLiteral("colour.jpg"));
        const qsizetype sof = twelveBit.indexOf(QByteArray::fromHex("ffc0"));
        twelveBit[sof + 4] = 12;
        QByteArray twoFrames = fixture(QStringLiteral("colour.jpg"));
        twoFrames.insert(sof, twoFrames.mid(sof, 2 + 17));
        QByteArray unknownHuffmanSlot = fixture(QStringLiteral("colour.jpg"));
        unknownHuffmanSlot[unknownHuffmanSlot.indexOf(QByteArray::fromHex("ffc4")) + 4] = 0x04;
        // colour.jpg's scan names its components 1, 3, 2: libjpeg takes the third from the third
        // of the frame on, and component 2 is the second.
        QByteArray scanOutOfOrder = fixture(QStringLiteral("colour.jpg"));
        const qsizetype sos = scanOutOfOrder.indexOf(QByteArray::fromHex("ffda"));
        std::swap(scanOutOfOrder[sos + 7], scanOutOfOrder[sos + 9]);
        QTest::newRow("scan out of the frame's order") << scanOutOfOrder << int(JERR_BAD_COMPONENT_ID);
        QTest::newRow("not a JPEG") << QByteArray("GIF89a......") << int(JERR_NO_SOI);
        QTest::newRow("12-bit samples") << twelveBit << int(JERR_BAD_PRECISION);
        QTest::newRow("two frame headers") << twoFrames << int(JERR_SOF_DUPLICATE);
        QTest::newRow("Huffman table slot 4") << unknownHuffmanSlot << int(JERR_DHT_INDEX);
    }
    void leavesTheRestToLibjpeg()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(int, libjpegError);
        QVERIFY(!scanPlainJpegHeader(jpeg).has_value());
        JpegHeader header;
        QCOMPARE(readJpegHeader(jpeg, header), libjpegError);
    }

    // Every byte of the header set to a few telling values, and the header cut at every length.
    void agreesWithLibjpegOnDamagedHeaders_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        for (const char* name : {"colour.jpg", "progressive.jpg", "grey.jpg", "cmyk-adobe.jpg"})
            QTest::newRow(name) << fixture(QString::fromLatin1(name));
        QTest::newRow("comment and restart interval") << withCommentAndRestartInterval();
    }
    void agreesWithLibjpegOnDamagedHeaders()
    {
        QFETCH(QByteArray, jpeg);
        const qsizetype headerEnd = endOfFirstScanHeader(jpeg);
        QStringList problems;
        int readQuickly = 0;
        for (qsizetype offset = 0; offset < headerEnd; ++offset) {
            const uchar original = uchar(jpeg[offset]);
            for (const uchar value : {uchar(0x00), uchar(0xFF), uchar(original ^ 0x01),
                                      uchar(original ^ 0x10), uchar(original + 1), uchar(original - 1)}) {
                if (value == original)
                    continue;
                QByteArray damaged = jpeg;
                damaged[offset] = char(value);
                readQuickly += scanPlainJpegHeader(damaged).has_value();
                const QString different = disagreement(damaged);
                if (!different.isEmpty())
                    problems << QStringLiteral("byte %1 set to 0x%2: %3")
                                    .arg(offset)
                                    .arg(value, 2, 16, QLatin1Char('0'))
                                    .arg(different);
            }
        }
        for (qsizetype length = 0; length <= headerEnd; ++length) {
            const QString different = disagreement(jpeg.left(length));
            if (!different.isEmpty())
                problems << QStringLiteral("cut to %1 bytes: %2").arg(length).arg(different);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 20).join(QLatin1Char('\n'))));
        // Most changes land in table values or names and leave a readable header: the quick read
        // must have handled many of them, or this compared libjpeg with itself.
        QVERIFY2(readQuickly > headerEnd, qPrintable(QString::number(readQuickly)));
    }
};

QTEST_GUILESS_MAIN(TestJpegHeaderScan)
#include "TestJpegHeaderScan.moc"
