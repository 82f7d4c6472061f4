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
            database.GetThumbInfo(i, info);
            if (info != database.entry(i))
                __builtin_trap();
            // A name without a path finds an entry of that name (the first one).
            const QString& line = database.ThumbnailItems.Strings(i);
            if (line.contains(QLatin1Char('/')) || line.contains(QLatin1Char('\\')) ||
                line.contains(QLatin1Char(':')))
                continue;
            info = nullptr;
            database.GetThumbInfo(line, info);
            if (!info || info->storedName.compare(database.entry(i)->storedName, Qt::CaseInsensitive) != 0)
                __builtin_trap();
        }
    } catch (const AppError&) {
        // Rejecting a damaged cache is fine; crashes, leaks and hangs are what we look for.
    }
    return 0;
}
