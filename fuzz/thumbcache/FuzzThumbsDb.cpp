// Fuzz target: a whole thumbnail database read from a compound file held in memory.
#include "storage/Storages.h"
#include "thumbcache/AxThumbsDB.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ComPtr<IStorage> storage;
    if (FAILED(StgOpenStorageOnBytes(bytes, STGM_READ | STGM_SHARE_EXCLUSIVE, &storage)) || !storage)
        return 0;
    try {
        TAxThumbsDB database(QStringLiteral("fuzz.db"), storage);
        for (int i = 0; i < database.GetThumbnailCount(); ++i) {
            TAxThumbsDBFileInfo* info = nullptr;
            database.GetThumbInfo(database.ThumbnailItems.Strings(i), info);
            if (!info)
                __builtin_trap();  // every line must find an entry
        }
    } catch (const AppError&) {
        // Rejecting a damaged cache is fine; crashes, leaks and hangs are what we look for.
    }
    return 0;
}
