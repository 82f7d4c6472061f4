// Fuzz target: the same bytes read as a Vista-11 thumbnail cache and as its index. Whatever is
// listed must lie inside the file, in order and without overlap.
#include "ExplorerCache.h"
#include "ExplorerCacheIndex.h"

#include "ByteReader.h"

#include <cstddef>
#include <cstdint>

namespace {

void readCache(QByteArrayView bytes)
{
    ExplorerCacheFile cache;
    try {
        cache = parseExplorerCache(bytes);
    } catch (const AppError&) {
        // Rejecting what is no cache is fine; crashes, leaks and hangs are what we look for.
        return;
    }
    qsizetype end = 0;
    for (const ExplorerCacheEntry& entry : cache.entries) {
        if (entry.offset < end || entry.entrySize > quint64(bytes.size() - entry.offset))
            __builtin_trap();
        end = entry.offset + entry.entrySize;
        if (entry.dataOffset < entry.offset || entry.dataOffset + qsizetype(entry.dataSize) > end)
            __builtin_trap();
        if (entry.dataIn(bytes).size() != qsizetype(entry.dataSize))
            __builtin_trap();
    }
    for (const ExplorerCacheDamage& damage : cache.damage) {
        if (damage.offset < 0 || damage.skippedBytes < 0 ||
            damage.offset + damage.skippedBytes > bytes.size())
            __builtin_trap();
    }
}

void readIndex(QByteArrayView bytes)
{
    ExplorerCacheIndex index;
    try {
        index = parseExplorerCacheIndex(bytes);
    } catch (const AppError&) {
        return;
    }
    for (const ExplorerCacheIndexEntry& entry : index.entries) {
        if (entry.offset < index.entriesOffset || entry.offset >= bytes.size() || entry.hash == 0 ||
            entry.bucketOffsets.size() != index.buckets.size())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    readCache(bytes);
    readIndex(bytes);
    return 0;
}
