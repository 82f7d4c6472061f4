// Reading a "CMMM" thumbnail cache: the header, then a walk over the entries from the first one
// up to the first available one, resynchronised at the next "CMMM" after a damaged entry.
#include "ExplorerCache.h"

#include "ByteReader.h"
#include "Crc64.h"

#include <QtEndian>

namespace {

constexpr QByteArrayView Signature("CMMM");

// File header, 24 bytes.
constexpr qsizetype HeaderSize = 24;
constexpr qsizetype VersionOffset = 4;   // u32
constexpr qsizetype CacheTypeOffset = 8; // u32
// Formats 20 and 21: u32 first entry at 12, first available at 16, entry count at 20.
// Formats 26 and later: u32 0 at 12, first entry at 16, first available at 20.
struct HeaderLayout
{
    qsizetype firstEntryOffset;
    qsizetype firstAvailableOffset;
    qsizetype entryCountOffset; // or -1
};
constexpr HeaderLayout Header20{12, 16, 20};
constexpr HeaderLayout Header30{16, 20, -1};

// Entry fields common to every format.
constexpr qsizetype EntrySizeOffset = 4; // u32, the whole entry
constexpr qsizetype EntryHashOffset = 8; // u64

// Where the formats differ: the fields after the hash.
struct EntryLayout
{
    qsizetype extensionOffset;    // 8 bytes of UTF-16, or -1
    qsizetype idSizeOffset;       // u32, then u32 padding size and u32 data size
    qsizetype dimensionsOffset;   // u32 width, u32 height, or -1
    qsizetype dataChecksumOffset; // u64, followed by the u64 header checksum
    qsizetype fixedSize;          // bytes before the id string
};

constexpr EntryLayout Format20{16, 24, -1, 40, 56};
constexpr EntryLayout Format21{-1, 16, -1, 32, 48};
constexpr EntryLayout Format30{-1, 16, 28, 40, 56};

std::optional<EntryLayout> entryLayout(quint32 version)
{
    switch (version) {
    case 20:
        return Format20;
    case 21:
        return Format21;
    case 26: // early builds of Windows 8
    case 28:
    case 30:
    case 31:
    case 32:
        return Format30;
    default:
        return std::nullopt;
    }
}

CachePictureFormat sniffFormat(QByteArrayView data)
{
    if (data.isEmpty())
        return CachePictureFormat::None;
    if (data.startsWith("BM"))
        return CachePictureFormat::Bmp;
    if (data.startsWith("\xFF\xD8\xFF"))
        return CachePictureFormat::Jpeg;
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return CachePictureFormat::Png;
    return CachePictureFormat::Unknown;
}

// UTF-16LE without a terminator, read one unit at a time: the bytes need not be aligned.
QString utf16At(QByteArrayView bytes)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.data(), text.size(), text.data());
    return text;
}

// One entry whose signature is at `offset` and that must end by `end`. Throws FormatError
// naming what is wrong; the caller records it and resynchronises.
ExplorerCacheEntry readEntry(const ByteReader& reader, QByteArrayView bytes, const EntryLayout& layout,
                             qsizetype offset, qsizetype end)
{
    if (end - offset < layout.fixedSize)
        throw FormatError(
            QStringLiteral("entry header cut: %1 bytes left before offset %2, the header takes %3")
                .arg(end - offset)
                .arg(end)
                .arg(layout.fixedSize));
    if (reader.bytesAt(offset, 4) != Signature)
        throw FormatError(QStringLiteral("no \"CMMM\" entry signature"));

    ExplorerCacheEntry entry;
    entry.offset = offset;
    entry.entrySize = reader.u32At(offset + EntrySizeOffset);
    if (entry.entrySize < layout.fixedSize)
        throw FormatError(QStringLiteral("entry size %1 is smaller than its %2-byte header")
                              .arg(entry.entrySize)
                              .arg(layout.fixedSize));
    if (entry.entrySize > end - offset)
        throw FormatError(QStringLiteral("entry size %1 runs past the end of the entries at offset %2")
                              .arg(entry.entrySize)
                              .arg(end));

    const quint32 idSize = reader.u32At(offset + layout.idSizeOffset);
    const quint32 paddingSize = reader.u32At(offset + layout.idSizeOffset + 4);
    entry.dataSize = reader.u32At(offset + layout.idSizeOffset + 8);
    // In 64 bits: three u32 sizes cannot wrap.
    const quint64 used = quint64(layout.fixedSize) + idSize + paddingSize + entry.dataSize;
    if (used > entry.entrySize)
        throw FormatError(
            QStringLiteral("id string (%1 bytes), padding (%2) and data (%3) run past the %4-byte entry")
                .arg(idSize)
                .arg(paddingSize)
                .arg(entry.dataSize)
                .arg(entry.entrySize));
    if (idSize % 2 != 0)
        throw FormatError(QStringLiteral("id string size %1 is odd; it holds UTF-16").arg(idSize));

    entry.hash = reader.u64At(offset + EntryHashOffset);
    if (layout.extensionOffset >= 0) {
        entry.extension = utf16At(reader.bytesAt(offset + layout.extensionOffset, 8));
        const qsizetype terminator = entry.extension.indexOf(QChar(0));
        if (terminator >= 0)
            entry.extension.truncate(terminator);
    }
    if (layout.dimensionsOffset >= 0) {
        entry.width = reader.u32At(offset + layout.dimensionsOffset);
        entry.height = reader.u32At(offset + layout.dimensionsOffset + 4);
        entry.dimensionsStored = true;
    }
    entry.idString = utf16At(reader.bytesAt(offset + layout.fixedSize, idSize));
    entry.dataOffset = offset + layout.fixedSize + idSize + paddingSize;
    const QByteArrayView data = reader.bytesAt(entry.dataOffset, entry.dataSize);
    entry.format = sniffFormat(data);

    entry.dataChecksum = reader.u64At(offset + layout.dataChecksumOffset);
    entry.headerChecksum = reader.u64At(offset + layout.dataChecksumOffset + 8);
    entry.dataChecksumOk = cacheEntryDataChecksum(data) == entry.dataChecksum;
    entry.headerChecksumOk =
        cacheEntryHeaderChecksum(bytes.sliced(offset, layout.dataChecksumOffset + 8)) == entry.headerChecksum;
    return entry;
}

} // namespace

QString cachePictureFormatName(CachePictureFormat format)
{
    switch (format) {
    case CachePictureFormat::None:
        return QStringLiteral("none");
    case CachePictureFormat::Bmp:
        return QStringLiteral("bmp");
    case CachePictureFormat::Jpeg:
        return QStringLiteral("jpeg");
    case CachePictureFormat::Png:
        return QStringLiteral("png");
    case CachePictureFormat::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

bool looksLikeExplorerCache(QByteArrayView bytes)
{
    return bytes.startsWith(Signature);
}

ExplorerCacheFile parseExplorerCache(QByteArrayView bytes)
{
    if (!looksLikeExplorerCache(bytes))
        throw FormatError(QStringLiteral("not a thumbnail cache: no \"CMMM\" signature at offset 0"));
    if (bytes.size() < HeaderSize)
        throw FormatError(QStringLiteral("thumbnail cache header cut: %1 bytes, the header takes %2")
                              .arg(bytes.size())
                              .arg(HeaderSize));
    const ByteReader reader(bytes);
    ExplorerCacheFile cache;
    cache.version = reader.u32At(VersionOffset);
    const std::optional<EntryLayout> layout = entryLayout(cache.version);
    if (!layout)
        throw FormatError(QStringLiteral("thumbnail cache format version %1 is not one this reader knows "
                                         "(20, 21, 26, 28, 30, 31, 32)")
                              .arg(cache.version));
    cache.cacheType = reader.u32At(CacheTypeOffset);
    const HeaderLayout header = cache.version <= 21 ? Header20 : Header30;
    cache.firstEntryOffset = reader.u32At(header.firstEntryOffset);
    cache.firstAvailableOffset = reader.u32At(header.firstAvailableOffset);
    if (header.entryCountOffset >= 0)
        cache.entryCount = reader.u32At(header.entryCountOffset);
    if (cache.firstEntryOffset == 0) // not set: no entry was ever written
        return cache;

    const qsizetype fileSize = bytes.size();
    qsizetype offset = cache.firstEntryOffset;
    if (offset < HeaderSize || offset > fileSize) {
        cache.damage.push_back({header.firstEntryOffset,
                                QStringLiteral("first entry offset %1 is outside the entries (%2 to %3)")
                                    .arg(cache.firstEntryOffset)
                                    .arg(HeaderSize)
                                    .arg(fileSize),
                                0});
        offset = HeaderSize;
    }
    qsizetype end = cache.firstAvailableOffset;
    if (end < offset || end > fileSize) {
        // Entries may still be there: walk to the end of the file instead.
        cache.damage.push_back({header.firstAvailableOffset,
                                QStringLiteral("first available offset %1 is outside the entries (%2 to %3)")
                                    .arg(cache.firstAvailableOffset)
                                    .arg(offset)
                                    .arg(fileSize),
                                0});
        end = fileSize;
    }

    // Every step moves forward: past a whole entry (at least its fixed part), or to a later
    // "CMMM", so the walk ends within the file and looks at each byte a bounded number of times.
    while (offset < end) {
        try {
            cache.entries.push_back(readEntry(reader, bytes, *layout, offset, end));
            offset += cache.entries.back().entrySize;
        } catch (const FormatError& e) {
            const qsizetype next = bytes.first(end).indexOf(Signature, offset + 1);
            const qsizetype resumeAt = next < 0 ? end : next;
            // A run of broken entries, each found where resynchronising landed, is one damaged
            // stretch: its first fault stands for it, and a file of nothing but "CMMM" cannot
            // make a record per four bytes.
            if (!cache.damage.empty() &&
                cache.damage.back().offset + cache.damage.back().skippedBytes == offset)
                cache.damage.back().skippedBytes = resumeAt - cache.damage.back().offset;
            else
                cache.damage.push_back({offset, e.message(), resumeAt - offset});
            offset = resumeAt;
        }
    }
    return cache;
}

QString cacheHashText(quint64 hash)
{
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

QStringList explorerCacheBuckets(quint32 version)
{
    switch (version) {
    case 20:
    case 21:
        return {QStringLiteral("32"), QStringLiteral("96"), QStringLiteral("256"), QStringLiteral("1024"),
                QStringLiteral("sr")};
    case 26:
    case 28:
    case 30:
        return {QStringLiteral("16"), QStringLiteral("32"),   QStringLiteral("48"),
                QStringLiteral("96"), QStringLiteral("256"),  QStringLiteral("1024"),
                QStringLiteral("sr"), QStringLiteral("wide"), QStringLiteral("exif")};
    case 31:
        return {QStringLiteral("16"),
                QStringLiteral("32"),
                QStringLiteral("48"),
                QStringLiteral("96"),
                QStringLiteral("256"),
                QStringLiteral("1024"),
                QStringLiteral("1600"),
                QStringLiteral("sr"),
                QStringLiteral("wide"),
                QStringLiteral("exif"),
                QStringLiteral("wide_alternate")};
    case 32:
        return {QStringLiteral("16"),
                QStringLiteral("32"),
                QStringLiteral("48"),
                QStringLiteral("96"),
                QStringLiteral("256"),
                QStringLiteral("768"),
                QStringLiteral("1280"),
                QStringLiteral("1920"),
                QStringLiteral("2560"),
                QStringLiteral("sr"),
                QStringLiteral("wide"),
                QStringLiteral("exif"),
                QStringLiteral("wide_alternate"),
                QStringLiteral("custom_stream")};
    default:
        return {};
    }
}
