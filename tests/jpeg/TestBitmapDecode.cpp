// Windows bitmaps: tiny hand-made files of every layout the reader takes and of the ones it must
// refuse, the picture object holding them, and every bitmap in the real Windows 10 caches decoding
// to the pixels Pillow gives (pillow_rgba.py).
#include "BitmapDecode.h"
#include "ExplorerCache.h"
#include "Jpeg.h"
#include "JpegFixtures.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtEndian>
#include <array>

namespace {

// How a test bitmap is laid out; bytes() writes it as a file.
struct Bitmap
{
    qint32 width = 2;
    // Negative for rows stored from the top down: -2 is the same two rows in the other order. Kept
    // signed so that tests can also store 0 and -2^31.
    qint32 height = 2;
    quint16 planes = 1;
    quint16 bitsPerPixel = 24;
    quint32 compression = 0;
    // Written as the header's size field. Of its values only those above 40 change what bytes()
    // writes: 12 changes the field alone, and the forty bytes of fields still follow.
    quint32 infoSize = 40;
    // Red, green, blue, alpha: inside the header from 52 bytes on (alpha from 56), after a
    // 40-byte one when compression is 3 (the colour masks only).
    std::array<quint32, 4> masks{};
    QByteArray between;      // after the headers and masks, before the pixels
    // 64 bits wide so that -1 stays free as the mark while a test can still store a full 32-bit
    // offset such as 0xFFFFFF00.
    qint64 pixelOffset = -1; // -1: right after `between`
    QByteArray pixels;       // rows as stored
    qint64 cutTo = -1;       // -1: the whole file

    // Writes the fields in file order and patches the two that depend on later lengths: the pixel
    // offset at byte 10 and the file size at byte 2. No field is checked, so a test can state
    // something false about the file.
    QByteArray bytes() const
    {
        QByteArray out("BM");
        // Little-endian whatever the machine running the test, as the format stores its numbers.
        auto put32 = [&out](quint32 value) {
            char buffer[4];
            qToLittleEndian(value, buffer);
            out.append(buffer, 4);
        };
        auto put16 = [&out](quint16 value) {
            char buffer[2];
            qToLittleEndian(value, buffer);
            out.append(buffer, 2);
        };
        put32(0); // file size, set below
        put32(0);
        put32(0); // pixel offset, set below
        put32(infoSize);
        put32(quint32(width));
        put32(quint32(height));
        put16(planes);
        put16(bitsPerPixel);
        put32(compression);
        // These five fields end the 40-byte header, so the file has 54 bytes here (14 + 40) and
        // the masks start at offset 54 in both branches below.
        for (int i = 0; i < 5; ++i) // image size, resolutions, colours used and important
            put32(0);
        if (infoSize > 40) {
            for (quint32 mask : masks)
                put32(mask);
            // Zeros for the rest of a longer header. With the masks written the file has 70 bytes:
            // a 124-byte header ends at 138 and gets 68 more, a 56-byte one ends at 70 and gets
            // none.
            out.append(QByteArray(14 + qsizetype(infoSize) - out.size(), '\0'));
        } else if (compression == 3) {
            // Red, green and blue only, so these headers end at 66. An alpha mask set in the test
            // is not written here.
            for (int i = 0; i < 3; ++i)
                put32(masks[i]);
        }
        out.append(between);
        // Must come before the pixels are appended: until then the length of the file is the
        // offset where they start.
        qToLittleEndian(quint32(pixelOffset < 0 ? out.size() : pixelOffset), out.data() + 10);
        out.append(pixels);
        qToLittleEndian(quint32(out.size()), out.data() + 2);
        // Cut last, so a shortened file still states its full length in the size field.
        return cutTo < 0 ? out : out.left(cutTo);
    }
};

// Rows of pixel bytes in hex; spaces are for the reader.
QByteArray hex(const char* text)
{
    // fromHex() skips characters that are not hex digits, which is what lets the rows below be
    // spaced by pixel.
    return QByteArray::fromHex(text);
}

// The 2 x 2 picture every layout below stores: top row A B, bottom row C D.
const QList<QRgb> Opaque{qRgb(0x11, 0x22, 0x33), qRgb(0x44, 0x55, 0x66), qRgb(0x77, 0x88, 0x99),
                         qRgb(0xAA, 0xBB, 0xCC)};
// The same with alpha 80, FF, 00 and 40: straight, so the colours stay as stored.
const QList<QRgb> Translucent{qRgba(0x11, 0x22, 0x33, 0x80), qRgba(0x44, 0x55, 0x66, 0xFF),
                              qRgba(0x77, 0x88, 0x99, 0x00), qRgba(0xAA, 0xBB, 0xCC, 0x40)};

// 24-bit rows: blue, green, red per pixel, padded to 8 bytes.
const QByteArray Rows24Bottom = hex("998877 ccbbaa 0000  332211 665544 0000");
// A B stored first, for a negative height. 33 22 11 is A's blue, green, red; the two zero bytes
// fill the 6 bytes of pixels up to a multiple of 4.
const QByteArray Rows24Top = hex("332211 665544 0000  998877 ccbbaa 0000");
// 32-bit rows of Translucent: blue, green, red, alpha.
const QByteArray Rows32Bottom = hex("99887700 ccbbaa40  33221180 665544ff");

// 32-bit bit fields in a V5 header as Windows 10 writes its thumbnails, including the three
// further masks (red and blue swapped) it puts between the header and the pixels.
Bitmap windowsThumbnail()
{
    // The headers end at 138 and `between` adds 12 bytes, so the pixels start at 150 and the file
    // has 166 bytes. A reader that went on straight from the headers would take the extra masks
    // for pixels.
    Bitmap bitmap;
    bitmap.bitsPerPixel = 32;
    bitmap.compression = 3;
    bitmap.infoSize = 124;
    // Read as a little-endian number, a pixel has blue in its lowest byte and alpha in its
    // highest: 99 88 77 00 is 0x00778899, red 77.
    bitmap.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    bitmap.between = hex("ff000000 00ff0000 0000ff00");
    bitmap.pixels = Rows32Bottom;
    return bitmap;
}

// The plain file many tests start from and spoil in one place: 54 bytes of headers and two rows of
// 8, 70 bytes in all.
Bitmap bitmap24()
{
    Bitmap bitmap;
    bitmap.pixels = Rows24Bottom;
    return bitmap;
}

// Row by row from the top, so the list reads A B C D however the file stored its rows. For
// Format_RGB32 pixel() gives alpha FF whatever the fourth byte holds, hence the separate check of
// the format in the tests.
QList<QRgb> pixelsOf(const QImage& image)
{
    QList<QRgb> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            pixels.append(image.pixel(x, y));
    return pixels;
}

// The message of the refusal, or a text no refusal has when the decode succeeds, so that a failed
// comparison shows what happened. Exceptions of other types pass through and fail the test.
QString refusalOf(const QByteArray& bytes)
{
    try {
        decodeBitmap(bytes);
    } catch (const EPictureError& e) {
        return e.message();
    }
    return QStringLiteral("(decoded)");
}

} // namespace

// Qt Test runs the private slots; a slot with a _data twin runs once for each row the twin adds.
class TestBitmapDecode : public QObject
{
    Q_OBJECT

private slots:
    void decodesEveryLayout_data();
    void decodesEveryLayout();
    void refuses_data();
    void refuses();
    void pictureHoldsBitmaps();
    void realCachesDecodeLikePillow();
};

// Each row is a file and what it must decode to. The format is part of the expectation: ARGB32
// where the alpha counts, RGB32 where the picture is opaque.
void TestBitmapDecode::decodesEveryLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QRgb>>("pixels");
    QTest::addColumn<QImage::Format>("format");

    QTest::newRow("24 bits, bottom-up") << bitmap24().bytes() << Opaque << QImage::Format_RGB32;
    Bitmap topDown = bitmap24();
    topDown.height = -2;
    topDown.pixels = Rows24Top;
    QTest::newRow("24 bits, top-down") << topDown.bytes() << Opaque << QImage::Format_RGB32;
    Bitmap gap = bitmap24();
    // Moves the pixels from offset 54 to 62.
    gap.between = QByteArray(8, '\x5A'); // a colour table nobody needs: the pixel offset says where
    QTest::newRow("24 bits, bytes before the pixels") << gap.bytes() << Opaque << QImage::Format_RGB32;

    // No masks here: the fourth byte counts as alpha as long as one of them is not 0. C keeps its
    // alpha of 00 because its neighbours have others.
    Bitmap rgb32;
    rgb32.bitsPerPixel = 32;
    rgb32.pixels = Rows32Bottom;
    QTest::newRow("32 bits, alpha") << rgb32.bytes() << Translucent << QImage::Format_ARGB32;
    Bitmap rgb32TopDown = rgb32;
    rgb32TopDown.height = -2;
    rgb32TopDown.pixels = hex("33221180 665544ff  99887700 ccbbaa40");
    QTest::newRow("32 bits, alpha, top-down") << rgb32TopDown.bytes() << Translucent << QImage::Format_ARGB32;
    Bitmap alphaZero = rgb32;
    alphaZero.pixels = hex("99887700 ccbbaa00  33221100 66554400");
    QTest::newRow("32 bits, alpha all 0: opaque") << alphaZero.bytes() << Opaque << QImage::Format_RGB32;
    // Without bit fields the masks of a V5 header mean nothing; these would not even be read.
    Bitmap v5Uncompressed = rgb32;
    v5Uncompressed.infoSize = 124;
    // The first mask is not a whole byte, so with bit fields in use this file would be refused.
    v5Uncompressed.masks = {0x12345678, 0, 0, 0};
    QTest::newRow("32 bits, V5 header, no bit fields")
        << v5Uncompressed.bytes() << Translucent << QImage::Format_ARGB32;

    QTest::newRow("bit fields, V5 as Windows writes them")
        << windowsThumbnail().bytes() << Translucent << QImage::Format_ARGB32;
    Bitmap v5AlphaZero = windowsThumbnail();
    // The alpha mask does not change the rule: with 0 in every alpha byte the picture is still
    // shown opaque.
    v5AlphaZero.pixels = alphaZero.pixels;
    QTest::newRow("bit fields, V5, alpha all 0: opaque")
        << v5AlphaZero.bytes() << Opaque << QImage::Format_RGB32;
    // Red in the low byte, no alpha mask: the fourth byte is not alpha even when it is not 0.
    Bitmap fields40 = rgb32;
    fields40.compression = 3;
    fields40.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};
    // The first byte is red: 77 88 99 ff is C. The fourth bytes differ from pixel to pixel, so
    // taking them for alpha would show in the comparison.
    fields40.pixels = hex("778899ff aabbcc01  11223380 445566ff");
    QTest::newRow("bit fields after a 40-byte header") << fields40.bytes() << Opaque << QImage::Format_RGB32;
    // Alpha in the low byte, then blue, green, red.
    Bitmap v4 = fields40;
    v4.infoSize = 108;
    v4.masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    // 00 99 88 77 reads as 0x77889900: the red mask FF000000 picks 77, the alpha mask 000000FF
    // picks 00, which gives C again.
    v4.pixels = hex("00998877 40ccbbaa  80332211 ff665544");
    QTest::newRow("bit fields, V4, alpha in the low byte")
        << v4.bytes() << Translucent << QImage::Format_ARGB32;
    Bitmap v3 = v4;
    // The shortest header here with an alpha mask: the four masks are its last 16 bytes.
    v3.infoSize = 56;
    QTest::newRow("bit fields, 56-byte header") << v3.bytes() << Translucent << QImage::Format_ARGB32;
}

void TestBitmapDecode::decodesEveryLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QRgb>, pixels);
    QFETCH(QImage::Format, format);
    // The header reader already gives a height of 2 for a stored -2.
    const BitmapHeader header = readBitmapHeader(bytes);
    QCOMPARE(QSize(header.width, header.height), QSize(2, 2));
    const QImage image = decodeBitmap(bytes);
    QCOMPARE(image.format(), format);
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(pixelsOf(image), pixels);
}

// Each row spoils a file and gives the whole message expected. Where a file has more than one
// thing wrong, the message also fixes which check comes first.
void TestBitmapDecode::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("not BM") << QByteArray("BA") + bitmap24().bytes().mid(2)
                            << "BMP picture does not start with \"BM\"";
    Bitmap cut = windowsThumbnail();
    // The header would run to 138. The message counts the bytes really there, not the size the
    // file states.
    cut.cutTo = 100; // inside the V5 header
    QTest::newRow("header cut short")
        << cut.bytes() << "BMP picture is cut short: 124-byte read at offset 14 is past the end (100 bytes)";
    // The pixel offset takes bytes 10 to 13, and only two of them are left.
    cut.cutTo = 12;
    QTest::newRow("file header cut short")
        << cut.bytes() << "BMP picture is cut short: 4-byte read at offset 10 is past the end (12 bytes)";
    Bitmap fieldsCut = bitmap24();
    fieldsCut.bitsPerPixel = 32;
    fieldsCut.compression = 3;
    fieldsCut.masks = {0xFF0000, 0xFF00, 0xFF, 0};
    fieldsCut.pixels.clear();
    // The masks stand at 54, 58 and 62, so red and green are whole and the read of blue starts
    // exactly at the end.
    fieldsCut.cutTo = 62; // the blue mask after the 40-byte header is missing
    QTest::newRow("masks cut short")
        << fieldsCut.bytes()
        << "BMP picture is cut short: 4-byte read at offset 62 is past the end (62 bytes)";

    Bitmap lastRowCut = bitmap24();
    // The missing byte is only padding of the last stored row, but the reader wants whole rows: 2
    // x 8 = 16 bytes from 54, with 69 in the file.
    lastRowCut.pixels.chop(1);
    QTest::newRow("pixels past the end")
        << lastRowCut.bytes() << "BMP picture needs 16 bytes of pixels at offset 54: it has 69 bytes";
    Bitmap offsetPastEnd = bitmap24();
    // As a signed 32-bit number this would be -256; the message shows that it is read as unsigned.
    offsetPastEnd.pixelOffset = 0xFFFFFF00;
    QTest::newRow("pixel offset past the end")
        << offsetPastEnd.bytes()
        << "BMP picture needs 16 bytes of pixels at offset 4294967040: it has 70 bytes";
    Bitmap offsetInHeader = windowsThumbnail();
    // 16 bytes from 54 do lie within the file, so only the comparison with the end of the headers
    // can refuse this one.
    offsetInHeader.pixelOffset = 54;
    QTest::newRow("pixels inside the headers")
        << offsetInHeader.bytes()
        << "BMP picture has its pixels at offset 54, inside its headers (138 bytes)";
    Bitmap fieldsInHeader = fieldsCut;
    fieldsInHeader.cutTo = -1;
    // The masks count as headers: 54 + 12 = 66 is the first offset allowed.
    fieldsInHeader.pixelOffset = 54; // over the masks after a 40-byte header
    fieldsInHeader.pixels = Rows32Bottom;
    QTest::newRow("pixels over the masks")
        << fieldsInHeader.bytes() << "BMP picture has its pixels at offset 54, inside its headers (66 bytes)";

    Bitmap huge = bitmap24();
    // 2^32 pixels, a product that is 0 in 32 bits. The file has 16 bytes of pixels, so the size
    // must be refused before the pixels are looked for.
    huge.width = 65536;
    huge.height = 65536;
    QTest::newRow("65536 x 65536")
        << huge.bytes()
        << "BMP picture of 65536 x 65536 pixels is too large: a thumbnail may have "
           "at most 16777216 pixels";
    // The cap is 4096 x 4096; one more column makes 16781312 pixels. The message gives the height
    // without its sign.
    huge.width = 4097;
    huge.height = -4096;
    QTest::newRow("one column past the cap, top-down")
        << huge.bytes()
        << "BMP picture of 4097 x 4096 pixels is too large: a thumbnail may have at most 16777216 pixels";

    // Unlike a height, a width has no meaning when negative.
    const std::pair<const char*, qint32> widths[] = {{"width 0", 0}, {"width -2", -2}};
    for (const auto& [name, width] : widths) {
        Bitmap bitmap = bitmap24();
        bitmap.width = width;
        QTest::newRow(name) << bitmap.bytes() << QStringLiteral("BMP picture has width %1").arg(width);
    }
    // -2^31 has no positive counterpart in 32 bits, so it cannot be turned into a number of rows
    // by changing its sign.
    const std::pair<const char*, qint32> heights[] = {{"height 0", 0}, {"height -2^31", qint32(0x80000000)}};
    for (const auto& [name, height] : heights) {
        Bitmap bitmap = bitmap24();
        bitmap.height = height;
        QTest::newRow(name) << bitmap.bytes() << QStringLiteral("BMP picture has height %1").arg(height);
    }

    Bitmap rle = bitmap24();
    // Both the depth and the compression are ones the reader does not take; the message expected
    // is the one about the depth.
    rle.bitsPerPixel = 8;
    rle.compression = 1;
    QTest::newRow("8 bits, RLE8") << rle.bytes()
                                  << "BMP picture has 8 bits per pixel: only 24 and 32 are read";
    Bitmap bits16 = bitmap24();
    bits16.bitsPerPixel = 16;
    QTest::newRow("16 bits") << bits16.bytes()
                             << "BMP picture has 16 bits per pixel: only 24 and 32 are read";
    Bitmap jpeg = bitmap24();
    jpeg.compression = 4;
    QTest::newRow("JPEG inside")
        << jpeg.bytes()
        << "BMP picture uses compression 4 (JPEG): only uncompressed pictures and bit fields are read";
    Bitmap alphaFields = bitmap24();
    alphaFields.bitsPerPixel = 32;
    alphaFields.compression = 6;
    QTest::newRow("alpha bit fields")
        << alphaFields.bytes()
        << "BMP picture uses compression 6 (alpha bit fields): only uncompressed "
           "pictures and bit fields are read";
    Bitmap fields24 = bitmap24();
    // The three masks written are all 0, which would be refused as well, but the depth is named
    // first.
    fields24.compression = 3;
    QTest::newRow("bit fields at 24 bits")
        << fields24.bytes() << "BMP picture has bit fields at 24 bits per pixel: only at 32";

    Bitmap mask555 = windowsThumbnail();
    // Five bits each: 0x7C00 is bits 10 to 14. The alpha mask of 0 is not at fault, since it only
    // means there is no alpha.
    mask555.masks = {0x7C00, 0x03E0, 0x001F, 0};
    QTest::newRow("masks of 5 bits")
        << mask555.bytes()
        << "BMP picture has bit masks red 00007c00, green 000003e0, blue 0000001f, alpha 00000000: only "
           "distinct whole bytes are read";
    Bitmap sameByte = windowsThumbnail();
    // Each mask is a whole byte by itself; only comparing them with one another finds the clash.
    // The next case does the same with alpha.
    sameByte.masks = {0x00FF0000, 0x00FF0000, 0x000000FF, 0xFF000000};
    QTest::newRow("red and green the same byte")
        << sameByte.bytes()
        << "BMP picture has bit masks red 00ff0000, green 00ff0000, blue 000000ff, alpha ff000000: only "
           "distinct whole bytes are read";
    Bitmap alphaOverRed = windowsThumbnail();
    alphaOverRed.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FF0000};
    QTest::newRow("alpha over red")
        << alphaOverRed.bytes()
        << "BMP picture has bit masks red 00ff0000, green 0000ff00, blue 000000ff, alpha 00ff0000: only "
           "distinct whole bytes are read";

    Bitmap os2 = bitmap24();
    os2.infoSize = 12;
    QTest::newRow("OS/2 header")
        << os2.bytes() << "BMP picture has a 12-byte info header: only 40, 52, 56, 108 and 124 are read";
    Bitmap planes = bitmap24();
    planes.planes = 0;
    QTest::newRow("0 planes") << planes.bytes() << "BMP picture has 0 planes: only 1 is allowed";
}

void TestBitmapDecode::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QCOMPARE(refusalOf(bytes), message);
}

// The picture object: a bitmap is known by its "BM", its size read on load, decoded on request;
// what the header refuses is refused on load, what only the pixels show on the decode.
void TestBitmapDecode::pictureHoldsBitmaps()
{
    const QByteArray thumbnail = windowsThumbnail().bytes();
    TJPEGImage picture;
    picture.LoadFromBytes(thumbnail);
    QVERIFY(picture.IsBmp());
    QVERIFY(!picture.IsPng());
    QCOMPARE(QSize(picture.Width(), picture.Height()), QSize(2, 2));
    QCOMPARE(picture.Data(), thumbnail);
    QCOMPARE(picture.ToBitmap().format(), QImage::Format_ARGB32);
    QCOMPARE(pixelsOf(picture.ToBitmap()), Translucent);

    TJPEGImage shared;
    shared.Assign(picture);
    QVERIFY(shared.IsBmp());
    // The kind follows the last bytes loaded: the object that held a bitmap holds a JPEG now.
    picture.LoadFromBytes(jpegfixtures::fixture(QStringLiteral("colour.jpg")));
    QVERIFY(!picture.IsBmp());

    TJPEGImage headerOnly;
    headerOnly.LoadHeaderOnly(thumbnail);
    // Empty() although the kind and the size are known: only the header was taken in.
    QVERIFY(headerOnly.Empty());
    QVERIFY(headerOnly.IsBmp());
    QCOMPARE(QSize(headerOnly.Width(), headerOnly.Height()), QSize(2, 2));

    Bitmap os2 = bitmap24();
    os2.infoSize = 12;
    TJPEGImage refused;
    QVERIFY_THROWS_EXCEPTION(EPictureError, refused.LoadFromBytes(os2.bytes()));
    // After a refused load the object still holds the bytes and knows their kind, but has no size.
    QVERIFY(refused.IsBmp());
    QCOMPARE(QSize(refused.Width(), refused.Height()), QSize(0, 0));
    QCOMPARE(refused.Data(), os2.bytes());
    // The order of these two matters: the first ToBitmap() throws, and the next gives a null image
    // without throwing.
    QVERIFY_THROWS_EXCEPTION(EPictureError, refused.ToBitmap());
    QVERIFY(refused.ToBitmap().isNull());

    // The size shows; the decode refuses before allocating 16 GB.
    Bitmap huge = bitmap24();
    huge.width = 65536;
    huge.height = 65536;
    TJPEGImage tooLarge;
    // Loading does not apply the cap on pixels, so this must not throw.
    tooLarge.LoadFromBytes(huge.bytes());
    QCOMPARE(QSize(tooLarge.Width(), tooLarge.Height()), QSize(65536, 65536));
    // Caught by hand, not with the macro, because the message is compared too.
    try {
        tooLarge.ToBitmap();
        QFAIL("the picture was decoded");
    } catch (const EPictureError& e) {
        QCOMPARE(e.message(),
                 QStringLiteral("BMP picture of 65536 x 65536 pixels is too large: a thumbnail may "
                                "have at most 16777216 pixels"));
    }

    Bitmap lastRowCut = bitmap24();
    lastRowCut.pixels.chop(1);
    TJPEGImage cut;
    // The header is whole, so the load succeeds with 69 of the 70 bytes; the missing one is
    // noticed when the rows are wanted.
    cut.LoadFromBytes(lastRowCut.bytes());
    QCOMPARE(QSize(cut.Width(), cut.Height()), QSize(2, 2));
    QVERIFY_THROWS_EXCEPTION(EPictureError, cut.ToBitmap());
    QVERIFY(cut.ToBitmap().isNull());
}

// Every bitmap of the shared caches against Pillow, pixel by pixel. Pillow keeps alpha as stored
// (straight); where every alpha byte is 0 we show the picture opaque and Pillow transparent.
void TestBitmapDecode::realCachesDecodeLikePillow()
{
    // The name says in a failure which file and offset the picture came from.
    struct Picture
    {
        QString name;
        QByteArray bytes;
    };
    std::vector<Picture> pictures;
    for (const char* file : {"fmt32-thumbcache_16.db", "fmt32-thumbcache_32.db", "fmt32-thumbcache_48.db"}) {
        QFile cache(QStringLiteral(VISTREL_SHARED_DIR "/fixtures/thumbcache/") + QLatin1String(file));
        QVERIFY2(cache.open(QIODevice::ReadOnly), file);
        const QByteArray bytes = cache.readAll();
        // The caches hold pictures in other formats too; only bitmaps are taken. Each is kept as a
        // QByteArray in the list, since `bytes` is gone when the loop turns to the next file.
        for (const ExplorerCacheEntry& entry : parseExplorerCache(bytes).entries)
            if (entry.format == CachePictureFormat::Bmp)
                pictures.push_back({QStringLiteral("%1 at %2").arg(QLatin1String(file)).arg(entry.offset),
                                    entry.dataIn(bytes).toByteArray()});
    }
    // With no bitmaps found the loops below would compare nothing and the test would pass.
    QVERIFY(!pictures.empty());

    // All pictures go to one Python process, each as a 4-byte little-endian length and then its
    // bytes.
    QByteArray records;
    for (const Picture& picture : pictures) {
        char length[4];
        qToLittleEndian(quint32(picture.bytes.size()), length);
        records.append(length, 4).append(picture.bytes);
    }
    QProcess pillow;
    pillow.start(QStringLiteral(VISTREL_PYTHON3),
                 {QStringLiteral(VISTREL_SOURCE_DIR "/tests/jpeg/pillow_rgba.py")});
    QVERIFY(pillow.waitForStarted());
    pillow.write(records);
    // Tells the script that no more pictures follow; QProcess closes the channel once what was
    // written has gone out. A script that reads to the end of its input would otherwise wait until
    // the time limit of two minutes.
    pillow.closeWriteChannel();
    QVERIFY(pillow.waitForFinished(120000));
    // The script's own code for a missing Pillow: the test is skipped. Any other code but 0 fails
    // it and shows what the script wrote to its error output.
    if (pillow.exitCode() == 3)
        QSKIP("Pillow (PIL) is not installed for " VISTREL_PYTHON3);
    QVERIFY2(pillow.exitCode() == 0, pillow.readAllStandardError().constData());
    // For each picture, in the order sent: width and height as 32-bit little-endian numbers, then
    // red, green, blue, alpha for each pixel, rows from the top without padding.
    const QByteArray seen = pillow.readAllStandardOutput();

    qsizetype offset = 0;
    for (const Picture& picture : pictures) {
        TJPEGImage ours;
        ours.LoadFromBytes(picture.bytes);
        QVERIFY(ours.IsBmp());
        const QImage& image = ours.ToBitmap();
        // Checked before the two numbers are read, so that output ending early fails the test
        // instead of being read past its end.
        QVERIFY2(offset + 8 <= seen.size(), qPrintable(picture.name));
        const QSize size(qFromLittleEndian<quint32>(seen.constData() + offset),
                         qFromLittleEndian<quint32>(seen.constData() + offset + 4));
        offset += 8;
        // Also what keeps the loops below inside our image, as they run over Pillow's size.
        QCOMPARE(image.size(), size);
        const qsizetype pixelBytes = qsizetype(size.width()) * size.height() * 4;
        QVERIFY2(offset + pixelBytes <= seen.size(), qPrintable(picture.name));
        const auto* rgba = reinterpret_cast<const uchar*>(seen.constData() + offset);
        // Moved on here for the next picture, because the loops advance `rgba` and not `offset`.
        offset += pixelBytes;
        bool transparent = true;
        // Alpha is every fourth byte from index 3. One that is not 0 is enough: 00 00 40 00 leaves
        // the alphas as stored, 00 00 00 00 makes every expected pixel opaque.
        for (qsizetype i = 3; i < pixelBytes; i += 4)
            transparent = transparent && rgba[i] == 0;
        for (int y = 0; y < size.height(); ++y) {
            // `rgba` runs on through the rows without being set again, which works because no
            // bytes lie between them.
            for (int x = 0; x < size.width(); ++x, rgba += 4) {
                const QRgb expected = qRgba(rgba[0], rgba[1], rgba[2], transparent ? 0xFF : rgba[3]);
                if (image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("%1, pixel (%2, %3): %4, Pillow %5")
                                         .arg(picture.name)
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expected, 8, 16, QLatin1Char('0'))));
            }
        }
    }
    // Bytes left over would mean that the script answered with more than the pictures sent.
    QCOMPARE(offset, seen.size());
}

// A QCoreApplication is enough for QProcess and QImage, so the test needs no display.
QTEST_GUILESS_MAIN(TestBitmapDecode)
#include "TestBitmapDecode.moc"
