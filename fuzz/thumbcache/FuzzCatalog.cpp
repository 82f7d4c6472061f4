// Fuzz target: parsing a Catalog stream.
#include "Catalog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Catalog catalog = parseCatalog(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Every entry takes at least 20 bytes after the 16-byte header.
    if (catalog.entries.size() * 20 + 16 > size + 16)
        __builtin_trap();
    return 0;
}
