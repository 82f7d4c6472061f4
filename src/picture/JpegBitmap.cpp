// The decoded bitmap of a picture (see Jpeg.h): the part of TJPEGImage that needs Qt Gui.
#include "Jpeg.h"

#include "BitmapDecode.h"
#include "JpegDecode.h"

#include <QImage>

// Holds the one image that a picture keeps after its first decode. ToBitmap checks the declared
// size, picks the PNG, BMP or JPEG route, and passes the result through `keep`, which stores it in
// m_bitmap; pictures joined by Assign then return references to the same QImage.
struct TJPEGImage::Bitmap
{
    QImage image;
};

const QImage& TJPEGImage::ToBitmap()
{
    static const QImage none;
    if (m_decodeTried)
        return m_bitmap ? m_bitmap->image : none;
    // Set before anything can throw, so a failed decode is not tried again: the next call returns
    // whatever was kept, or the null image `none`.
    m_decodeTried = true;
    // On the size the header declares, before anything is allocated for it.
    if (quint64(m_width) * quint64(m_height) > MaxPicturePixels)
        throw EPictureError(QStringLiteral("%1 picture of %2 x %3 pixels is too large: a thumbnail may have "
                                           "at most %4 pixels")
                                .arg(m_png   ? QStringLiteral("PNG")
                                     : m_bmp ? QStringLiteral("BMP")
                                             : QStringLiteral("JPEG"))
                                .arg(m_width)
                                .arg(m_height)
                                .arg(MaxPicturePixels));
    // The returned reference points into the object m_bitmap owns, so it outlives this call but
    // not the last picture sharing that bitmap.
    const auto keep = [this](QImage image) -> const QImage& {
        auto bitmap = std::make_shared<Bitmap>(Bitmap{std::move(image)});
        m_bitmap = bitmap;
        return bitmap->image;
    };
    if (m_png) {
        const QImage decoded = QImage::fromData(m_bytes, "PNG");
        if (decoded.isNull())
            throw EPictureError(QStringLiteral("PNG picture cannot be decoded"));
        return keep(decoded.convertToFormat(QImage::Format_ARGB32));
    }
    if (m_bmp)
        return keep(decodeBitmap(m_bytes));
    QImage decoded;
    const int code = decodeJpeg(m_bytes, decoded);
    // Kept before the code is checked, so rows decoded ahead of an error remain available to later
    // calls.
    const QImage& bitmap = keep(std::move(decoded));
    if (code == JpegTooManyScans)
        throw EPictureError(QStringLiteral("JPEG picture has more than %1 scans: too many for a thumbnail, "
                                           "not decoded")
                                .arg(MaxJpegScans));
    if (code != 0)
        throw EJPEG(code);
    return bitmap;
}
