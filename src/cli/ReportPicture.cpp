// Decoding one entry's picture for the report and encoding it as PNG, in memory.
#include "cli/ReportPicture.h"

#include "thumbcache/AxThumbsDB.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

ReportPicture reportPicture(const TAxThumbsDBFileInfo& entry)
{
    ReportPicture result;
    if (!entry.hasPicture())
        return result;
    if (!entry.decodable || entry.jpgThumb.Empty()) {
        result.problem = QStringLiteral("not decoded: the picture's header cannot be read");
        return result;
    }
    QByteArray png;
    {
        // Shares the entry's bytes; the bitmap decoded here belongs to this copy alone.
        TJPEGImage picture;
        picture.Assign(entry.jpgThumb);
        QImage bitmap;
        try {
            bitmap = picture.ToBitmap();
        } catch (const EPictureError& e) {
            result.problem = QStringLiteral("not decoded: ") + e.message();
            return result;
        }
        if (bitmap.isNull()) {
            result.problem = QStringLiteral("not decoded: nothing of the picture could be read");
            return result;
        }
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(bitmap)) {
            result.problem = QStringLiteral("no PNG made: ") + writer.errorString();
            return result;
        }
        result.width = bitmap.width();
        result.height = bitmap.height();
    }
    result.png = std::move(png);
    return result;
}
