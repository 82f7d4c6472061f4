// Windows bitmap files decoded; see BitmapDecode.h.
#include "BitmapDecode.h"

#include "Jpeg.h"
#include "JpegRead.h"

#include <QtEndian>

namespace {

[[noreturn]] void refuse(const QString& what)
{
    throw EPictureError(QStringLiteral("BMP picture %1").arg(what));
}

} // namespace

// Checks run from cheapest to dearest: the pixel cap, the offset and the byte count are all
// settled before the image is allocated, so a header with false sizes is refused by an
// EPictureError and not by a huge allocation or a read past the end.
QImage decodeBitmap(QByteArrayView bytes)
{
    const BitmapLayout layout = readBitmapLayout(bytes);
    const BitmapHeader& header = layout.header;
    if (quint64(header.width) * quint64(header.height) > MaxPicturePixels)
        refuse(QStringLiteral("of %1 x %2 pixels is too large: a thumbnail may have at most %3 pixels")
                   .arg(header.width)
                   .arg(header.height)
                   .arg(MaxPicturePixels));
    if (layout.pixelOffset < layout.headersEnd)
        refuse(QStringLiteral("has its pixels at offset %1, inside its headers (%2 bytes)")
                   .arg(layout.pixelOffset)
                   .arg(layout.headersEnd));
    // Rows are padded to whole 4-byte words. Under the pixel cap this stays far inside 64 bits.
    const qint64 rowBytes = (qint64(header.width) * header.bitsPerPixel + 31) / 32 * 4;
    // Five 24-bit pixels fill 15 bytes; (120 + 31) / 32 * 4 makes the row 16. The last row must
    // have its padding too.
    const qint64 pixelBytes = rowBytes * header.height;
    // The offset is compared first, so the subtraction cannot go below zero.
    if (layout.pixelOffset > bytes.size() || bytes.size() - layout.pixelOffset < pixelBytes)
        refuse(QStringLiteral("needs %1 bytes of pixels at offset %2: it has %3 bytes")
                   .arg(pixelBytes)
                   .arg(layout.pixelOffset)
                   .arg(bytes.size()));

    QImage image(header.width, header.height, QImage::Format_ARGB32);
    if (image.isNull())
        refuse(QStringLiteral("of %1 x %2 pixels: no memory for it").arg(header.width).arg(header.height));
    const ChannelShifts& shifts = layout.shifts;
    const bool hasAlpha = header.bitsPerPixel == 32 && shifts.alpha.has_value();
    quint32 alphaSeen = 0;
    for (int row = 0; row < header.height; ++row) {
        const auto* source =
            reinterpret_cast<const uchar*>(bytes.data() + layout.pixelOffset + row * rowBytes);
        auto* target =
            reinterpret_cast<QRgb*>(image.scanLine(header.topDown ? row : header.height - 1 - row));
        if (header.bitsPerPixel == 24) {
            for (int x = 0; x < header.width; ++x, source += 3)
                target[x] = qRgb(source[2], source[1], source[0]);
            continue;
        }
        // Any depth but 24 is read as 4-byte pixels, so this loop counts on 32 being the only
        // other one.
        for (int x = 0; x < header.width; ++x, source += 4) {
            const quint32 pixel = qFromLittleEndian<quint32>(source);
            const quint32 alpha = hasAlpha ? (pixel >> *shifts.alpha) & 0xFF : 0xFF;
            // Gathers the alpha bits of the whole picture: one pixel that is not fully transparent
            // is enough to keep every alpha value as stored.
            alphaSeen |= alpha;
            target[x] = qRgba(int((pixel >> shifts.red) & 0xFF), int((pixel >> shifts.green) & 0xFF),
                              int((pixel >> shifts.blue) & 0xFF), int(alpha));
        }
    }
    if (hasAlpha && alphaSeen != 0)
        return image;
    // No alpha, or alpha bytes that are all 0: opaque.
    for (int row = 0; row < header.height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < header.width; ++x)
            line[x] |= 0xFF000000u;
    }
    // Relabels the pixels in place without converting them; RGB32 expects the top byte to be 0xFF,
    // which the loop above has set.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}
