// Files made from decoded pictures; see PictureFiles.h.
#include "PictureFiles.h"

#include "BitmapFile.h"
#include "Jpeg.h"
#include "JpegEncode.h"
#include "ThumbExport.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>

// Encodes a decoded picture as BMP, PNG or JPEG in memory and then hands the bytes to
// replaceFileWhole(), so a picture that cannot be encoded raises its error before the target is
// touched. The writers expect a picture that is not null, which is asserted in debug builds only.
void writeBitmapFile(const QString& fileName, const QImage& picture)
{
    Q_ASSERT(!picture.isNull());
    QByteArray bytes;
    try {
        bytes = bitmapBytes(picture);
    } catch (const EPictureError& e) {
        // bitmapBytes() knows no file name, so its error becomes an EExportError that carries one.
        throw EExportError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), e.message()));
    }
    replaceFileWhole(fileName, bytes);
}

void writePngFile(const QString& fileName, const QImage& picture)
{
    Q_ASSERT(!picture.isNull());
    replaceFileWhole(fileName, pngBytes(picture));
}

void writeJpegFile(const QString& fileName, const QImage& picture)
{
    Q_ASSERT(!picture.isNull());
    // Made from a picture that was itself decoded from a JPEG, so a high quality loses little more.
    replaceFileWhole(fileName, encodeJpeg(picture, 95));
}

QByteArray pngBytes(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named outright, because a buffer has no file suffix to tell it.
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture))
        throw EExportError(QStringLiteral("cannot make a PNG of a %1 x %2 picture: %3")
                               .arg(picture.width())
                               .arg(picture.height())
                               .arg(writer.errorString()));
    return bytes;
}
