// Decoding one entry's picture for the report and encoding it as PNG, in memory.
#include "ReportPicture.h"

#include "AxThumbsDB.h"
#include "DecodeCost.h"
#include "PictureFiles.h"
#include "ThumbExport.h"

#include <QImage>

ReportPicture reportPicture(const TAxThumbsDBFileInfo& entry, DecodeBudget& budget)
{
    ReportPicture result;
    if (!entry.hasPicture())
        return result;
    if (entry.picture != TAxThumbsDBFileInfo::PictureState::Readable || entry.jpgThumb.Empty()) {
        result.problem = QStringLiteral("not decoded: the picture's header cannot be read");
        return result;
    }
    // A header that reads gives the cost; one that does not fails below without decoding.
    if (const std::optional<DecodeCost> cost = decodeCostOf(entry.jpgThumb.Data());
        cost && !budget.spend(cost->decodedPixels)) {
        result.problem =
            QStringLiteral("not decoded: it would take %1 million decoded pixels, past the %2 million "
                           "left of what the report decodes of this cache (16 million and 64 a "
                           "byte of its file)")
                .arg(QString::number(double(cost->decodedPixels) / 1e6, 'f', 1),
                     QString::number(double(budget.left()) / 1e6, 'f', 1));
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
