// Windows bitmap headers; see BitmapHeader.h.
#include "BitmapHeader.h"

#include "ByteReader.h"
#include "Jpeg.h"

#include <QtEndian>
#include <limits>
#include <optional>

namespace {

// BITMAPFILEHEADER, 14 bytes: "BM", u32 file size, two u16 reserved, u32 offset of the pixels.
constexpr qsizetype PixelOffsetOffset = 10;
constexpr qsizetype FileHeaderSize = 14;
// BITMAPINFOHEADER from offset 14; its V2 to V5 successors add fields after these.
constexpr qsizetype InfoSizeOffset = 14;    // u32: 40, 52, 56, 108 (V4) or 124 (V5)
constexpr qsizetype WidthOffset = 18;       // i32
constexpr qsizetype HeightOffset = 22;      // i32, negative for rows stored top row first
constexpr qsizetype PlanesOffset = 26;      // u16, always 1
constexpr qsizetype BitCountOffset = 28;    // u16
constexpr qsizetype CompressionOffset = 30; // u32
// u32 masks of red, green, blue and alpha: in the V2 (52) and later headers (alpha from V3, 56),
// or for a 40-byte header with bit fields the three colour masks right after it.
constexpr qsizetype RedMaskOffset = 54;
constexpr qsizetype GreenMaskOffset = 58;
constexpr qsizetype BlueMaskOffset = 62;
constexpr qsizetype AlphaMaskOffset = 66;

constexpr quint32 UncompressedRgb = 0; // BI_RGB
constexpr quint32 BitFields = 3;       // BI_BITFIELDS

QString compressionName(quint32 compression)
{
    switch (compression) {
    case 1:
        return QStringLiteral(" (RLE8)");
    case 2:
        return QStringLiteral(" (RLE4)");
    case 4:
        return QStringLiteral(" (JPEG)");
    case 5:
        return QStringLiteral(" (PNG)");
    case 6:
        return QStringLiteral(" (alpha bit fields)");
    default:
        return QString();
    }
}

[[noreturn]] void refuse(const QString& what)
{
    throw EPictureError(QStringLiteral("BMP picture %1").arg(what));
}

// The byte a mask selects: masks of whole bytes are the ones Windows and every common writer use.
std::optional<int> byteShift(quint32 mask)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (mask == 0xFFu << shift)
            return shift;
    return std::nullopt;
}

BitmapLayout readLayout(const ByteReader& reader)
{
    BitmapLayout layout;
    BitmapHeader& header = layout.header;
    if (reader.bytesAt(0, 2) != "BM")
        refuse(QStringLiteral("does not start with \"BM\""));
    layout.pixelOffset = reader.u32At(PixelOffsetOffset);
    const quint32 infoSize = reader.u32At(InfoSizeOffset);
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        refuse(
            QStringLiteral("has a %1-byte info header: only 40, 52, 56, 108 and 124 are read").arg(infoSize));
    reader.bytesAt(InfoSizeOffset, infoSize); // the whole header is there
    const auto width = qint32(reader.u32At(WidthOffset));
    const auto height = qint32(reader.u32At(HeightOffset));
    if (width <= 0)
        refuse(QStringLiteral("has width %1").arg(width));
    if (height == 0 || height == std::numeric_limits<qint32>::min())
        refuse(QStringLiteral("has height %1").arg(height));
    header.width = width;
    header.height = height < 0 ? -height : height;
    header.topDown = height < 0;
    if (const quint16 planes = reader.u16At(PlanesOffset); planes != 1)
        refuse(QStringLiteral("has %1 planes: only 1 is allowed").arg(planes));
    header.bitsPerPixel = reader.u16At(BitCountOffset);
    if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32)
        refuse(QStringLiteral("has %1 bits per pixel: only 24 and 32 are read").arg(header.bitsPerPixel));
    header.compression = reader.u32At(CompressionOffset);
    if (header.compression != UncompressedRgb && header.compression != BitFields)
        refuse(QStringLiteral("uses compression %1%2: only uncompressed pictures and bit fields are read")
                   .arg(header.compression)
                   .arg(compressionName(header.compression)));
    if (header.compression == BitFields && header.bitsPerPixel != 32)
        refuse(QStringLiteral("has bit fields at %1 bits per pixel: only at 32").arg(header.bitsPerPixel));
    layout.headersEnd = FileHeaderSize + infoSize;
    if (header.compression == BitFields) {
        // After a 40-byte header the three colour masks follow it. The later headers hold their
        // own masks; the shared Windows 10 thumbnails follow their V5 header with three more
        // (red and blue swapped against the header's), which we pass over with the rest of the
        // bytes before the pixels: the header's masks are the ones the pictures' colours match.
        if (infoSize == 40)
            layout.headersEnd += 12;
        const quint32 red = reader.u32At(RedMaskOffset);
        const quint32 green = reader.u32At(GreenMaskOffset);
        const quint32 blue = reader.u32At(BlueMaskOffset);
        const quint32 alpha = infoSize >= 56 ? reader.u32At(AlphaMaskOffset) : 0;
        const auto redShift = byteShift(red);
        const auto greenShift = byteShift(green);
        const auto blueShift = byteShift(blue);
        const auto alphaShift = byteShift(alpha);
        const bool overlap =
            (red & green) || (red & blue) || (green & blue) || ((red | green | blue) & alpha);
        if (!redShift || !greenShift || !blueShift || (alpha != 0 && !alphaShift) || overlap)
            refuse(QStringLiteral("has bit masks red %1, green %2, blue %3, alpha %4: only distinct whole "
                                  "bytes are read")
                       .arg(red, 8, 16, QLatin1Char('0'))
                       .arg(green, 8, 16, QLatin1Char('0'))
                       .arg(blue, 8, 16, QLatin1Char('0'))
                       .arg(alpha, 8, 16, QLatin1Char('0')));
        layout.shifts = {*redShift, *greenShift, *blueShift, alpha != 0 ? alphaShift : std::nullopt};
    }
    return layout;
}

BitmapLayout readCheckedLayout(QByteArrayView bytes)
{
    try {
        return readLayout(ByteReader(bytes));
    } catch (const FormatError& e) {
        refuse(QStringLiteral("is cut short: %1").arg(e.message()));
    }
}

} // namespace

bool looksLikeBitmap(QByteArrayView bytes)
{
    return bytes.startsWith("BM");
}

BitmapHeader readBitmapHeader(QByteArrayView bytes)
{
    return readCheckedLayout(bytes).header;
}

BitmapLayout readBitmapLayout(QByteArrayView bytes)
{
    return readCheckedLayout(bytes);
}
