// The quick header read against libjpeg's: for any bytes both must give the same error number,
// and on success the same fields. A difference aborts.
#include "JpegDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    JpegHeader quick;
    JpegHeader library;
    const int quickCode = readJpegHeader(bytes, quick);
    const int libraryCode = readJpegHeaderWithLibjpeg(bytes, library);
    if (quickCode != libraryCode || (quickCode == 0 && !(quick == library)))
        std::abort();
    return 0;
}
