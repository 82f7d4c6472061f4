// Fuzz target: the report's work for one entry, its picture decoded and made a PNG in memory.
// The bytes are the picture as a thumbnail stream holds it (JPEG, Windows 2000 rebuilt JPEG or
// PNG); a PNG made must read back at the size reported.
#include "AxThumbsDB.h"
#include "DecodeCost.h"
#include "ReportPicture.h"

#include <QImage>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAxThumbsDBFileInfo entry;
    entry.picture = TAxThumbsDBFileInfo::PictureState::Readable;
    entry.storedBytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        entry.jpgThumb.LoadFromBytes(entry.storedBytes);
    } catch (const AppError&) {
        // As the reader marks a picture whose header does not read.
        entry.picture = TAxThumbsDBFileInfo::PictureState::Undecodable;
    }
    DecodeBudget budget = DecodeBudget::forFileOf(qint64(size));
    const ReportPicture picture = reportPicture(entry, budget);
    if (picture.png.isEmpty() == picture.problem.isEmpty())
        __builtin_trap(); // either a PNG or the reason there is none
    if (!picture.png.isEmpty()) {
        const QImage back = QImage::fromData(picture.png, "PNG");
        if (back.width() != picture.width || back.height() != picture.height)
            __builtin_trap();
    }
    return 0;
}
