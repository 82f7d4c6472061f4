// list, and the command line as a whole.
#include "CliCommands.h"

#include "AxThumbsDB.h"
#include "CacheFiles.h"
#include "CliCommon.h"
#include "Digests.h"
#include "ExplorerCacheIndex.h"
#include "ExplorerCacheListing.h"
#include "FileTime.h"
#include "JsonText.h"
#include "SizeText.h"
#include "TextTable.h"
#include "WorkInOrder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// The Picture column: width×height and what kind of picture, or why there is none.
void addPictureCell(TextTable& table, const TAxThumbsDBFileInfo& entry)
{
    using PictureState = TAxThumbsDBFileInfo::PictureState;
    if (entry.damage == TAxThumbsDBFileInfo::Damage::StreamMissing) {
        table.add(entry.dwIndex == 0 ? QStringLiteral("none: entry number 0 names no stream")
                                     : QStringLiteral("none: stream %1 missing").arg(entry.streamName));
    } else if (entry.picture == PictureState::Missing) {
        table.add(QStringLiteral("none: ") + entry.problem);
    } else if (entry.picture == PictureState::Undecodable) {
        table.add(std::string_view("none: not a readable picture"));
    } else {
        table.add(quint64(entry.jpgThumb.Width())).addUtf8("\u00D7", 1).add(quint64(entry.jpgThumb.Height()));
        if (entry.format == TAxThumbsDBFileInfo::Format::Png)
            table.add(std::string_view(" PNG"));
        else if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
            table.add(std::string_view(" (Windows 2000)"));
        if (entry.origin == TAxThumbsDBFileInfo::Origin::Orphan)
            table.add(std::string_view(", orphan"));
        else if (entry.origin == TAxThumbsDBFileInfo::Origin::Recovered)
            table.add(std::string_view(", recovered"));
    }
    table.endCell();
}

// The name of what an Explorer cache entry holds: "bmp", "jpeg", "png", "none" or "unknown".
QString cacheFormatName(const TAxThumbsDBFileInfo& entry)
{
    return cachePictureFormatName(entry.cacheEntry ? entry.cacheEntry->format : CachePictureFormat::None);
}

// "ok", or which of the entry's two checksums do not match what is stored.
QString checksumText(const ExplorerCacheEntry& stored)
{
    if (stored.headerChecksumOk && stored.dataChecksumOk)
        return QStringLiteral("ok");
    if (!stored.headerChecksumOk && !stored.dataChecksumOk)
        return QStringLiteral("header and data differ");
    return stored.headerChecksumOk ? QStringLiteral("data differs") : QStringLiteral("header differs");
}

// The table of `list`: one row per entry, made as each is read. Only the rows' text is held, not
// the entries; the table is written once its columns' widths are known, at the end.
class TableListing
{
public:
    // Numbers and sizes read best right-aligned. An Explorer cache has no names or dates, but
    // hashes, stored dimensions and checksums.
    explicit TableListing(bool explorerCache)
        : m_explorerCache(explorerCache)
        , m_table(explorerCache
                      ? TextTable({TextTable::Align::Right, TextTable::Align::Left, TextTable::Align::Right,
                                   TextTable::Align::Right, TextTable::Align::Left, TextTable::Align::Left})
                      : TextTable({TextTable::Align::Right, TextTable::Align::Left, TextTable::Align::Right,
                                   TextTable::Align::Left, TextTable::Align::Left}))
    {
        const auto headings =
            explorerCache
                ? std::vector<const char*>{"Item", "Hash", "Size", "Dimensions", "Format", "Checksums"}
                : std::vector<const char*>{"Item", "Name", "Size", "Modified (UTC)", "Picture"};
        for (const char* heading : headings)
            m_table.add(std::string_view(heading)).endCell();
    }

    void add(const TAxThumbsDBFileInfo& entry)
    {
        if (m_explorerCache)
            addExplorerCacheRow(entry);
        else
            addRow(entry);
    }
    void print(FILE* out) const
    {
        m_table.write([out](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
    }

private:
    void addRow(const TAxThumbsDBFileInfo& entry)
    {
        ByteSizeBuffer sizeBuffer;
        FileTimeBuffer timeBuffer;
        m_table.add(quint64(entry.dwIndex)).endCell();
        m_table.add(entry.storedName).endCell();
        // Sizes and dates are ASCII, written straight into the table where the locale allows.
        if (const auto size = byteSizeAscii(entry.dwSizeOfJPGStream, m_locale, sizeBuffer))
            m_table.add(*size).endCell();
        else
            m_table.add(FormatByteSize(entry.dwSizeOfJPGStream, m_locale)).endCell();
        if (const auto modified = fileTimeAscii(entry.fileTime(), timeBuffer))
            m_table.add(*modified).endCell();
        else
            m_table.add(fileTimeText(entry.fileTime())).endCell();
        addPictureCell(m_table, entry);
    }

    void addExplorerCacheRow(const TAxThumbsDBFileInfo& entry)
    {
        const ExplorerCacheEntry& stored = *entry.cacheEntry;
        m_table.add(quint64(entry.dwIndex)).endCell();
        m_table.add(entry.streamName).endCell();
        m_table.add(FormatByteSize(stored.dataSize, m_locale)).endCell();
        if (stored.width > 0 || stored.height > 0)
            m_table.add(quint64(stored.width)).addUtf8("\u00D7", 1).add(quint64(stored.height));
        m_table.endCell();
        m_table.add(cacheFormatName(entry)).endCell();
        m_table.add(checksumText(stored)).endCell();
    }

    const bool m_explorerCache;
    const QLocale m_locale;
    TextTable m_table;
};

// A cache file's digests, worked out on a thread of their own while the cache is read: hashing
// the whole file is as much work as hashing all of its pictures. Only a regular file is read (a
// FIFO would wait for a writer); anything else has no digests.
class FileDigestsAhead
{
public:
    FileDigestsAhead(const DigestKinds& kinds, const QString& file)
        : m_work(1)
    {
        if (!QFileInfo(file).isFile())
            return;
        m_work.add([kinds, file] { return fileHexDigests(kinds, file).value_or(QList<QByteArray>()); });
    }
    // Waits for them the first time; the same digests after.
    const QList<QByteArray>& take()
    {
        if (m_work.waiting() > 0)
            m_taken = m_work.takeNext();
        return m_taken;
    }

private:
    WorkInOrder<QList<QByteArray>> m_work;
    QList<QByteArray> m_taken;
};

// `, "md5": "…", "sha256": "…"` for the kinds asked for; each null when there are no digests.
QByteArray digestFields(const DigestKinds& kinds, const QList<QByteArray>& digests)
{
    QByteArray fields;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        fields += ", \"" + digestName(kinds.at(i)).toLatin1() + "\": ";
        fields += i < digests.size() ? '"' + digests.at(i) + '"' : QByteArray("null");
    }
    return fields;
}

// What every line of the listing starts with: the schema and the file as given.
QByteArray cacheHead(const QString& path)
{
    return "{\"schema\": " + QByteArray::number(JsonSchemaVersion) + ", \"file\": " + jsonString(path);
}

// What every line ends with: the file's digests, which are known last (the file is hashed while
// it is read, and a large cache's entries are written out meanwhile).
QByteArray cacheTail(const QList<QByteArray>& fileDigests, const DigestKinds& kinds)
{
    return digestFields(kinds, fileDigests) + "}\n";
}

// How the line of a cache that could not be read ends: its status, the error and the file's
// digests.
QByteArray failureTail(const QString& message, const QList<QByteArray>& fileDigests, const DigestKinds& kinds)
{
    return ", \"status\": \"error\", \"error\": " + jsonString(message) + cacheTail(fileDigests, kinds);
}

// `"modified": "…"` from a FILETIME, with its sub-second part; null for none.
void writeModified(JsonLine& item, quint64 fileTime)
{
    item.raw(std::string_view(", \"modified\": "));
    FileTimeExactBuffer buffer;
    if (const std::optional<std::string_view> text = fileTimeExactAscii(fileTime, buffer)) {
        if (text->empty())
            item.raw(std::string_view("null"));
        else
            item.plainString(*text);
        return;
    }
    item.stringOrNull(fileTimeTextExact(fileTime));
}

// The digest fields of one picture: `, "md5": "…", "sha256": "…"` for the kinds asked for, each
// null where there is no picture.
class DigestFields
{
public:
    explicit DigestFields(const DigestKinds& kinds)
    {
        for (const DigestKind kind : kinds)
            m_names.push_back(", \"" + digestName(kind).toStdString() + "\": ");
    }
    void write(JsonLine& item, const QList<QByteArray>& digests) const
    {
        for (std::size_t kind = 0; kind < m_names.size(); ++kind) {
            item.raw(m_names[kind]);
            if (qsizetype(kind) < digests.size())
                item.plainString(std::string_view(digests[qsizetype(kind)].constData(),
                                                  std::size_t(digests[qsizetype(kind)].size())));
            else
                item.raw(std::string_view("null"));
        }
    }

private:
    std::vector<std::string> m_names;
};

// One Explorer cache entry: what the cache stores, as it stores it. Its hash need not be unique
// in the file, so its offset is its id.
void writeExplorerCacheItem(JsonLine& item, const TAxThumbsDBFileInfo& entry, const DigestFields& fields,
                            const QList<QByteArray>& digests)
{
    const ExplorerCacheEntry& stored = *entry.cacheEntry;
    item.raw(std::string_view("\"id\": ")).number(stored.offset);
    item.raw(std::string_view(", \"index\": ")).number(entry.dwIndex);
    item.raw(std::string_view(", \"kind\": \"thumbcache\""));
    item.raw(std::string_view(", \"hash\": ")).string(entry.streamName);
    item.raw(std::string_view(", \"id_string\": ")).string(stored.idString);
    item.raw(std::string_view(", \"offset\": ")).number(stored.offset);
    item.raw(std::string_view(", \"size\": ")).number(stored.dataSize);
    // Formats 20 and 21 store no size: unknown, not 0.
    item.raw(std::string_view(", \"width\": ")).numberOrNull(stored.dimensionsStored, stored.width);
    item.raw(std::string_view(", \"height\": ")).numberOrNull(stored.dimensionsStored, stored.height);
    item.raw(std::string_view(", \"format\": ")).string(cacheFormatName(entry));
    item.raw(std::string_view(", \"stream\": null"));
    fields.write(item, digests);
    item.raw(std::string_view(", \"filetime\": null, \"modified\": null"));
    item.raw(std::string_view(", \"header_checksum_ok\": "))
        .raw(std::string_view(stored.headerChecksumOk ? "true" : "false"));
    item.raw(std::string_view(", \"data_checksum_ok\": "))
        .raw(std::string_view(stored.dataChecksumOk ? "true" : "false"));
    item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
}

// A deleted thumbnail found in the file's unused space: where, and what it copies. Its offset
// is its id.
void writeRecoveredItem(JsonLine& item, const TAxThumbsDBFileInfo& entry, const DigestFields& fields,
                        const QList<QByteArray>& digests)
{
    const RecoveredThumbnail& found = *entry.recovered;
    item.raw(std::string_view("\"id\": ")).string(QStringLiteral("recovered-at-%1").arg(found.offset));
    item.raw(std::string_view(", \"index\": ")).number(entry.dwIndex);
    item.raw(std::string_view(", \"name\": ")).string(entry.storedName);
    item.raw(std::string_view(", \"kind\": \"recovered\""));
    item.raw(std::string_view(", \"format\": "))
        .raw(std::string_view(entry.format == TAxThumbsDBFileInfo::Format::Png     ? "\"png\""
                              : entry.format == TAxThumbsDBFileInfo::Format::Type1 ? "\"type1\""
                                                                                   : "\"jpeg\""));
    item.raw(std::string_view(", \"stream\": ")).stringOrNull(found.streamName);
    item.raw(std::string_view(", \"size\": ")).number(entry.dwSizeOfJPGStream);
    item.raw(std::string_view(", \"bytes\": ")).number(entry.dwSizeOfJPGStream);
    fields.write(item, digests);
    item.raw(std::string_view(", \"filetime\": ")).numberOrNull(entry.fileTime() != 0, entry.fileTime());
    writeModified(item, entry.fileTime());
    item.raw(std::string_view(", \"width\": ")).number(entry.jpgThumb.Width());
    item.raw(std::string_view(", \"height\": ")).number(entry.jpgThumb.Height());
    item.raw(std::string_view(", \"found_in\": ")).string(recoveredPlaceName(found.place));
    item.raw(std::string_view(", \"offset\": ")).number(found.offset);
    item.raw(std::string_view(", \"mini_sectors\": "))
        .raw(std::string_view(found.miniSectors ? "true" : "false"));
    item.raw(std::string_view(", \"sectors\": ["));
    for (std::size_t i = 0; i < found.units.size(); ++i)
        item.raw(std::string_view(i == 0 ? "" : ", ")).number(found.units[i]);
    item.raw(std::string_view("]"));
    item.raw(std::string_view(", \"copy_of\": ")).stringOrNull(found.copyOf);
    item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
}

// Entry `i` of the listing's "entries", appended to `item`. `timesNumbered` counts the
// numbers of catalog entries, where a catalog repeats one (nullptr where it does not).
void writeEntryJson(JsonLine& item, const TAxThumbsDBFileInfo& entry, const QList<QByteArray>& digests, int i,
                    const DigestFields& fields, std::unordered_map<quint32, int>* timesNumbered)
{
    item.raw(std::string_view(i == 0 ? "{" : ", {"));
    if (entry.cacheEntry) {
        writeExplorerCacheItem(item, entry, fields, digests);
    } else if (entry.recovered) {
        writeRecoveredItem(item, entry, fields, digests);
    } else {
        const bool ok = entry.picture == TAxThumbsDBFileInfo::PictureState::Readable;
        const bool fromCatalog = entry.origin == TAxThumbsDBFileInfo::Origin::Catalog;
        item.raw(std::string_view("\"id\": "));
        const int times = fromCatalog && timesNumbered != nullptr ? ++(*timesNumbered)[entry.dwIndex] : 1;
        if (!fromCatalog) {
            item.string(entry.streamName);
        } else if (times == 1) {
            item.number(entry.dwIndex);
        } else {
            item.raw(std::string_view("\"")).number(entry.dwIndex).raw(std::string_view(" ("));
            item.number(times).raw(std::string_view(")\""));
        }
        item.raw(std::string_view(", \"index\": ")).number(entry.dwIndex);
        item.raw(std::string_view(", \"name\": ")).string(entry.storedName);
        item.raw(std::string_view(", \"kind\": ")).string(originName(entry.origin));
        if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
            item.raw(std::string_view(", \"format\": \"type1\""));
        item.raw(std::string_view(", \"stream\": ")).string(entry.streamName);
        item.raw(std::string_view(", \"size\": ")).number(entry.dwSizeOfJPGStream);
        item.raw(std::string_view(", \"bytes\": ")).number(entry.hasPicture() ? entry.storedBytes.size() : 0);
        fields.write(item, digests);
        item.raw(std::string_view(", \"filetime\": ")).numberOrNull(fromCatalog, entry.fileTime());
        writeModified(item, entry.fileTime());
        item.raw(std::string_view(", \"width\": ")).numberOrNull(ok, entry.jpgThumb.Width());
        item.raw(std::string_view(", \"height\": ")).numberOrNull(ok, entry.jpgThumb.Height());
        item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
        if (!entry.problem.isEmpty())
            item.raw(std::string_view(", \"problem\": ")).string(entry.problem);
    }
    item.raw(std::string_view("}"));
}

// One cache's line, as the README's schema table describes it, written while the cache is read:
// the head, each entry as it comes, then the damage, the status and the file's digests. So a
// large cache is listed without its entries held: each is let go once written.
class JsonListing
{
public:
    JsonListing(const QString& path, const DigestKinds& kinds, FILE* out)
        : m_path(path)
        , m_kinds(kinds)
        , m_fields(kinds)
        , m_out(out)
    {
    }

    // What the cache is, known once it is open; written before the first entry.
    void begin(const CacheReader::Facts& facts)
    {
        m_facts = &facts;
        m_repeats = facts.catalogNumbersRepeat;
    }
    // Entries are written a few dozen kilobytes at a time.
    void add(const CacheReader::Entry& entry)
    {
        writeHead();
        // A catalog entry's id is its number; a damaged catalog may give a number twice, and the
        // later ones become "5 (2)", ... so that ids stay unique.
        writeEntryJson(m_text, *entry.info, entry.digests, m_count++, m_fields,
                       m_repeats ? &m_timesNumbered : nullptr);
        if (m_text.text().size() >= FlushSize)
            flush();
    }
    // The rest of the line, once the cache is read.
    void finish(const std::vector<ToleratedDamage>& tolerated, const QList<QByteArray>& fileDigests)
    {
        writeHead();
        flush();
        // What was put up with while reading, so that a listing never looks more whole than the
        // file.
        QByteArray damage = "], \"damage\": [";
        for (size_t i = 0; i < tolerated.size(); ++i) {
            damage += i == 0 ? "{" : ", {";
            damage += "\"kind\": " + jsonString(damageKindName(tolerated[i].kind));
            damage += ", \"position\": " +
                      (tolerated[i].entry < 0 ? QByteArray("null") : QByteArray::number(tolerated[i].entry));
            damage += ", \"text\": " + jsonString(tolerated[i].text) + "}";
        }
        damage += "], \"status\": \"ok\"";
        print(m_out, damage);
        print(m_out, cacheTail(fileDigests, m_kinds));
    }
    // The line of a cache that could not be read: the entries written before the failure, closed,
    // or, before any, the error alone.
    void fail(const QString& message, const QList<QByteArray>& fileDigests)
    {
        flush();
        print(m_out, (m_headWritten ? QByteArray("]") : cacheHead(m_path)) +
                         failureTail(message, fileDigests, m_kinds));
    }

private:
    static constexpr std::size_t FlushSize = std::size_t(64) << 10;
    // Where the line starts: what the cache is, before its entries.
    void writeHead()
    {
        if (m_headWritten)
            return;
        m_headWritten = true;
        const CacheReader::Facts& facts = *m_facts;
        QByteArray json = cacheHead(m_path);
        if (facts.explorerVersion)
            json += ", \"thumbcache\": {\"version\": " + QByteArray::number(*facts.explorerVersion) +
                    ", \"bucket\": " + jsonString(facts.explorerBucket) + "}";
        json += ", \"catalog\": ";
        if (facts.hasCatalog) {
            json += "{\"signature\": " + QByteArray::number(facts.catalogSignature) +
                    ", \"count\": " + QByteArray::number(facts.catalogItemCount) +
                    ", \"width\": " + QByteArray::number(facts.thumbSize.cx) +
                    ", \"height\": " + QByteArray::number(facts.thumbSize.cy) + "}";
        } else {
            json += "null";
        }
        json += ", \"entries\": [";
        print(m_out, json);
    }
    void flush()
    {
        std::fwrite(m_text.text().data(), 1, m_text.text().size(), m_out);
        m_text.clear();
    }

    QString m_path;
    DigestKinds m_kinds;
    DigestFields m_fields;
    FILE* m_out;
    const CacheReader::Facts* m_facts = nullptr;
    JsonLine m_text; // entries not yet written out
    int m_count = 0;
    bool m_headWritten = false;
    bool m_repeats = false;
    std::unordered_map<quint32, int> m_timesNumbered; // where numbers repeat
};

} // namespace

namespace {

// ["a", "b"]
QByteArray jsonStrings(const QStringList& texts)
{
    QByteArray list = "[";
    for (qsizetype i = 0; i < texts.size(); ++i)
        list += (i == 0 ? "" : ", ") + jsonString(texts.at(i));
    return list + "]";
}

// The buckets an index entry names, by their names ("32", "sr", ...).
QStringList bucketsOf(const ExplorerCacheIndex& index, const ExplorerCacheIndexEntry& entry)
{
    QStringList names;
    for (qsizetype bucket = 0; bucket < entry.bucketOffsets.size(); ++bucket) {
        if (entry.inBucket(bucket))
            names << (bucket < index.buckets.size() ? index.buckets.at(bucket) : QString::number(bucket));
    }
    return names;
}

// An index holds no pictures: its used entries, each with the buckets that hold its thumbnail.
// Read with its caches (`join` set), its JSON also tells, per entry, which of the given bucket
// files hold the thumbnail and where the index's offset is not the entry's, and which
// thumbnails the caches hold that it does not list.
void printIndex(const QString& path, const ExplorerCacheIndex& index, bool json, const DigestKinds& kinds,
                FILE* out, const IndexJoinFacts* join = nullptr)
{
    if (!json) {
        using Align = TextTable::Align;
        TextTable table({Align::Right, Align::Left, Align::Right, Align::Left});
        for (const char* heading : {"Item", "Hash", "Flags", "Buckets"}) {
            table.add(std::string_view(heading));
            table.endCell();
        }
        quint64 item = 0;
        for (const ExplorerCacheIndexEntry& entry : index.entries) {
            table.add(++item).endCell();
            table.add(cacheHashText(entry.hash)).endCell();
            table.add(QStringLiteral("0x%1").arg(entry.flags, 8, 16, QLatin1Char('0'))).endCell();
            table.add(bucketsOf(index, entry).join(QStringLiteral(", "))).endCell();
        }
        print(out, table.toUtf8());
        return;
    }
    FileDigestsAhead fileDigests(kinds, path);
    QByteArray text = cacheHead(path) + ", \"status\": \"ok\"" +
                      ", \"thumbcache_index\": {\"version\": " + QByteArray::number(index.version) +
                      ", \"used\": " + QByteArray::number(index.usedEntries) +
                      ", \"total\": " + QByteArray::number(index.totalEntries) + "}, \"entries\": [";
    bool first = true;
    for (const ExplorerCacheIndexEntry& entry : index.entries) {
        text += first ? "{" : ", {";
        first = false;
        text += "\"id\": " + QByteArray::number(entry.offset);
        text += ", \"offset\": " + QByteArray::number(entry.offset);
        text += ", \"hash\": " + jsonString(cacheHashText(entry.hash));
        text += ", \"flags\": " + QByteArray::number(entry.flags);
        text += ", \"buckets\": " + jsonStrings(bucketsOf(index, entry));
        if (join != nullptr) {
            text += ", \"held_in\": " + jsonStrings(join->heldIn.value(entry.hash));
            text += ", \"offset_differs_in\": " + jsonStrings(join->offsetDiffers.value(entry.hash));
        }
        text += "}";
    }
    text += "]";
    if (join != nullptr) {
        QStringList caches;
        for (const QString& cache : join->caches)
            caches << cache;
        text += ", \"joined_caches\": " + jsonStrings(caches) + ", \"not_in_index\": [";
        for (size_t i = 0; i < join->notInIndex.size(); ++i) {
            const JoinedThumbnail& row = *join->notInIndex[i];
            QStringList held;
            for (const ExplorerCacheCopy& copy : row.copies)
                held << join->bucketOf.at(size_t(copy.cache));
            text += (i == 0 ? "{" : ", {");
            text += "\"hash\": " + jsonString(cacheHashText(row.hash)) +
                    ", \"held_in\": " + jsonStrings(held) + "}";
        }
        text += "]";
    }
    text += ", \"damage\": [";
    for (size_t i = 0; i < index.damage.size(); ++i) {
        const ExplorerCacheDamage& damage = index.damage[i];
        text += (i == 0 ? "{" : ", {");
        text += "\"offset\": " + QByteArray::number(damage.offset) +
                ", \"text\": " + jsonString(damage.what) + "}";
    }
    text += "]";
    print(out, text + cacheTail(fileDigests.take(), kinds));
}

} // namespace

int runList(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    // JSON Lines: one object per cache, in the order given, a cache that fails included.
    bool first = true;
    // Explorer's caches of one folder are listed together: the table as one row per thumbnail
    // where the caches and their index are joined; the JSON keeps one object per file, the
    // index's telling what the caches given hold.
    const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
    QHash<qsizetype, const ExplorerCacheGroup*> groupOf;
    for (const ExplorerCacheGroup& group : groups) {
        for (const qsizetype member : group.members)
            groupOf.insert(member, &group);
    }
    for (qsizetype position = 0; position < paths.size(); ++position) {
        const QString& path = paths.at(position);
        const ExplorerCacheGroup* group = groupOf.value(position);
        if (group != nullptr && !options.json) {
            if (position == group->members.first()) {
                const ReadExplorerCacheGroup read =
                    readExplorerCacheGroup(paths, *group, [&](qsizetype, const AppError& e) {
                        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
                        failed = true;
                    });
                print(out, QStringLiteral("%1== %2\n")
                               .arg(first ? QString() : QStringLiteral("\n"),
                                    escapedText(QDir::toNativeSeparators(group->folder))));
                printJoinedExplorerCaches(read, out);
                first = false;
            }
            continue;
        }
        // The cache file's digests, begun before it is read; a cache that fails to read reports
        // them too.
        std::optional<FileDigestsAhead> fileDigests;
        std::optional<JsonListing> listing;
        if (noPicturesThere(options, paths, position) == NoPictures::EmptyThumbsDb) {
            if (options.json) {
                print(out, cacheHead(path) +
                               ", \"status\": \"empty\", \"catalog\": null, \"entries\": [], \"damage\": []" +
                               cacheTail(FileDigestsAhead(options.hashes, path).take(), options.hashes));
            } else {
                print(out, QStringLiteral("%1== %2\nThe file is empty: no thumbnails.\n")
                               .arg(first ? QString() : QStringLiteral("\n"),
                                    escapedText(QDir::toNativeSeparators(path))));
            }
            first = false;
            continue;
        }
        try {
            if (group != nullptr && position == group->index) {
                // The index's own failure is this object's; a cache that fails is told where its
                // own object comes.
                const ReadExplorerCacheGroup read =
                    readExplorerCacheGroup(paths, *group, [&](qsizetype member, const AppError&) {
                        if (member == group->index)
                            throw;
                    });
                const IndexJoinFacts facts = indexJoinFacts(read);
                printIndex(path, read.index, true, options.hashes, out, &facts);
                first = false;
                continue;
            }
            if (cacheFileKindOf(path) == CacheFileKind::ExplorerCacheIndex) {
                const ExplorerCacheIndex index = readExplorerCacheIndexFile(path);
                if (!options.json && paths.size() > 1) {
                    print(out, QStringLiteral("%1== %2\n")
                                   .arg(first ? QString() : QStringLiteral("\n"),
                                        escapedText(QDir::toNativeSeparators(path))));
                }
                printIndex(path, index, options.json, options.hashes, out);
                first = false;
                continue;
            }
            // Neither listing shows pictures, so neither holds them: the JSON hashes each as it
            // is read, and the file's own digests meanwhile, and writes each entry as it comes.
            if (options.json) {
                fileDigests.emplace(options.hashes, path);
                listing.emplace(path, options.hashes, out);
                const std::unique_ptr<CacheReader> reader = openCacheReader(
                    path, {recoveryOf(options), hexDigestsOf(options.hashes), readingHelpers()});
                listing->begin(reader->facts());
                while (const std::optional<CacheReader::Entry> entry = reader->next())
                    listing->add(*entry);
                // A folder's thumbs.db is known once it is open.
                const QString& file = reader->facts().fileName;
                listing->finish(reader->toleratedDamage(),
                                file == path ? fileDigests->take()
                                             : FileDigestsAhead(options.hashes, file).take());
            } else {
                const std::unique_ptr<CacheReader> reader =
                    openCacheReader(path, {recoveryOf(options), {}, readingHelpers()});
                TableListing table(reader->facts().explorerVersion.has_value());
                while (const std::optional<CacheReader::Entry> entry = reader->next())
                    table.add(*entry->info);
                if (paths.size() > 1)
                    print(out, QStringLiteral("%1== %2\n")
                                   .arg(first ? QString() : QStringLiteral("\n"),
                                        escapedText(QDir::toNativeSeparators(path))));
                table.print(out);
            }
            first = false;
        } catch (const AppError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            if (options.json) {
                const QList<QByteArray> digests =
                    fileDigests ? fileDigests->take() : FileDigestsAhead(options.hashes, path).take();
                if (listing)
                    listing->fail(e.message(), digests);
                else
                    print(out, cacheHead(path) + failureTail(e.message(), digests, options.hashes));
            }
            failed = true;
        }
    }
    return failed ? ExitFailed : ExitDone;
}

int runCommandLine(const QStringList& arguments, FILE* out, FILE* err, const CommandRunner& report)
{
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        print(err, QStringLiteral("vistrel-cli: %1\n\n%2").arg(parsed.error, synopsisText()));
        return ExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.help) {
        print(out,
              options.command == CliOptions::Command::None ? usageText() : commandHelpText(options.command));
        return ExitDone;
    }
    if (options.version) {
        print(out, QStringLiteral("vistrel-cli %1\n").arg(QStringLiteral(VISTREL_VERSION)));
        return ExitDone;
    }
    switch (options.command) {
    case CliOptions::Command::List:
        return runList(options, out, err);
    case CliOptions::Command::Extract:
        return runExtract(options, out, err);
    case CliOptions::Command::Report:
        return report(options, out, err);
    case CliOptions::Command::Timeline:
        return runTimeline(options, out, err);
    case CliOptions::Command::None:
        break;
    }
    return ExitUsage;
}
