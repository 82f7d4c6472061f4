// PNG without Qt Gui: the header as libpng reads it, whether a picture decodes whole (checked
// against damaged copies of pictures Qt and ImageMagick wrote), and the PNGs we write, read back
// by Qt.
#include "Jpeg.h"
#include "JpegFixtures.h"
#include "JpegRead.h"
#include "PngFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

namespace {

// The PNG is built in memory and `qFatal` ends the run if Qt cannot write it, so callers never get
// a partial file. `Rgb` calls this during static initialisation, before `main`.
QByteArray pngOf(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture))
        qFatal("Qt cannot write the test PNG");
    return bytes;
}

// The seed is fixed, so a given size and format has the same bytes in every run and the damage
// done at set offsets below stays reproducible. Bytes are filled rather than pixels, whatever the
// format: in ARGB32 the alpha varies too. Byte 2 of row 1 is 6 + 5 plus 0 to 8, so 11 to 19;
// larger sums wrap at 256.
QImage noise(int width, int height, QImage::Format format)
{
    QImage picture(width, height, format);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        uchar* row = picture.scanLine(y);
        for (qsizetype x = 0; x < picture.bytesPerLine(); ++x)
            row[x] = uchar(x * 3 + y * 5 + int(random.bounded(9))); // gradients with noise
    }
    // The row bytes are palette indices here and can take any value up to 255, so the colour table
    // needs all 256 entries.
    if (format == QImage::Format_Indexed8) {
        for (int i = 0; i < 256; ++i)
            picture.setColor(i, qRgb(i, 255 - i, i / 2));
    }
    return picture;
}

// The chunks of a PNG, each as its length, type, data and CRC, from after the signature.
struct Chunk
{
    QByteArray type;
    // Length and CRC are not kept: `chunkBytes` works both out again from the type and these
    // bytes, so a test can change the data freely.
    QByteArray data;
};

// Offset 8 skips the signature, and 12 is the smallest chunk: length, type and CRC of 4 bytes
// each. IHDR with its 13 data bytes takes 25, so the next chunk starts at 33. CRCs are skipped
// unchecked, which lets already damaged pictures be taken apart; a tail of fewer than 12 bytes is
// dropped.
QList<Chunk> chunksOf(const QByteArray& png)
{
    QList<Chunk> chunks;
    for (qsizetype offset = 8; offset + 12 <= png.size();) {
        const auto length = qsizetype(qFromBigEndian<quint32>(png.constData() + offset));
        chunks.append({png.mid(offset + 4, 4), png.mid(offset + 8, length)});
        offset += 12 + length;
    }
    return chunks;
}

// With `rightCrc` false one bit of the CRC is flipped, so the chunk is well formed except for its
// checksum.
QByteArray chunkBytes(const Chunk& chunk, bool rightCrc = true)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(chunk.data.size()), bytes.data());
    bytes += chunk.type + chunk.data;
    // A PNG chunk's CRC covers type and data but not the length, hence the 4 bytes skipped at the
    // front.
    quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 4), uInt(bytes.size() - 4)));
    if (!rightCrc)
        crc ^= 1;
    QByteArray crcBytes(4, '\0');
    qToBigEndian<quint32>(crc, crcBytes.data());
    return bytes + crcBytes;
}

QByteArray joined(const QList<Chunk>& chunks)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& chunk : chunks)
        png += chunkBytes(chunk);
    return png;
}

// `uncompress` needs the whole output buffer up front: rows beyond 1 MiB, or a zlib stream that is
// incomplete, end the run. `size` goes in as the room available and comes back as the bytes
// written.
QByteArray inflated(const QByteArray& zlibData)
{
    QByteArray out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(zlibData.constData()), uLong(zlibData.size())) != Z_OK)
        qFatal("test PNG does not inflate");
    out.truncate(qsizetype(size));
    return out;
}

// `compressBound` gives the worst-case size, so a single `compress` call has enough room even for
// noise that does not shrink.
QByteArray deflated(const QByteArray& raw)
{
    QByteArray out(qsizetype(compressBound(uLong(raw.size()))), '\0');
    uLongf size = uLongf(out.size());
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
             uLong(raw.size()));
    out.truncate(qsizetype(size));
    return out;
}

// `png` changed by `change`, applied to its chunk list; the CRCs are made right again, so only
// the change itself is wrong.
QByteArray edited(const QByteArray& png, const std::function<void(QList<Chunk>&)>& change)
{
    QList<Chunk> chunks = chunksOf(png);
    change(chunks);
    return joined(chunks);
}

// Finds the first chunk of that type. A missing one ends the run, so callers use the index without
// checking it.
qsizetype indexOf(const QList<Chunk>& chunks, const char* type)
{
    for (qsizetype i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type)
            return i;
    qFatal("no %s chunk", type);
}

// The pixel data of the PNG with its inflated rows changed by `change`, deflated again.
QByteArray withRows(const QByteArray& png, const std::function<void(QByteArray&)>& change)
{
    return edited(png, [&](QList<Chunk>& chunks) {
        // Only the first IDAT is inflated, so the picture must hold its complete zlib stream in
        // that one chunk. The rows are still filtered: each starts with its filter byte, which
        // makes 1 + 17 * 3 = 52 bytes for a row of `Rgb` and 468 for its 9 rows.
        Chunk& idat = chunks[indexOf(chunks, "IDAT")];
        QByteArray rows = inflated(idat.data);
        change(rows);
        idat.data = deflated(rows);
    });
}

// The base that most damaged copies start from. The row arithmetic in the tests (17 * 3 + 1)
// depends on its width and format, so change them together.
const QByteArray Rgb = pngOf(noise(17, 9, QImage::Format_RGB888));

} // namespace

class TestPngFile : public QObject
{
    Q_OBJECT

private slots:
    void readsTheHeader_data();
    void readsTheHeader();
    void refusesHeaders_data();
    void refusesHeaders();
    void decodesCleanly_data();
    void decodesCleanly();
    void writesWhatQtReadsBack_data();
    void writesWhatQtReadsBack();
};

void TestPngFile::readsTheHeader_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("grayscale");
    QTest::newRow("RGB") << Rgb << QSize(17, 9) << false;
    QTest::newRow("RGB and alpha") << pngOf(noise(3, 40, QImage::Format_ARGB32)) << QSize(3, 40) << false;
    QTest::newRow("palette") << pngOf(noise(6, 5, QImage::Format_Indexed8)) << QSize(6, 5) << false;
    const QByteArray grey = pngOf(noise(8, 4, QImage::Format_Grayscale8));
    QTest::newRow("8-bit grey") << grey << QSize(8, 4) << true;
    // A transparent grey makes Qt show the picture with a palette instead.
    QTest::newRow("8-bit grey with tRNS") << edited(grey, [](QList<Chunk>& chunks) {
        // For a grey picture tRNS holds one 16-bit sample, here level 0. PNG wants it before the
        // pixel data.
        chunks.insert(indexOf(chunks, "IDAT"), {"tRNS", QByteArray(2, '\0')});
    }) << QSize(8, 4) << false;
    // Only 8-bit grey without transparency counts as grayscale; 16-bit grey does not.
    QTest::newRow("16-bit grey") << pngOf(noise(2, 2, QImage::Format_Grayscale16)) << QSize(2, 2) << false;
    QTest::newRow("interlaced") << jpegfixtures::fixture(QStringLiteral("interlaced.png")) << QSize(13, 11)
                                << false;
    // libpng drops an ancillary chunk with a bad CRC and reads on.
    QByteArray badText = Rgb;
    const QByteArray text = chunkBytes({"tEXt", "a\0b"}, false);
    // 8 bytes of signature and 25 of IHDR: the bad chunk goes in directly after IHDR.
    badText.insert(8 + 25, text);
    QTest::newRow("an ancillary chunk with a bad CRC") << badText << QSize(17, 9) << false;
}

void TestPngFile::readsTheHeader()
{
    QFETCH(QByteArray, png);
    QFETCH(QSize, size);
    QFETCH(bool, grayscale);
    const PngHeader header = readPngHeader(png);
    QCOMPARE(QSize(header.width, header.height), size);
    QCOMPARE(header.grayscale, grayscale);
    // And as the picture holding those bytes reports them.
    TJPEGImage picture;
    picture.LoadFromBytes(png);
    QVERIFY(picture.IsPng());
    QCOMPARE(QSize(picture.Width(), picture.Height()), size);
    QCOMPARE(picture.Grayscale(), grayscale);
}

void TestPngFile::refusesHeaders_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<QString>("expected");
    // `offset` counts within IHDR's data: width at 0, height at 4, bit depth at 8, interlace
    // method at 12. `edited` renews the CRC, so a refusal is due to the value and not to the
    // checksum.
    const auto withIhdr = [](int offset, QByteArray value) {
        return edited(Rgb,
                      [=](QList<Chunk>& chunks) { chunks[0].data.replace(offset, value.size(), value); });
    };
    QTest::newRow("no signature") << Rgb.mid(1) << "no PNG signature";
    QByteArray badCrc = Rgb;
    // Signature 8, length and type 8, data 13: byte 29 is the first of IHDR's CRC.
    badCrc[8 + 8 + 13] = char(badCrc[8 + 8 + 13] ^ 1);
    QTest::newRow("IHDR with a bad CRC") << badCrc << "IHDR: CRC error";
    // 30 bytes leave just one of IHDR's four CRC bytes.
    QTest::newRow("IHDR cut short") << Rgb.left(30) << "no IHDR chunk";
    QTest::newRow("width 0") << withIhdr(0, QByteArray(4, '\0')) << "each side must be 1 to 1000000";
    // 0x000F4241 is 1000001, one past the limit. The explicit size 4 is needed because the literal
    // starts with a zero byte.
    QTest::newRow("height past libpng's limit")
        << withIhdr(4, QByteArray("\x00\x0f\x42\x41", 4)) << "each side must be 1 to 1000000";
    QTest::newRow("RGB at 4 bits") << withIhdr(8, QByteArray(1, 4)) << "colour type 2 with bit depth 4";
    QTest::newRow("interlace method 2") << withIhdr(12, QByteArray(1, 2)) << "interlace 2";
    QTest::newRow("palette without PLTE") << edited(pngOf(noise(6, 5, QImage::Format_Indexed8)),
                                                    [](QList<Chunk>& c) { c.removeAt(indexOf(c, "PLTE")); })
                                          << "without PLTE";
    // Ten bytes after IHDR are too few for even an empty chunk, which takes 12.
    QTest::newRow("cut before IDAT") << Rgb.left(8 + 25 + 10) << "end before the pixel data";
    // An upper-case first letter marks a chunk as critical, so a reader that does not know it may
    // not skip it.
    QTest::newRow("an unknown critical chunk") << edited(Rgb, [](QList<Chunk>& c) {
        c.insert(1, {"ABCD", "x"});
    }) << "ABCD chunk before the pixel data";
}

void TestPngFile::refusesHeaders()
{
    QFETCH(QByteArray, png);
    QFETCH(QString, expected);
    try {
        readPngHeader(png);
        QFAIL("read");
    } catch (const EPictureError& e) {
        // The expected text is only a part of the message, so wording around it may change.
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
    }
    // The same bytes must give a plain false here, not an exception.
    QVERIFY(!pngDecodesCleanly(png));
}

void TestPngFile::decodesCleanly_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<bool>("clean");
    const QByteArray rgba = pngOf(noise(30, 20, QImage::Format_ARGB32));
    QTest::newRow("RGB") << Rgb << true;
    QTest::newRow("RGB and alpha") << rgba << true;
    QTest::newRow("palette") << pngOf(noise(9, 3, QImage::Format_Indexed8)) << true;
    QTest::newRow("1-bit") << pngOf(noise(11, 3, QImage::Format_Mono)) << true;
    QTest::newRow("16-bit grey") << pngOf(noise(5, 6, QImage::Format_Grayscale16)) << true;
    QTest::newRow("interlaced") << jpegfixtures::fixture(QStringLiteral("interlaced.png")) << true;
    // The pixel data may be spread over IDAT chunks of any size, down to none.
    QTest::newRow("IDAT in pieces of 1, 0 and 7 bytes") << edited(rgba, [](QList<Chunk>& chunks) {
        const qsizetype at = indexOf(chunks, "IDAT");
        const QByteArray data = chunks.takeAt(at).data;
        QList<Chunk> pieces;
        // Each turn takes 8 bytes as 1 + 0 + 7. `mid` shortens or empties the last pieces: 20
        // bytes end with 1, 0 and 3. The pieces go back where the original chunk stood, so they
        // remain consecutive.
        for (qsizetype offset = 0; offset < data.size(); offset += 8) {
            pieces.append({"IDAT", data.mid(offset, 1)});
            pieces.append({"IDAT", QByteArray()});
            pieces.append({"IDAT", data.mid(offset + 1, 7)});
        }
        for (qsizetype i = 0; i < pieces.size(); ++i)
            chunks.insert(at + i, pieces[i]);
    }) << true;

    QByteArray flipped = Rgb;
    const qsizetype idat = Rgb.indexOf("IDAT");
    // `idat` points at the chunk type, so this is byte 16 of the compressed data. The CRC is left
    // as it was and no longer matches.
    flipped[idat + 20] = char(flipped[idat + 20] ^ 0x10);
    QTest::newRow("a byte of the pixel data changed") << flipped << false;
    // Even an empty change rebuilds the CRCs, so the damage can be noticed only in the compressed
    // data itself.
    QTest::newRow("the pixel data changed, its CRC made right")
        << edited(flipped, [](QList<Chunk>&) {}) << false;
    // Takes off exactly one row of 52 bytes, filter byte included, leaving 8 of 9.
    QTest::newRow("a row short") << withRows(Rgb, [](QByteArray& rows) { rows.chop(17 * 3 + 1); }) << false;
    QTest::newRow("a byte too many") << withRows(Rgb, [](QByteArray& rows) { rows.append('\0'); }) << false;
    // Byte 208 is the filter byte of the fifth row; PNG defines filters 0 to 4.
    QTest::newRow("an unknown row filter")
        << withRows(Rgb, [](QByteArray& rows) { rows[(17 * 3 + 1) * 4] = 5; }) << false;
    QTest::newRow("bytes after the compressed data")
        << edited(Rgb, [](QList<Chunk>& chunks) { chunks[indexOf(chunks, "IDAT")].data.append("xyz"); })
        << false;
    // IDAT chunks must follow one another directly. The stream is complete when joined, so the
    // chunk in between is the only thing wrong.
    QTest::newRow("IDAT chunks apart") << edited(Rgb, [](QList<Chunk>& chunks) {
        const qsizetype at = indexOf(chunks, "IDAT");
        const QByteArray data = chunks[at].data;
        chunks[at].data = data.left(10);
        chunks.insert(at + 1, {"tEXt", "a\0b"});
        chunks.insert(at + 2, {"IDAT", data.mid(10)});
    }) << false;
    // IEND has no data, so it is exactly the last 12 bytes.
    QTest::newRow("no IEND") << Rgb.chopped(12) << false;
    QTest::newRow("cut in the pixel data") << Rgb.left(Rgb.indexOf("IDAT") + 30) << false;
    QByteArray badText = Rgb;
    // Steps back over the length field to put the chunk in front of IEND. The header read
    // tolerates such a chunk, as `readsTheHeader_data` expects; a clean decode does not.
    badText.insert(Rgb.indexOf("IEND") - 4, chunkBytes({"tEXt", "a\0b"}, false));
    QTest::newRow("an ancillary chunk with a bad CRC") << badText << false;
    QTest::newRow("PLTE after the pixel data") << edited(Rgb, [](QList<Chunk>& chunks) {
        chunks.insert(indexOf(chunks, "IEND"), {"PLTE", QByteArray(3, '\0')});
    }) << false;
    // libpng refuses both; a loose reading of the chunks would not: FF is "ancillary" by its
    // case bit, and crc32 of four FF bytes is FF FF FF FF.
    QTest::newRow("a chunk type that is not four letters") << edited(Rgb, [](QList<Chunk>& chunks) {
        chunks.insert(indexOf(chunks, "IDAT"), {QByteArray(4, '\xFF'), QByteArray()});
    }) << false;
    QTest::newRow("a second PLTE") << edited(pngOf(noise(9, 3, QImage::Format_Indexed8)),
                                             [](QList<Chunk>& chunks) {
                                                 // The copy lands right behind the first PLTE, still
                                                 // before the pixel data, so only the repetition is
                                                 // wrong.
                                                 const Chunk palette = chunks.at(indexOf(chunks, "PLTE"));
                                                 chunks.insert(indexOf(chunks, "PLTE") + 1, palette);
                                             })
                                   << false;
}

void TestPngFile::decodesCleanly()
{
    QFETCH(QByteArray, png);
    QFETCH(bool, clean);
    QCOMPARE(pngDecodesCleanly(png), clean);
    // Those that decode cleanly show in Qt too.
    if (clean)
        QVERIFY(!QImage::fromData(png, "PNG").isNull());
}

// Each row fills one column: a picture to encode as it is, or a JPEG from which the test makes the
// picture.
void TestPngFile::writesWhatQtReadsBack_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QByteArray>("jpeg");
    // 37 pixels are 111 bytes, which QImage pads to 112 per row, so padding that slipped into the
    // RGB rows would show.
    QTest::newRow("gradients with noise, odd size") << noise(37, 23, QImage::Format_RGB888) << QByteArray();
    QTest::newRow("one pixel") << noise(1, 1, QImage::Format_RGB888) << QByteArray();
    // Through the RGB decode, as extract writes Windows 2000 pictures.
    QTest::newRow("a decoded JPEG") << QImage() << jpegfixtures::fixture(QStringLiteral("colour.jpg"));
}

void TestPngFile::writesWhatQtReadsBack()
{
    QFETCH(QImage, picture);
    QFETCH(QByteArray, jpeg);
    RgbPicture rgb;
    if (!jpeg.isEmpty()) {
        QCOMPARE(decodeJpegToRgb(jpeg, rgb), 0);
        // The rows are packed, so the stride is passed explicitly instead of QImage's 4-byte
        // alignment. This QImage only borrows the pixels of `rgb`; `copy` gives `picture` its own.
        picture = QImage(reinterpret_cast<const uchar*>(rgb.pixels.constData()), rgb.width, rgb.height,
                         rgb.width * 3, QImage::Format_RGB888)
                      .copy();
    } else {
        rgb.width = picture.width();
        rgb.height = picture.height();
        // Appends row by row and only `width * 3` bytes of each, which leaves QImage's padding
        // out.
        for (int y = 0; y < picture.height(); ++y)
            rgb.pixels.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 3);
    }
    const QByteArray png = encodePng(rgb);
    QVERIFY(pngDecodesCleanly(png));
    const QImage back = QImage::fromData(png, "PNG");
    QCOMPARE(back.size(), picture.size());
    // QImages of different formats do not compare equal, and Qt may read the PNG back in another
    // one, hence the conversion.
    QCOMPARE(back.convertToFormat(QImage::Format_RGB888), picture);
}

// Runs without a GUI application object, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestPngFile)
#include "TestPngFile.moc"
