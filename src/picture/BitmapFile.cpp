// Windows bitmaps; see BitmapFile.h.
#include "BitmapFile.h"

#include "Jpeg.h"

#include <QtEndian>
#include <cstring>
#include <limits>

namespace {

constexpr int FileHeaderSize = 14;      // BITMAPFILEHEADER
constexpr int InfoHeaderSize = 40;      // BITMAPINFOHEADER
constexpr qint32 PixelsPerMetre = 3780; // 96 dots per inch

void putU16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The picture in a format whose bytes go into the bitmap as they are, or after swapping
// red and blue: the depth follows what the decoder made of the thumbnail.
QImage inBitmapFormat(const QImage& picture)
{
    switch (picture.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return picture;
    default:
        return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                 : QImage::Format_RGB888);
    }
}

} // namespace

QByteArray bitmapBytes(const QImage& source)
{
    const QImage picture = inBitmapFormat(source);
    const int bitsPerPixel = picture.depth();
    const QList<QRgb> palette = bitsPerPixel == 8 ? picture.colorTable() : QList<QRgb>();
    // Rows are padded to whole 4-byte words and stored bottom row first.
    const qint64 rowBytes = (qint64(picture.width()) * bitsPerPixel + 31) / 32 * 4;
    const qint64 pixelBytes = rowBytes * picture.height();
    const qint64 pixelOffset = FileHeaderSize + InfoHeaderSize + 4 * qint64(palette.size());
    if (pixelOffset + pixelBytes > std::numeric_limits<qint32>::max())
        throw EPictureError(QStringLiteral("a picture of %1 x %2 pixels is too large for a bitmap")
                                .arg(picture.width())
                                .arg(picture.height()));

    QByteArray out;
    out.reserve(int(pixelOffset + pixelBytes));
    out.append("BM", 2);
    putU32(out, quint32(pixelOffset + pixelBytes));
    putU32(out, 0); // two reserved words
    putU32(out, quint32(pixelOffset));
    putU32(out, InfoHeaderSize);
    putU32(out, quint32(picture.width()));
    putU32(out, quint32(picture.height())); // positive: bottom-up
    putU16(out, 1);                         // planes
    putU16(out, quint16(bitsPerPixel));
    putU32(out, 0); // BI_RGB, uncompressed
    putU32(out, quint32(pixelBytes));
    putU32(out, PixelsPerMetre);
    putU32(out, PixelsPerMetre);
    putU32(out, quint32(palette.size())); // colours used
    putU32(out, 0);                       // all of them important
    for (QRgb colour : palette) {
        const char entry[4] = {char(qBlue(colour)), char(qGreen(colour)), char(qRed(colour)), 0};
        out.append(entry, 4);
    }
    const qint64 usedBytes = qint64(picture.width()) * bitsPerPixel / 8;
    QByteArray row(int(rowBytes), '\0');
    for (int y = picture.height() - 1; y >= 0; --y) {
        const uchar* line = picture.constScanLine(y);
        if (picture.format() == QImage::Format_RGB888) {
            // The bitmap stores blue, green, red.
            for (qint64 x = 0; x < usedBytes; x += 3) {
                row[x] = char(line[x + 2]);
                row[x + 1] = char(line[x + 1]);
                row[x + 2] = char(line[x]);
            }
        } else {
            // 8-bit indexes, and 32-bit pixels kept in memory as blue, green, red, alpha.
            std::memcpy(row.data(), line, std::size_t(usedBytes));
        }
        out.append(row);
    }
    return out;
}
