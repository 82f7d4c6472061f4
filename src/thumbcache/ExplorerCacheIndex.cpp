// Reading a thumbnail cache index: its header, then a table of fixed-size entries that runs to
// the end of the file.
#include "ExplorerCacheIndex.h"

#include "ByteReader.h"

namespace {

constexpr QByteArrayView Signature("IMMM");
constexpr qsizetype LeadingFieldSize = 4; // before the signature from Windows 8 on; meaning unknown

// Header fields, relative to the signature.
constexpr qsizetype VersionOffset = 4; // u32
// Formats 20 and 21: u32 unknown at 8, u32 used entries at 12, u32 total entries at 16, u32 at 20.
// Formats 26 and later: 8 bytes unknown at 8, u32 used entries at 16, u32 total entries at 20.
struct IndexLayout
{
    qsizetype usedOffset;
    qsizetype totalOffset;
    qsizetype headerSize; // from the signature
    qsizetype entrySize;
    qsizetype lastModifiedOffset;  // u64 FILETIME, or -1
    qsizetype flagsOffset;         // u32
    qsizetype bucketOffsetsOffset; // u32 per bucket
};

// The header holds at least the signature, version, unknown and the two counts.
constexpr qsizetype MinimumHeaderSize = 24;

// Entries: u64 hash at 0, then
//  format 20: FILETIME at 8, flags at 16, 5 bucket offsets at 20 (40 bytes);
//  format 21: flags at 8, 5 bucket offsets at 12 (32 bytes);
//  formats 26 and later: flags at 8, u32 unknown at 12, one offset per bucket from 16; 9 and 11
//  buckets (formats 30 and 31) are followed by a u32 unknown: 56, 64 and 72 bytes.
// The Windows 10 header (format 32) goes on after the counts with a u32 file size and a u32 entry
// count per bucket and one more u32: 144 bytes with the leading field. FIXME: 30 and 31 are
// assumed to do the same with their buckets; no real one has been seen.
IndexLayout indexLayout(quint32 version, qsizetype bucketCount)
{
    const qsizetype laterHeaderSize = 28 + 8 * bucketCount;
    switch (version) {
    case 20:
        return {12, 16, 24, 40, 8, 16, 20};
    case 21:
        return {12, 16, 24, 32, -1, 8, 12};
    case 31:
        return {16, 20, laterHeaderSize, 64, -1, 8, 16};
    case 32:
        return {16, 20, laterHeaderSize, 72, -1, 8, 16};
    default: // 26, 28, 30
        return {16, 20, laterHeaderSize, 56, -1, 8, 16};
    }
}

} // namespace

bool looksLikeExplorerCacheIndex(QByteArrayView bytes)
{
    return bytes.startsWith(Signature) ||
           bytes.sliced(qMin(bytes.size(), LeadingFieldSize)).startsWith(Signature);
}

ExplorerCacheIndex parseExplorerCacheIndex(QByteArrayView bytes)
{
    ExplorerCacheIndex index;
    if (bytes.startsWith(Signature))
        index.signatureOffset = 0;
    else if (looksLikeExplorerCacheIndex(bytes))
        index.signatureOffset = LeadingFieldSize;
    else
        throw FormatError(
            QStringLiteral("not a thumbnail cache index: no \"IMMM\" signature at offset 0 or 4"));

    const ByteReader reader(bytes);
    const qsizetype base = index.signatureOffset;
    if (bytes.size() - base < 8)
        throw FormatError(QStringLiteral("thumbnail cache index header cut: %1 bytes").arg(bytes.size()));
    index.version = reader.u32At(base + VersionOffset);
    index.buckets = explorerCacheBuckets(index.version);
    if (index.buckets.isEmpty())
        throw FormatError(
            QStringLiteral("thumbnail cache index format version %1 is not one this reader knows "
                           "(20, 21, 26, 28, 30, 31, 32)")
                .arg(index.version));
    const IndexLayout layout = indexLayout(index.version, index.buckets.size());
    if (bytes.size() < base + MinimumHeaderSize)
        throw FormatError(QStringLiteral("thumbnail cache index header cut: %1 bytes, the header takes %2")
                              .arg(bytes.size())
                              .arg(base + MinimumHeaderSize));
    index.usedEntries = reader.u32At(base + layout.usedOffset);
    index.totalEntries = reader.u32At(base + layout.totalOffset);

    // The table is anchored at the end of the file, which does not depend on how far the header
    // runs: true of the real 8.1+ index, and it keeps readable the versions whose header we have
    // only from notes.
    const quint64 tableSize = quint64(index.totalEntries) * quint64(layout.entrySize);
    qsizetype count = index.totalEntries;
    if (tableSize <= quint64(bytes.size() - base - MinimumHeaderSize)) {
        index.entriesOffset = bytes.size() - qsizetype(tableSize);
    } else {
        index.entriesOffset = qMin(bytes.size(), base + layout.headerSize);
        const qsizetype room = bytes.size() - index.entriesOffset;
        count = room / layout.entrySize;
        index.damage.push_back(
            {base + layout.totalOffset,
             QStringLiteral("entry table of %1 entries (%2 bytes) does not fit in the %3 bytes "
                            "after the header; reading the %4 whole entries there")
                 .arg(index.totalEntries)
                 .arg(tableSize)
                 .arg(room)
                 .arg(count),
             0});
    }

    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype offset = index.entriesOffset + i * layout.entrySize;
        ExplorerCacheIndexEntry entry;
        entry.hash = reader.u64At(offset);
        if (entry.hash == 0) // a free slot
            continue;
        entry.offset = offset;
        if (layout.lastModifiedOffset >= 0)
            entry.lastModified = reader.u64At(offset + layout.lastModifiedOffset);
        entry.flags = reader.u32At(offset + layout.flagsOffset);
        entry.bucketOffsets.reserve(index.buckets.size());
        for (qsizetype bucket = 0; bucket < index.buckets.size(); ++bucket)
            entry.bucketOffsets.push_back(reader.u32At(offset + layout.bucketOffsetsOffset + 4 * bucket));
        index.entries.push_back(std::move(entry));
    }
    return index;
}
