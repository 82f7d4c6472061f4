// The index of the central thumbnail caches (thumbcache_idx.db, "IMMM"): one entry per thumbnail
// hash, saying at which offset each bucket file holds it. It holds no pictures.
#pragma once

#include "ExplorerCache.h"

#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <vector>

struct ExplorerCacheIndexEntry
{
    qsizetype offset = 0;     // of the index entry in the file
    quint64 hash = 0;         // the thumbnail cache id, as in the bucket files
    quint64 lastModified = 0; // format 20 only: a FILETIME; 0 in the others
    quint32 flags = 0;
    QList<quint32> bucketOffsets; // one per bucket, as stored: 0 or 0xFFFFFFFF when absent

    // Whether bucket `bucket` (cache-type order) holds this thumbnail.
    bool inBucket(qsizetype bucket) const
    {
        return bucket >= 0 && bucket < bucketOffsets.size() && bucketOffsets[bucket] != 0 &&
               bucketOffsets[bucket] != 0xFFFFFFFF;
    }
};

struct ExplorerCacheIndex
{
    qsizetype signatureOffset = 0; // 0, or 4 where a 4-byte field comes first (Windows 8 and later)
    quint32 version = 0;
    quint32 usedEntries = 0;  // as stored
    quint32 totalEntries = 0; // as stored: used and free
    qsizetype entriesOffset = 0;
    QStringList buckets;                          // the bucket files, in the order of bucketOffsets
    std::vector<ExplorerCacheIndexEntry> entries; // the used ones (hash not 0), in file order
    std::vector<ExplorerCacheDamage> damage;
};

// Whether the bytes look like an index: "IMMM" at offset 0 or 4.
bool looksLikeExplorerCacheIndex(QByteArrayView bytes);

// Reads the header and the used entries. An entry table cut short is recorded in `damage` and
// its whole entries read. Throws FormatError when the bytes are not an index at all: no "IMMM",
// a header cut short, a format version this reader does not know.
ExplorerCacheIndex parseExplorerCacheIndex(QByteArrayView bytes);
