// PNG read without Qt Gui, against Qt's own decoder: the header read must not crash on any
// bytes, and a picture found to decode cleanly must decode in Qt at the size its header gives.
// A difference aborts.
#include "Jpeg.h"
#include "PngFile.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    PngHeader header;
    try {
        header = readPngHeader(bytes);
    } catch (const EPictureError&) {
        if (pngDecodesCleanly(bytes))
            std::abort();
        return 0;
    }
    if (pngDecodesCleanly(bytes)) {
        const QImage decoded = QImage::fromData(bytes, "PNG");
        if (decoded.isNull() || decoded.width() != header.width || decoded.height() != header.height)
            std::abort();
    }
    return 0;
}
