// Decoding one entry's picture for the report and encoding it as PNG, in memory.
#include "ReportPicture.h"

#include "AxThumbsDB.h"
#include "PictureFiles.h"
#include "ThumbExport.h"

#include <QImage>

ReportPicture reportPicture(const TAxThumbsDBFileInfo& entry)
{
    ReportPicture result;
    if (!entry.hasPicture())
        return result;
    if (entry.picture != TAxThumbsDBFileInfo::PictureState::Readable || entry.jpgThumb.Empty()) {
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
        try {
            png = pngBytes(bitmap);
        } catch (const EExportError& e) {
            result.problem = QStringLiteral("no PNG made: ") + e.message();
            return result;
        }
        result.width = bitmap.width();
        result.height = bitmap.height();
    }
    result.png = std::move(png);
    return result;
}
