// The JPEG picture: loading and its header, the bitmap formats, decode errors and damaged data,
// sharing and saving. Expected colours are what ImageMagick reports for the same files
// (`convert FILE txt:`); how each fixture was made is in data/README.md.
#include "Classes.h"
#include "Jpeg.h"
#include "JpegFixtures.h"
#include "JpegRead.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/resource.h>

namespace {
using jpegfixtures::fixture;
using jpegfixtures::segmentOffset;

// colour.jpg with every scan component asking for Huffman tables 2; the file defines only 0
// and 1 (libjpeg supplies the standard tables for 0 and 1 when missing, never for 2 or 3).
QByteArray missingHuffmanTable()
{
    QByteArray jpeg = fixture(QStringLiteral("colour.jpg"));
    const qsizetype sos = segmentOffset(jpeg, 0xDA);
    // SOS: FF DA, u16 length, u8 component count, then per component u8 id, u8 DC/AC tables.
    const int components = uchar(jpeg[sos + 4]);
    for (int i = 0; i < components; ++i)
        jpeg[sos + 6 + 2 * i] = char(0x22);
    return jpeg;
}

// A fixture claiming another size in its frame header; the scan data stays that of the small
// picture, so a decode runs out of data at once and shows mid-grey.
QByteArray withDimensions(const QString& file, int width, int height)
{
    QByteArray jpeg = fixture(file);
    const qsizetype sof = segmentOffset(jpeg, file.startsWith(QLatin1String("progressive")) ? 0xC2 : 0xC0);
    // SOFn: FF Cn, u16 length, u8 precision, u16 height at +5, u16 width at +7 (big-endian).
    const std::pair<qsizetype, int> fields[] = {{sof + 5, height}, {sof + 7, width}};
    for (const auto& [offset, value] : fields) {
        jpeg[offset] = char(value >> 8);
        jpeg[offset + 1] = char(value & 0xFF);
    }
    return jpeg;
}

// colour.jpg claiming 65000 x 65000 pixels, within libjpeg's 65500 but about 4 gigapixels.
QByteArray hugeDimensions()
{
    return withDimensions(QStringLiteral("colour.jpg"), 65000, 65000);
}

// A PNG of `width` x `height` as its header declares it, holding the pixels of a 2 x 2 one.
QByteArray pngDeclaring(int width, int height)
{
    QImage small(2, 2, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // After the 8-byte signature: u32 length 13, "IHDR", u32 width, u32 height, ..., u32 CRC of
    // type and data (bytes 12 to 28).
    qToBigEndian<quint32>(quint32(width), png.data() + 16);
    qToBigEndian<quint32>(quint32(height), png.data() + 20);
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 12; i < 29; ++i) {
        crc ^= uchar(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    qToBigEndian<quint32>(~crc, png.data() + 29);
    return png;
}

// A progressive picture (progressive.jpg has 10 scans) with `extra` more scans before its end,
// each only a scan header (a copy of its last one) without data: libjpeg takes each as a scan
// and finds no data in it.
QByteArray withEmptyScans(QByteArray jpeg, int extra)
{
    // Scan data stuffs every FF byte as FF 00, so FF DA is always a scan header.
    const qsizetype lastScan = jpeg.lastIndexOf(QByteArrayLiteral("\xFF\xDA"));
    const int length = uchar(jpeg[lastScan + 2]) << 8 | uchar(jpeg[lastScan + 3]);
    jpeg.insert(jpeg.size() - 2, jpeg.mid(lastScan, 2 + length).repeated(extra)); // before FF D9
    return jpeg;
}

// The most this process has held at once, in bytes.
qint64 peakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

// colour.jpg with a second scan header after its one scan: a sequential single-scan picture
// must end there, which libjpeg finds only after delivering every row.
QByteArray secondScanAfterImage()
{
    QByteArray jpeg = fixture(QStringLiteral("colour.jpg"));
    const qsizetype sos = segmentOffset(jpeg, 0xDA);
    const int length = uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]);
    jpeg.insert(jpeg.size() - 2, jpeg.mid(sos, 2 + length)); // before the final FF D9
    return jpeg;
}

// Reports `claimedSize` as its size and hands out at most `chunk` bytes per read; past its
// real bytes a read delivers nothing.
class ShortStream : public TMemoryStream
{
public:
    ShortStream(QByteArray bytes, qint32 claimedSize, qint32 chunk)
        : TMemoryStream(std::move(bytes))
        , m_claimedSize(claimedSize)
        , m_chunk(chunk)
    {
    }
    qint32 Read(void* buffer, qint32 count) override
    {
        return TMemoryStream::Read(buffer, qMin(count, m_chunk));
    }
    qint32 Seek(qint32 offset, quint16 origin) override
    {
        const qint32 position = TMemoryStream::Seek(offset, origin);
        return origin == soFromEnd ? m_claimedSize + offset : position;
    }

private:
    qint32 m_claimedSize;
    qint32 m_chunk;
};

bool closeTo(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance &&
           qAbs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QString describe(QRgb colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}
} // namespace

class TestJpegImage : public QObject
{
    Q_OBJECT
private slots:
    void readsHeaderOnLoad_data();
    void readsHeaderOnLoad();
    void decodeErrors_data();
    void decodeErrors();
    void headerReadsInARowAreIndependent();
    void refusesMorePixelsThanAThumbnailHas_data();
    void refusesMorePixelsThanAThumbnailHas();
    void refusesMoreScansThanAThumbnailHas_data();
    void refusesMoreScansThanAThumbnailHas();
    void errorAfterLastRowKeepsTheBitmap();
    void decodesLikeImageMagick_data();
    void decodesLikeImageMagick();
    void rgbDecodeShowsTheBitmap_data();
    void rgbDecodeShowsTheBitmap();
    void greyBecomes236Levels();
    void assignSharesBytesAndBitmap();
    void savesBytesUnchanged_data();
    void savesBytesUnchanged();
    void loadsFromTheCurrentPosition();
    void failedCopyKeepsWhatArrived();
};

void TestJpegImage::readsHeaderOnLoad_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("grayscale");
    QTest::addColumn<bool>("progressive");
    QTest::newRow("colour") << "colour.jpg" << 32 << 16 << false << false;
    QTest::newRow("grey") << "grey.jpg" << 8 << 32 << true << false;
    QTest::newRow("progressive") << "progressive.jpg" << 32 << 16 << false << true;
    QTest::newRow("CMYK (Adobe YCCK)") << "cmyk-adobe.jpg" << 32 << 16 << false << false;
    QTest::newRow("cut in its scan") << "cut-mid-scan.jpg" << 32 << 64 << false << false;
}

void TestJpegImage::readsHeaderOnLoad()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, grayscale);
    QFETCH(bool, progressive);
    TMemoryStream stream(fixture(file));
    TJPEGImage picture;
    picture.LoadFromStream(stream);
    QCOMPARE(picture.Width(), width);
    QCOMPARE(picture.Height(), height);
    QCOMPARE(picture.Grayscale(), grayscale);
    QCOMPARE(picture.ProgressiveEncoding(), progressive);
    QCOMPARE(picture.Data(), fixture(file));
}

// libjpeg's message numbers in its 6b numbering: 41 JERR_IMAGE_TOO_BIG, 42 JERR_INPUT_EMPTY,
// 50 JERR_NO_HUFF_TABLE, 51 JERR_NO_IMAGE, 53 JERR_NO_SOI.
void TestJpegImage::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("loadError"); // 0: the header reads
    QTest::addColumn<int>("decodeError");
    QTest::addColumn<QSize>("header");
    QTest::newRow("no bytes") << QByteArray() << 0 << 42 << QSize(0, 0);
    QTest::newRow("not a JPEG") << QByteArrayLiteral("GIF89a not a JPEG") << 53 << 53 << QSize(0, 0);
    QTest::newRow("cut before the first scan")
        << fixture(QStringLiteral("colour.jpg")).left(100) << 51 << 51 << QSize(0, 0);
    QTest::newRow("missing Huffman table") << missingHuffmanTable() << 0 << 50 << QSize(32, 16);
}

void TestJpegImage::decodeErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, loadError);
    QFETCH(int, decodeError);
    QFETCH(QSize, header);
    TJPEGImage picture;
    try {
        picture.LoadFromBytes(bytes);
        QCOMPARE(loadError, 0);
    } catch (const EJPEG& e) {
        QCOMPARE(e.message(), QStringLiteral("JPEG error #%1").arg(loadError));
    }
    // A failed header read keeps every byte.
    QCOMPARE(picture.Data(), bytes);
    QCOMPARE(QSize(picture.Width(), picture.Height()), header);

    try {
        picture.ToBitmap();
        QFAIL("the decode succeeded");
    } catch (const EJPEG& e) {
        QCOMPARE(e.messageCode(), decodeError);
        QCOMPARE(e.message(), QStringLiteral("JPEG error #%1").arg(decodeError));
    }
    // The failure came before any row: the kept bitmap is empty, and asking again raises nothing.
    QVERIFY(picture.ToBitmap().isNull());
    QVERIFY(picture.ToBitmap().isNull());
}

// Header reads share one decompressor: nothing a picture leaves behind, read or refused, may
// show in the next one.
void TestJpegImage::headerReadsInARowAreIndependent()
{
    struct Expected
    {
        QByteArray bytes;
        int error;
        QSize size;
        bool grayscale;
        bool progressive;
    };
    const QByteArray colour = fixture(QStringLiteral("colour.jpg"));
    const QByteArray grey = fixture(QStringLiteral("grey.jpg"));
    const Expected pictures[] = {
        {fixture(QStringLiteral("progressive.jpg")), 0, QSize(32, 16), false, true},
        {colour, 0, QSize(32, 16), false, false},
        {QByteArrayLiteral("GIF89a not a JPEG"), 53, QSize(0, 0), false, false},
        {grey, 0, QSize(8, 32), true, false},
        {colour.left(100), 51, QSize(0, 0), false, false},
        {colour, 0, QSize(32, 16), false, false},
        {hugeDimensions(), 0, QSize(65000, 65000), false, false},
        {QByteArray(), 0, QSize(0, 0), false, false},
        {grey, 0, QSize(8, 32), true, false},
    };
    int position = 0;
    for (const Expected& expected : pictures) {
        TJPEGImage picture;
        int error = 0;
        try {
            picture.LoadFromBytes(expected.bytes);
        } catch (const EJPEG& e) {
            error = e.messageCode();
        }
        const QString where = QStringLiteral("picture %1 of the row").arg(position++);
        QVERIFY2(error == expected.error, qPrintable(where));
        QVERIFY2(QSize(picture.Width(), picture.Height()) == expected.size, qPrintable(where));
        QVERIFY2(picture.Grayscale() == expected.grayscale, qPrintable(where));
        QVERIFY2(picture.ProgressiveEncoding() == expected.progressive, qPrintable(where));
    }
}

// Rows that are refused come first: each would allocate far more than anything before it, so the
// peak memory shows an allocation.
void TestJpegImage::refusesMorePixelsThanAThumbnailHas_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("kind");
    const QString colour = QStringLiteral("colour.jpg");
    QTest::newRow("8192 x 8192") << withDimensions(colour, 8192, 8192) << QSize(8192, 8192) << "JPEG";
    QTest::newRow("progressive 8192 x 8192")
        << withDimensions(QStringLiteral("progressive.jpg"), 8192, 8192) << QSize(8192, 8192) << "JPEG";
    QTest::newRow("65000 x 65000") << hugeDimensions() << QSize(65000, 65000) << "JPEG";
    QTest::newRow("one row past the cap")
        << withDimensions(colour, 4096, 4097) << QSize(4096, 4097) << "JPEG";
    QTest::newRow("PNG 8192 x 8192") << pngDeclaring(8192, 8192) << QSize(8192, 8192) << "PNG";
    QTest::newRow("at the cap: decoded") << withDimensions(colour, 4096, 4096) << QSize(4096, 4096) << "";
}

void TestJpegImage::refusesMorePixelsThanAThumbnailHas()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, kind);
    TJPEGImage picture;
    picture.LoadFromBytes(bytes);
    QCOMPARE(QSize(picture.Width(), picture.Height()), size);
    if (kind.isEmpty()) {
        QCOMPARE(picture.ToBitmap().size(), size); // mid-grey where the data ran out
        return;
    }
    const qint64 peakBefore = peakMemory();
    try {
        picture.ToBitmap();
        QFAIL("the picture was decoded");
    } catch (const EPictureError& e) {
        QCOMPARE(e.message(),
                 QStringLiteral("%1 picture of %2 x %3 pixels is too large: a thumbnail may have at "
                                "most 16777216 pixels")
                     .arg(kind)
                     .arg(size.width())
                     .arg(size.height()));
    }
    QVERIFY(picture.ToBitmap().isNull());
    // Decoding 8192 x 8192 would take 192 MB at once; a refusal takes next to nothing.
    const qint64 grown = peakMemory() - peakBefore;
    QVERIFY2(grown < 32 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(grown)));
}

void TestJpegImage::refusesMoreScansThanAThumbnailHas_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decodes");
    const QByteArray progressive = fixture(QStringLiteral("progressive.jpg"));
    QTest::newRow("100 scans") << withEmptyScans(progressive, 90) << true;
    QTest::newRow("101 scans") << withEmptyScans(progressive, 91) << false;
    QTest::newRow("5000 scans") << withEmptyScans(progressive, 4990) << false;
    // Each scan goes over the whole picture's coefficients: without the cap, minutes.
    QTest::newRow("10000 scans of 2048 x 2048")
        << withEmptyScans(withDimensions(QStringLiteral("progressive.jpg"), 2048, 2048), 9990) << false;
}

void TestJpegImage::refusesMoreScansThanAThumbnailHas()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decodes);
    TJPEGImage picture;
    picture.LoadFromBytes(bytes);
    QVERIFY(picture.ProgressiveEncoding());
    if (decodes) {
        const QImage& bitmap = picture.ToBitmap();
        QVERIFY2(closeTo(bitmap.pixel(4, 8), qRgb(200, 50, 51), 2), qPrintable(describe(bitmap.pixel(4, 8))));
        return;
    }
    try {
        picture.ToBitmap();
        QFAIL("the picture was decoded");
    } catch (const EPictureError& e) {
        QCOMPARE(
            e.message(),
            QStringLiteral("JPEG picture has more than 100 scans: too many for a thumbnail, not decoded"));
    }
    QVERIFY(picture.ToBitmap().isNull());
}

void TestJpegImage::errorAfterLastRowKeepsTheBitmap()
{
    TJPEGImage picture;
    picture.LoadFromBytes(secondScanAfterImage());
    try {
        picture.ToBitmap();
        QFAIL("the decode succeeded");
    } catch (const EJPEG& e) {
        QCOMPARE(e.message(), QStringLiteral("JPEG error #35")); // JERR_EOI_EXPECTED
    }
    const QImage& bitmap = picture.ToBitmap();
    QCOMPARE(bitmap.size(), QSize(32, 16));
    QVERIFY2(closeTo(bitmap.pixel(4, 8), qRgb(200, 50, 51), 2), qPrintable(describe(bitmap.pixel(4, 8))));
    QVERIFY2(closeTo(bitmap.pixel(27, 8), qRgb(50, 100, 199), 2), qPrintable(describe(bitmap.pixel(27, 8))));
}

void TestJpegImage::decodesLikeImageMagick_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("point1");
    QTest::addColumn<QRgb>("colour1");
    QTest::addColumn<QPoint>("point2");
    QTest::addColumn<QRgb>("colour2");
    QTest::newRow("colour") << "colour.jpg" << QImage::Format_RGB888 << QSize(32, 16) << QPoint(4, 8)
                            << qRgb(200, 50, 51) << QPoint(27, 8) << qRgb(50, 100, 199);
    QTest::newRow("progressive") << "progressive.jpg" << QImage::Format_RGB888 << QSize(32, 16)
                                 << QPoint(4, 8) << qRgb(200, 50, 51) << QPoint(27, 8) << qRgb(50, 100, 199);
    // Adobe-marked CMYK is stored inverted; read as plain CMYK it would come out dark and wrong.
    QTest::newRow("CMYK (Adobe YCCK)")
        << "cmyk-adobe.jpg" << QImage::Format_RGB32 << QSize(32, 16) << QPoint(4, 8) << qRgb(48, 128, 191)
        << QPoint(20, 8) << qRgb(224, 192, 31);
    // Data ends half-way through the scan: the rows before decode, the rest is mid-grey.
    QTest::newRow("cut in its scan") << "cut-mid-scan.jpg" << QImage::Format_RGB888 << QSize(32, 64)
                                     << QPoint(0, 31) << qRgb(87, 15, 97) << QPoint(31, 63)
                                     << qRgb(128, 128, 128);
    // Scan data overwritten with 0x5A: libjpeg only warns, and what it salvages is shown.
    QTest::newRow("garbage in its scan")
        << "garbage-scan.jpg" << QImage::Format_RGB888 << QSize(24, 24) << QPoint(0, 0) << qRgb(124, 132, 135)
        << QPoint(12, 12) << qRgb(128, 128, 128);
}

void TestJpegImage::decodesLikeImageMagick()
{
    QFETCH(QString, file);
    QFETCH(QImage::Format, format);
    QFETCH(QSize, size);
    QFETCH(QPoint, point1);
    QFETCH(QRgb, colour1);
    QFETCH(QPoint, point2);
    QFETCH(QRgb, colour2);
    TJPEGImage picture;
    picture.LoadFromBytes(fixture(file));
    const QImage& bitmap = picture.ToBitmap();
    QCOMPARE(bitmap.format(), format);
    QCOMPARE(bitmap.size(), size);
    QVERIFY2(closeTo(bitmap.pixel(point1), colour1, 2), qPrintable(describe(bitmap.pixel(point1))));
    QVERIFY2(closeTo(bitmap.pixel(point2), colour2, 2), qPrintable(describe(bitmap.pixel(point2))));
    // The bitmap is kept, not decoded again.
    QCOMPARE(picture.ToBitmap().cacheKey(), bitmap.cacheKey());
}

void TestJpegImage::rgbDecodeShowsTheBitmap_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("fails");
    for (const char* file :
         {"colour.jpg", "progressive.jpg", "grey.jpg", "cmyk-adobe.jpg", "garbage-scan.jpg"})
        QTest::newRow(file) << fixture(QString::fromLatin1(file)) << false;
    // libjpeg only warns that the data ends: the rows not reached show mid-grey.
    QTest::newRow("cut in its scan") << fixture(QStringLiteral("cut-mid-scan.jpg")) << false;
    QTest::newRow("error after the last row") << secondScanAfterImage() << true;
    QTest::newRow("missing Huffman table") << missingHuffmanTable() << true;
    QTest::newRow("too many pixels") << hugeDimensions() << true;
}

// The RGB rows that extract writes without Qt Gui are the pixels the window shows.
void TestJpegImage::rgbDecodeShowsTheBitmap()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, fails);
    RgbPicture rgb;
    QCOMPARE(decodeJpegToRgb(jpeg, rgb) != 0, fails);
    TJPEGImage picture;
    try {
        picture.LoadFromBytes(jpeg);
    } catch (const EPictureError&) {
    }
    QImage bitmap;
    try {
        bitmap = picture.ToBitmap();
    } catch (const EPictureError&) {
        bitmap = picture.ToBitmap();
    }
    QCOMPARE(rgb.isNull(), bitmap.isNull());
    if (bitmap.isNull())
        return;
    const QImage shown(reinterpret_cast<const uchar*>(rgb.pixels.constData()), rgb.width, rgb.height,
                       rgb.width * 3, QImage::Format_RGB888);
    QCOMPARE(shown, bitmap.convertToFormat(QImage::Format_RGB888));
}

void TestJpegImage::greyBecomes236Levels()
{
    TJPEGImage picture;
    picture.LoadFromBytes(fixture(QStringLiteral("grey.jpg")));
    const QImage& bitmap = picture.ToBitmap();
    QCOMPARE(bitmap.format(), QImage::Format_Indexed8);
    const QList<QRgb> palette = bitmap.colorTable();
    QCOMPARE(palette.size(), 236);
    QCOMPARE(palette.first(), qRgb(0, 0, 0));
    QCOMPARE(palette.last(), qRgb(255, 255, 255));
    for (qsizetype i = 1; i < palette.size(); ++i) {
        QCOMPARE(qRed(palette[i]), qBlue(palette[i]));
        QCOMPARE(qGreen(palette[i]), qBlue(palette[i]));
        QVERIFY(qGray(palette[i]) > qGray(palette[i - 1]));
    }
    // Column 4 of the vertical gradient as ImageMagick reads it: each pixel shows the palette
    // level nearest to that grey.
    const int greys[32] = {0,   8,   16,  24,  34,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
                           132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 221, 231, 239, 247, 255};
    for (int y = 0; y < 32; ++y) {
        int nearest = 255;
        for (const QRgb level : palette)
            nearest = qMin(nearest, qAbs(qGray(level) - greys[y]));
        const int shown = qGray(bitmap.pixel(4, y));
        QVERIFY2(qAbs(shown - greys[y]) == nearest,
                 qPrintable(QStringLiteral("row %1: grey %2 shows as %3").arg(y).arg(greys[y]).arg(shown)));
    }
}

void TestJpegImage::assignSharesBytesAndBitmap()
{
    TJPEGImage original;
    original.LoadFromBytes(fixture(QStringLiteral("colour.jpg")));
    const QImage& bitmap = original.ToBitmap();
    TJPEGImage copy;
    copy.Assign(original);
    QVERIFY(copy.Data().isSharedWith(original.Data()));
    QCOMPARE(copy.Width(), 32);
    QCOMPARE(copy.ToBitmap().cacheKey(), bitmap.cacheKey());

    // A copy of a picture that failed to decode keeps its empty bitmap without a new error.
    TJPEGImage broken;
    broken.LoadFromBytes(missingHuffmanTable());
    QVERIFY_THROWS_EXCEPTION(EJPEG, broken.ToBitmap());
    TJPEGImage brokenCopy;
    brokenCopy.Assign(broken);
    QVERIFY(brokenCopy.ToBitmap().isNull());
}

void TestJpegImage::savesBytesUnchanged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("headerReads");
    QTest::newRow("a JPEG") << fixture(QStringLiteral("colour.jpg")) << true;
    QTest::newRow("bytes that are not JPEG") << QByteArrayLiteral("\xFF\xD8 then nothing useful") << false;
    QTest::newRow("no bytes") << QByteArray() << true;
}

void TestJpegImage::savesBytesUnchanged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, headerReads);
    TJPEGImage picture;
    if (headerReads)
        picture.LoadFromBytes(bytes);
    else
        QVERIFY_THROWS_EXCEPTION(EJPEG, picture.LoadFromBytes(bytes));
    QCOMPARE(picture.Empty(), bytes.isEmpty());

    TMemoryStream stream;
    picture.SaveToStream(stream);
    QCOMPARE(stream.bytes(), bytes);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fileName = folder.filePath(QStringLiteral("saved.jpg"));
    picture.SaveToFile(fileName);
    QFile saved(fileName);
    QVERIFY(saved.open(QIODevice::ReadOnly)); // written even when empty
    QCOMPARE(saved.readAll(), bytes);
}

void TestJpegImage::loadsFromTheCurrentPosition()
{
    const QByteArray jpeg = fixture(QStringLiteral("colour.jpg"));
    // A thumbnail stream: a 12-byte header, then the JPEG handed out a few bytes per read.
    ShortStream stream(QByteArray(12, 'h') + jpeg, 12 + qint32(jpeg.size()), 7);
    stream.SetPosition(12);
    TJPEGImage picture;
    picture.LoadFromStream(stream);
    QCOMPARE(picture.Data(), jpeg);
    QCOMPARE(picture.Width(), 32);
    QCOMPARE(stream.GetPosition(), 12 + qint32(jpeg.size()));
}

void TestJpegImage::failedCopyKeepsWhatArrived()
{
    const QByteArray jpeg = fixture(QStringLiteral("colour.jpg"));
    // The stream claims 100 bytes more than it can deliver.
    ShortStream stream(jpeg, qint32(jpeg.size()) + 100, 64);
    TJPEGImage picture;
    try {
        picture.LoadFromStream(stream);
        QFAIL("the short stream was accepted");
    } catch (const EReadError& e) {
        QCOMPARE(e.message(), QStringLiteral("Stream read error"));
    }
    QCOMPARE(picture.Data(), jpeg);
    QCOMPARE(picture.Width(), 0); // the header is not read after a failed copy
}

QTEST_GUILESS_MAIN(TestJpegImage)
#include "TestJpegImage.moc"
