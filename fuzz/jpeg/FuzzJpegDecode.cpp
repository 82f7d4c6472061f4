// Decode a JPEG as the preview does: load the bytes, read the header, convert to a bitmap.
#include "Jpeg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TJPEGImage picture;
    try {
        picture.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const AppError&) {
        // The program still offers a picture whose header did not read for display.
    }
    try {
        picture.ToBitmap();
    } catch (const AppError&) {
        // Rejecting damaged bytes is fine; the kept bitmap must still be safe to ask for.
        picture.ToBitmap();
    }
    return 0;
}
