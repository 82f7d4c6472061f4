// The central thumbnail caches of Windows Vista to 11 (thumbcache_*.db, iconcache_*.db): a flat
// little-endian file, a 24-byte "CMMM" header, then one "CMMM" entry per picture.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

// What the data of an entry holds, by its first bytes.
enum class CachePictureFormat { None, Bmp, Jpeg, Png, Unknown };

// "none", "bmp", "jpeg", "png" or "unknown".
QString cachePictureFormatName(CachePictureFormat format);

// Something in a cache (or its index) that breaks the format, and how much the reader passed
// over to go on after it (0 when it went on where it was).
struct ExplorerCacheDamage
{
    qsizetype offset = 0;       // where the damage was found
    QString what;               // "entry size 0 is smaller than its 56-byte header"
    qsizetype skippedBytes = 0; // from `offset` to where reading went on
};

struct ExplorerCacheEntry
{
    qsizetype offset = 0;  // of the entry's "CMMM"
    quint32 entrySize = 0; // the whole entry, as stored
    quint64 hash = 0;      // the thumbnail cache id
    QString extension;     // format 20 only: the file's extension, else empty
    QString idString;      // UTF-16: the hash in hex, or a shell path
    qsizetype dataOffset = 0;
    quint32 dataSize = 0; // 0: an entry without a picture
    quint32 width = 0;    // formats 26 and later; 0 before
    quint32 height = 0;
    bool dimensionsStored = false; // formats 26 and later store width and height; 20 and 21 do not
    CachePictureFormat format = CachePictureFormat::None;
    quint64 headerChecksum = 0; // as stored
    bool headerChecksumOk = false;
    quint64 dataChecksum = 0; // as stored
    bool dataChecksumOk = false;

    // The picture bytes inside the file they were parsed from.
    QByteArrayView dataIn(QByteArrayView fileBytes) const { return fileBytes.sliced(dataOffset, dataSize); }
};

struct ExplorerCacheFile
{
    quint32 version = 0;   // 20 Vista, 21 Windows 7, 26/28/30 Windows 8.0, 31 Windows 8.1, 32 Windows 10/11
    quint32 cacheType = 0; // which bucket: see explorerCacheBuckets()
    quint32 firstEntryOffset = 0;
    quint32 firstAvailableOffset = 0;
    std::optional<quint32> entryCount; // stored by formats 20 and 21 only; not always accurate
    std::vector<ExplorerCacheEntry> entries;
    std::vector<ExplorerCacheDamage> damage;
};

// A thumbnail cache id as Explorer's files and tools write it: 16 lower-case hex digits.
QString cacheHashText(quint64 hash);

// Whether the bytes start like a cache ("CMMM").
bool looksLikeExplorerCache(QByteArrayView bytes);

// Reads a whole cache. A damaged entry is recorded in `damage` and reading goes on at the next
// "CMMM"; checksums are verified per entry and never drop one. Throws FormatError when the bytes
// are not a cache at all: no "CMMM", a header cut short, a format version this reader does not know.
ExplorerCacheFile parseExplorerCache(QByteArrayView bytes);

// The bucket files of a format version in cache-type order ("16", "32", ..., "sr", "wide", ...),
// which is also the order of the offsets in an index entry; empty for a version not known.
QStringList explorerCacheBuckets(quint32 version);
