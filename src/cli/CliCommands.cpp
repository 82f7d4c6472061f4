// list and extract.
#include "CliCommands.h"

#include "AxThumbsDB.h"
#include "CacheFiles.h"
#include "CliCommon.h"
#include "Digests.h"
#include "ExplorerCacheIndex.h"
#include "ExplorerCacheListing.h"
#include "FileTime.h"
#include "JsonText.h"
#include "Report.h"
#include "SizeText.h"
#include "Storages.h"
#include "TextTable.h"
#include "ThumbExport.h"
#include "ThumbnailFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// An Explorer cache: no names or dates, but hashes, stored dimensions and checksums.
void printExplorerCacheTable(const TAxThumbsDB& database, FILE* out)
{
    using Align = TextTable::Align;
    TextTable table({Align::Right, Align::Left, Align::Right, Align::Right, Align::Left, Align::Left});
    for (const char* heading : {"Item", "Hash", "Size", "Dimensions", "Format", "Checksums"}) {
        table.add(std::string_view(heading));
        table.endCell();
    }
    table.reserve(database.GetThumbnailCount() + 1, 80);
    const QLocale locale;
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        const ExplorerCacheEntry& stored = *entry.cacheEntry;
        table.add(quint64(entry.dwIndex)).endCell();
        table.add(entry.streamName).endCell();
        table.add(FormatByteSize(stored.dataSize, locale)).endCell();
        if (stored.width > 0 || stored.height > 0)
            table.add(quint64(stored.width)).addUtf8("\u00D7", 1).add(quint64(stored.height));
        table.endCell();
        table.add(cacheFormatName(entry)).endCell();
        table.add(checksumText(stored)).endCell();
    }
    print(out, table.toUtf8());
}

void printTable(const TAxThumbsDB& database, FILE* out)
{
    if (database.GetExplorerCacheVersion()) {
        printExplorerCacheTable(database, out);
        return;
    }
    using Align = TextTable::Align;
    // Numbers and sizes read best right-aligned.
    TextTable table({Align::Right, Align::Left, Align::Right, Align::Left, Align::Left});
    for (const char* heading : {"Item", "Name", "Size", "Modified (UTC)", "Picture"}) {
        table.add(std::string_view(heading));
        table.endCell();
    }
    table.reserve(database.GetThumbnailCount() + 1, 80);
    const QLocale locale;
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        table.add(quint64(entry.dwIndex)).endCell();
        table.add(entry.storedName).endCell();
        table.add(FormatByteSize(entry.dwSizeOfJPGStream, locale)).endCell();
        table.add(modifiedText(entry)).endCell();
        addPictureCell(table, entry);
    }
    print(out, table.toUtf8());
}

// The hex digests of every entry's picture bytes, one per kind asked for (none for entries
// without a picture), shared out over the processor's cores: hashing is most of writing the
// JSON of a large cache.
std::vector<QList<QByteArray>> pictureDigests(const TAxThumbsDB& database, const DigestKinds& kinds)
{
    const int count = database.GetThumbnailCount();
    std::vector<QList<QByteArray>> digests(static_cast<size_t>(count));
    const auto hashFrom = [&](int first, int step) {
        for (int i = first; i < count; i += step) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            if (entry.hasPicture())
                digests[size_t(i)] = hexDigests(kinds, entry.storedBytes);
        }
    };
    const int workers = count < 64 ? 1 : int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::thread> helpers;
    for (int worker = 1; worker < workers; ++worker)
        helpers.emplace_back(hashFrom, worker, workers);
    hashFrom(0, workers);
    for (std::thread& helper : helpers)
        helper.join();
    return digests;
}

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

// What every line of the listing starts with: the schema, the file as given and its digests.
QByteArray cacheHead(const QString& path, const QString& file, const DigestKinds& kinds)
{
    // Only a regular file is read for its digests: a FIFO would wait for a writer.
    std::optional<QList<QByteArray>> digests;
    if (QFileInfo(file).isFile())
        digests = fileHexDigests(kinds, file);
    return "{\"schema\": " + QByteArray::number(JsonSchemaVersion) + ", \"file\": " + jsonString(path) +
           digestFields(kinds, digests.value_or(QList<QByteArray>()));
}

// One Explorer cache entry: what the cache stores, as it stores it. Its hash need not be unique
// in the file, so its offset is its id.
QByteArray explorerCacheItem(const TAxThumbsDBFileInfo& entry, const DigestKinds& kinds,
                             const QList<QByteArray>& digests)
{
    const ExplorerCacheEntry& stored = *entry.cacheEntry;
    QByteArray item = "\"id\": " + QByteArray::number(stored.offset);
    item += ", \"index\": " + QByteArray::number(entry.dwIndex);
    item += ", \"kind\": \"thumbcache\"";
    item += ", \"hash\": " + jsonString(entry.streamName);
    item += ", \"id_string\": " + jsonString(stored.idString);
    item += ", \"offset\": " + QByteArray::number(stored.offset);
    item += ", \"size\": " + QByteArray::number(stored.dataSize);
    item += ", \"width\": " + QByteArray::number(stored.width);
    item += ", \"height\": " + QByteArray::number(stored.height);
    item += ", \"format\": " + jsonString(cacheFormatName(entry));
    item += ", \"stream\": null";
    item += digestFields(kinds, stored.dataSize > 0 ? digests : QList<QByteArray>());
    item += ", \"filetime\": null, \"modified\": null";
    item += ", \"header_checksum_ok\": " + QByteArray(stored.headerChecksumOk ? "true" : "false");
    item += ", \"data_checksum_ok\": " + QByteArray(stored.dataChecksumOk ? "true" : "false");
    item += ", \"status\": " + jsonString(statusName(entry.status()));
    return item;
}

// A deleted thumbnail found in the file's unused space: where, and what it copies. Its offset
// is its id.
QByteArray recoveredItem(const TAxThumbsDBFileInfo& entry, const DigestKinds& kinds,
                         const QList<QByteArray>& digests)
{
    const RecoveredThumbnail& found = *entry.recovered;
    const QString modified = fileTimeTextExact(entry.fileTime());
    QByteArray item = "\"id\": " + jsonString(QStringLiteral("recovered-at-%1").arg(found.offset));
    item += ", \"index\": " + QByteArray::number(entry.dwIndex);
    item += ", \"name\": " + jsonString(entry.storedName);
    item += ", \"kind\": \"recovered\"";
    item += ", \"format\": " + QByteArray(entry.format == TAxThumbsDBFileInfo::Format::Png     ? "\"png\""
                                          : entry.format == TAxThumbsDBFileInfo::Format::Type1 ? "\"type1\""
                                                                                               : "\"jpeg\"");
    item +=
        ", \"stream\": " + (found.streamName.isEmpty() ? QByteArray("null") : jsonString(found.streamName));
    item += ", \"size\": " + QByteArray::number(entry.dwSizeOfJPGStream);
    item += ", \"bytes\": " + QByteArray::number(entry.dwSizeOfJPGStream);
    item += digestFields(kinds, digests);
    item += ", \"filetime\": " +
            (entry.fileTime() != 0 ? QByteArray::number(entry.fileTime()) : QByteArray("null"));
    item += ", \"modified\": " + (modified.isEmpty() ? QByteArray("null") : jsonString(modified));
    item += ", \"width\": " + QByteArray::number(entry.jpgThumb.Width());
    item += ", \"height\": " + QByteArray::number(entry.jpgThumb.Height());
    item += ", \"found_in\": " + jsonString(recoveredPlaceName(found.place));
    item += ", \"offset\": " + QByteArray::number(found.offset);
    item += ", \"mini_sectors\": " + QByteArray(found.miniSectors ? "true" : "false");
    item += ", \"sectors\": [";
    for (std::size_t i = 0; i < found.units.size(); ++i)
        item += (i == 0 ? "" : ", ") + QByteArray::number(found.units[i]);
    item += "]";
    item += ", \"copy_of\": " + (found.copyOf.isEmpty() ? QByteArray("null") : jsonString(found.copyOf));
    item += ", \"status\": " + jsonString(statusName(entry.status()));
    return item;
}

// One line: the cache, its entries and its damage, as the README's schema table describes.
void printJson(const QString& path, const TAxThumbsDB& database, const DigestKinds& kinds, FILE* out)
{
    const std::vector<QList<QByteArray>> digests = pictureDigests(database, kinds);
    QByteArray json = cacheHead(path, database.GetFileName(), kinds) + ", \"status\": \"ok\"";
    if (const std::optional<quint32> version = database.GetExplorerCacheVersion())
        json += ", \"thumbcache\": {\"version\": " + QByteArray::number(*version) +
                ", \"bucket\": " + jsonString(database.GetExplorerCacheBucket()) + "}";
    json += ", \"catalog\": ";
    if (database.HasCatalog()) {
        json += "{\"signature\": " + QByteArray::number(database.GetCatalogSignature()) +
                ", \"count\": " + QByteArray::number(database.GetCatalogItemCount()) +
                ", \"width\": " + QByteArray::number(database.GetThumbSize().cx) +
                ", \"height\": " + QByteArray::number(database.GetThumbSize().cy) + "}";
    } else {
        json += "null";
    }
    json += ", \"entries\": [";
    print(out, json);
    // A catalog entry's id is its number; a damaged catalog may give a number twice, and the
    // later ones become "5 (2)", ... so that ids stay unique.
    QHash<quint32, int> timesNumbered;
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        if (entry.cacheEntry) {
            print(out, (i == 0 ? "{" : ", {") + explorerCacheItem(entry, kinds, digests[size_t(i)]) + "}");
            continue;
        }
        if (entry.recovered) {
            print(out, (i == 0 ? "{" : ", {") + recoveredItem(entry, kinds, digests[size_t(i)]) + "}");
            continue;
        }
        const QByteArray& bytes = entry.storedBytes;
        const bool ok = entry.picture == TAxThumbsDBFileInfo::PictureState::Readable;
        const bool fromCatalog = entry.origin == TAxThumbsDBFileInfo::Origin::Catalog;
        const QString modified = fileTimeTextExact(entry.fileTime());
        QByteArray item = i == 0 ? "{" : ", {";
        if (!fromCatalog) {
            item += "\"id\": " + jsonString(entry.streamName);
        } else if (const int times = ++timesNumbered[entry.dwIndex]; times == 1) {
            item += "\"id\": " + QByteArray::number(entry.dwIndex);
        } else {
            item +=
                "\"id\": \"" + QByteArray::number(entry.dwIndex) + " (" + QByteArray::number(times) + ")\"";
        }
        item += ", \"index\": " + QByteArray::number(entry.dwIndex);
        item += ", \"name\": " + jsonString(entry.storedName);
        item += ", \"kind\": " + jsonString(originName(entry.origin));
        if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
            item += ", \"format\": \"type1\"";
        item += ", \"stream\": " + jsonString(entry.streamName);
        item += ", \"size\": " + QByteArray::number(entry.dwSizeOfJPGStream);
        item += ", \"bytes\": " + QByteArray::number(bytes.size());
        item += digestFields(kinds, entry.hasPicture() ? digests[size_t(i)] : QList<QByteArray>());
        item +=
            ", \"filetime\": " + (fromCatalog ? QByteArray::number(entry.fileTime()) : QByteArray("null"));
        item += ", \"modified\": " + (modified.isEmpty() ? QByteArray("null") : jsonString(modified));
        item += ", \"width\": " + (ok ? QByteArray::number(entry.jpgThumb.Width()) : QByteArray("null"));
        item += ", \"height\": " + (ok ? QByteArray::number(entry.jpgThumb.Height()) : QByteArray("null"));
        item += ", \"status\": " + jsonString(statusName(entry.status()));
        if (!entry.problem.isEmpty())
            item += ", \"problem\": " + jsonString(entry.problem);
        item += "}";
        print(out, item);
    }
    // What was put up with while reading, so that a listing never looks more whole than the file.
    QByteArray damage = "], \"damage\": [";
    const std::vector<ToleratedDamage> tolerated = database.toleratedDamage();
    for (size_t i = 0; i < tolerated.size(); ++i) {
        damage += i == 0 ? "{" : ", {";
        damage += "\"kind\": " + jsonString(damageKindName(tolerated[i].kind));
        damage += ", \"position\": " +
                  (tolerated[i].entry < 0 ? QByteArray("null") : QByteArray::number(tolerated[i].entry));
        damage += ", \"text\": " + jsonString(tolerated[i].text) + "}";
    }
    damage += "]}\n";
    print(out, damage);
}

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
    QByteArray text = cacheHead(path, path, kinds) + ", \"status\": \"ok\"" +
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
    text += "]}\n";
    print(out, text);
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
                                    terminalText(QDir::toNativeSeparators(group->folder))));
                printJoinedExplorerCaches(read, out);
                first = false;
            }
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
                                        terminalText(QDir::toNativeSeparators(path))));
                }
                printIndex(path, index, options.json, options.hashes, out);
                first = false;
                continue;
            }
            // The table shows no pictures, so it need not hold them; the JSON hashes them.
            const auto database = openCache(
                path, options.json ? TAxThumbsDB::Pictures::Keep : TAxThumbsDB::Pictures::HeadersOnly,
                recoveryOf(options));
            if (options.json) {
                printJson(path, *database, options.hashes, out);
            } else {
                if (paths.size() > 1)
                    print(out, QStringLiteral("%1== %2\n")
                                   .arg(first ? QString() : QStringLiteral("\n"),
                                        terminalText(QDir::toNativeSeparators(path))));
                printTable(*database, out);
            }
            first = false;
        } catch (const AppError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            if (options.json)
                print(out, cacheHead(path, path, options.hashes) +
                               ", \"status\": \"error\", \"error\": " + jsonString(e.message()) + "}\n");
            failed = true;
        }
    }
    return failed ? ExitFailed : ExitDone;
}

namespace {

// Gives the file at `path` the entry's catalog date as its modification time (to the 100 ns
// tick, as far as the file system keeps it); entries without a date leave the file's own.
void dateAsCatalogDates(const QString& path, quint64 fileTime)
{
    if (fileTime == 0)
        return;
    constexpr qint64 SecondsFrom1601To1970 = 11644473600;
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = time_t(qint64(fileTime / 10000000) - SecondsFrom1601To1970);
    times[1].tv_nsec = long(fileTime % 10000000) * 100;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes one cache's pictures into `folder`, dated as the catalog dates them, and a manifest
// beside them; false when anything failed.
bool extractCache(const QString& path, const QString& folder, const CliOptions& cli, FILE* out, FILE* err,
                  TAxThumbsDB::Recovery recovery)
{
    SaveAllOptions options;
    options.names = SaveAllOptions::Names::AsStored;
    options.content = cli.raw ? SaveAllOptions::Content::StoredBytes : SaveAllOptions::Content::Viewable;
    SaveAllResult result;
    int copies = 0;
    QString manifestWritten;
    try {
        const std::unique_ptr<TAxThumbsDB> database = openCache(path, TAxThumbsDB::Pictures::Keep, recovery);
        QStringList header = {QStringLiteral("file"), QStringLiteral("cache"), QStringLiteral("entry_id"),
                              QStringLiteral("entry_name"), QStringLiteral("modified_utc")};
        for (const DigestKind kind : cli.hashes)
            header << digestName(kind);
        QByteArray manifest = csvRow(header);
        const QString folderPrefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        options.onWritten = [&](const SaveAllOptions::Written& written) {
            const TAxThumbsDBFileInfo& entry = *database->entry(written.row);
            dateAsCatalogDates(written.path, entry.fileTime());
            copies += written.renamed ? 1 : 0;
            // Relative to the manifest: recovered thumbnails go to a folder of their own.
            const QString file =
                written.path.startsWith(folderPrefix) ? written.path.mid(folderPrefix.size()) : written.path;
            QStringList row = {file, QDir::toNativeSeparators(path), entryIdText(entry),
                               entry.cacheEntry ? entry.streamName : entry.storedName,
                               fileTimeTextExact(entry.fileTime())};
            for (const QByteArray& digest : hexDigests(cli.hashes, written.bytes))
                row << QString::fromLatin1(digest);
            manifest += csvRow(row);
        };
        ProgressBar progress(cli.quiet ? nullptr : err, database->GetThumbnailCount());
        result = saveAllThumbnails(
            *database, folder, options,
            [&](int done) {
                progress.show(done);
                return true;
            },
            [&](const AppError& e) { print(err, QStringLiteral("\nvistrel-cli: %1\n").arg(e.message())); });
        // Beside the pictures, under a new name when an earlier extract left one there.
        if (result.written > 0) {
            const QString manifestName = QStringLiteral("manifest.csv");
            ThumbnailWriter manifestWriter(folder);
            manifestWritten =
                manifestWriter.write(manifestName, manifestName, QByteArray("\xEF\xBB\xBF") + manifest);
        }
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        if (result.written == 0 && result.failed == 0)
            return false;
        ++result.failed; // the manifest
    }
    if (!cli.quiet) {
        // One arg() for all: a path may hold "%2" itself.
        QString summary =
            QStringLiteral("%1: %2 written, %3 without picture, %4 failed, into %5%6")
                .arg(terminalText(QDir::toNativeSeparators(path)), QString::number(result.written),
                     QString::number(result.withoutPicture), QString::number(result.failed),
                     terminalText(QDir::toNativeSeparators(folder)),
                     manifestWritten.isEmpty() ? QString()
                                               : QStringLiteral(", listed in ") +
                                                     terminalText(QFileInfo(manifestWritten).fileName()));
        if (copies > 0)
            summary +=
                QStringLiteral("; %1 written as copies (\"name (2).jpg\", ...): their names were taken")
                    .arg(copies);
        print(out, summary + QLatin1Char('\n'));
    }
    return result.failed == 0;
}

} // namespace

int runExtract(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    if (paths.size() == 1 && !options.recursive)
        return extractCache(paths.first(), options.outputFolder, options, out, err, recoveryOf(options)) &&
                       !failed
                   ? ExitDone
                   : ExitFailed;

    // Several caches: one subfolder each, named after the folder that holds the cache, made
    // safe and unique the way thumbnail names are.
    QSet<QString> taken;
    for (const QString& path : paths) {
        // From the path as a string: a name the walk found need not be UTF-8 (see
        // decodeFileName), and Qt's own path functions would turn its odd bytes into U+FFFD;
        // made safe, each becomes "_".
        const QString absolute = QDir::cleanPath(
            path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path);
        const int part = QFileInfo(path).isDir() ? -1 : -2;
        const QString base =
            safeFileName(absolute.section(QLatin1Char('/'), part, part), QStringLiteral("cache"));
        const QString name = firstFreeName(base, NameKind::Folder, [&](const QString& candidate) {
            return taken.contains(candidate.toLower()) ||
                   QFileInfo::exists(QDir(options.outputFolder).filePath(candidate));
        });
        taken.insert(name.toLower());
        if (!extractCache(path, QDir(options.outputFolder).filePath(name), options, out, err,
                          recoveryOf(options)))
            failed = true;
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
