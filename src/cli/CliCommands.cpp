// list and extract.
#include "CliCommands.h"

#include "AxThumbsDB.h"
#include "ByteReader.h"
#include "CacheFiles.h"
#include "CliCommon.h"
#include "ExplorerCacheIndex.h"
#include "JsonText.h"
#include "SizeText.h"
#include "Storages.h"
#include "TextTable.h"
#include "ThumbExport.h"
#include "ThumbnailFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <memory>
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

// The hex SHA-256 of every entry's picture bytes (empty for entries without a picture),
// shared out over the processor's cores: hashing is most of writing the JSON of a large cache.
std::vector<QByteArray> pictureDigests(const TAxThumbsDB& database)
{
    const int count = database.GetThumbnailCount();
    std::vector<QByteArray> digests(static_cast<size_t>(count));
    const auto hashFrom = [&](int first, int step) {
        for (int i = first; i < count; i += step) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            if (entry.hasPicture())
                digests[size_t(i)] =
                    QCryptographicHash::hash(entry.storedBytes, QCryptographicHash::Sha256).toHex();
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

// One Explorer cache entry: what the cache stores, as it stores it.
QByteArray explorerCacheItem(const TAxThumbsDBFileInfo& entry, const QByteArray& digest)
{
    const ExplorerCacheEntry& stored = *entry.cacheEntry;
    QByteArray item = "\"index\": " + QByteArray::number(entry.dwIndex);
    item += ", \"kind\": \"thumbcache\"";
    item += ", \"hash\": " + jsonString(entry.streamName);
    item += ", \"id_string\": " + jsonString(stored.idString);
    item += ", \"offset\": " + QByteArray::number(stored.offset);
    item += ", \"size\": " + QByteArray::number(stored.dataSize);
    item += ", \"width\": " + QByteArray::number(stored.width);
    item += ", \"height\": " + QByteArray::number(stored.height);
    item += ", \"format\": " + jsonString(cacheFormatName(entry));
    item += ", \"sha256\": " + (stored.dataSize > 0 ? '"' + digest + '"' : QByteArray("null"));
    item += ", \"header_checksum_ok\": " + QByteArray(stored.headerChecksumOk ? "true" : "false");
    item += ", \"data_checksum_ok\": " + QByteArray(stored.dataChecksumOk ? "true" : "false");
    item += ", \"status\": " + jsonString(statusName(entry.status()));
    return item;
}

void printJson(const QString& path, const TAxThumbsDB& database, FILE* out)
{
    const std::vector<QByteArray> digests = pictureDigests(database);
    QByteArray json = "{\"file\": " + jsonString(path);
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
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        if (entry.cacheEntry) {
            print(out, (i == 0 ? "\n  {" : ",\n  {") + explorerCacheItem(entry, digests[size_t(i)]) + "}");
            continue;
        }
        const QByteArray& bytes = entry.storedBytes;
        const bool ok = entry.picture == TAxThumbsDBFileInfo::PictureState::Readable;
        const QString modified = modifiedText(entry);
        QByteArray item = i == 0 ? "\n  {" : ",\n  {";
        item += "\"index\": " + QByteArray::number(entry.dwIndex);
        item += ", \"name\": " + jsonString(entry.storedName);
        item += ", \"kind\": " + jsonString(originName(entry.origin));
        if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
            item += ", \"format\": \"type1\"";
        item += ", \"size\": " + QByteArray::number(entry.dwSizeOfJPGStream);
        item += ", \"bytes\": " + QByteArray::number(bytes.size());
        item += ", \"sha256\": " + (entry.hasPicture() ? '"' + digests[size_t(i)] + '"' : QByteArray("null"));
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
    QByteArray damage = database.GetThumbnailCount() > 0 ? "\n], \"damage\": [" : "], \"damage\": [";
    const std::vector<ToleratedDamage> tolerated = database.toleratedDamage();
    for (size_t i = 0; i < tolerated.size(); ++i) {
        damage += i == 0 ? "\n  {" : ",\n  {";
        damage += "\"kind\": " + jsonString(damageKindName(tolerated[i].kind));
        damage += ", \"position\": " +
                  (tolerated[i].entry < 0 ? QByteArray("null") : QByteArray::number(tolerated[i].entry));
        damage += ", \"text\": " + jsonString(tolerated[i].text) + "}";
    }
    damage += tolerated.empty() ? "]}\n" : "\n]}\n";
    print(out, damage);
}

} // namespace

namespace {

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
void printIndex(const QString& path, const ExplorerCacheIndex& index, bool json, FILE* out)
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
    QByteArray text = "{\"file\": " + jsonString(path) +
                      ", \"thumbcache_index\": {\"version\": " + QByteArray::number(index.version) +
                      ", \"used\": " + QByteArray::number(index.usedEntries) +
                      ", \"total\": " + QByteArray::number(index.totalEntries) + "}, \"entries\": [";
    bool first = true;
    for (const ExplorerCacheIndexEntry& entry : index.entries) {
        text += first ? "\n  {" : ",\n  {";
        first = false;
        text += "\"offset\": " + QByteArray::number(entry.offset);
        text += ", \"hash\": " + jsonString(cacheHashText(entry.hash));
        text += ", \"flags\": " + QByteArray::number(entry.flags);
        text += ", \"buckets\": [";
        const QStringList buckets = bucketsOf(index, entry);
        for (qsizetype i = 0; i < buckets.size(); ++i)
            text += (i == 0 ? "" : ", ") + jsonString(buckets.at(i));
        text += "]}";
    }
    text += first ? "], \"damage\": [" : "\n], \"damage\": [";
    for (size_t i = 0; i < index.damage.size(); ++i) {
        const ExplorerCacheDamage& damage = index.damage[i];
        text += (i == 0 ? "\n  {" : ",\n  {");
        text += "\"offset\": " + QByteArray::number(damage.offset) +
                ", \"text\": " + jsonString(damage.what) + "}";
    }
    text += index.damage.empty() ? "]}\n" : "\n]}\n";
    print(out, text);
}

} // namespace

int runList(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    // One JSON object for one cache; an array of them for several.
    const bool jsonArray = options.json && (paths.size() != 1 || options.recursive);
    if (jsonArray)
        print(out, QByteArray("["));
    bool first = true;
    for (const QString& path : paths) {
        try {
            if (cacheFileKindOf(path) == CacheFileKind::ExplorerCacheIndex) {
                // An index holds one small entry per thumbnail: tens of megabytes at most.
                constexpr qint64 MaxIndexSize = qint64(256) << 20;
                const QByteArray bytes =
                    readWholeCacheFile(path, MaxIndexSize, QStringLiteral("a thumbnail cache index"));
                ExplorerCacheIndex index;
                try {
                    index = parseExplorerCacheIndex(bytes);
                } catch (const FormatError& e) {
                    throw EThumbsDBError(
                        QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), e.message()));
                }
                if (options.json) {
                    if (jsonArray)
                        print(out, QByteArray(first ? "\n" : ",\n"));
                } else if (paths.size() > 1) {
                    print(out, QStringLiteral("%1== %2\n")
                                   .arg(first ? QString() : QStringLiteral("\n"),
                                        terminalText(QDir::toNativeSeparators(path))));
                }
                printIndex(path, index, options.json, out);
                first = false;
                continue;
            }
            // The table shows no pictures, so it need not hold them; the JSON hashes them.
            const auto database = openCache(path, options.json ? TAxThumbsDB::Pictures::Keep
                                                               : TAxThumbsDB::Pictures::HeadersOnly);
            if (options.json) {
                if (jsonArray)
                    print(out, QByteArray(first ? "\n" : ",\n"));
                printJson(path, *database, out);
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
            failed = true;
        }
    }
    if (jsonArray)
        print(out, QByteArray("]\n"));
    return failed ? ExitFailed : ExitDone;
}

namespace {

// Writes one cache's pictures into `folder`; false when anything failed.
bool extractCache(const QString& path, const QString& folder, bool raw, FILE* out, FILE* err)
{
    SaveAllOptions options;
    options.names = SaveAllOptions::Names::AsStored;
    options.content = raw ? SaveAllOptions::Content::StoredBytes : SaveAllOptions::Content::Viewable;
    SaveAllResult result;
    try {
        const std::unique_ptr<TAxThumbsDB> database = openCache(path);
        ProgressBar progress(err, database->GetThumbnailCount());
        result = saveAllThumbnails(
            *database, folder, options,
            [&](int done) {
                progress.show(done);
                return true;
            },
            [&](const AppError& e) { print(err, QStringLiteral("\nvistrel-cli: %1\n").arg(e.message())); });
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        return false;
    }
    // One arg() for all: a path may hold "%2" itself.
    print(out, QStringLiteral("%1: %2 written, %3 without picture, %4 failed\n")
                   .arg(terminalText(QDir::toNativeSeparators(path)), QString::number(result.written),
                        QString::number(result.withoutPicture), QString::number(result.failed)));
    return result.failed == 0;
}

} // namespace

int runExtract(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    if (paths.size() == 1 && !options.recursive)
        return extractCache(paths.first(), options.outputFolder, options.raw, out, err) && !failed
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
        if (!extractCache(path, QDir(options.outputFolder).filePath(name), options.raw, out, err))
            failed = true;
    }
    return failed ? ExitFailed : ExitDone;
}

int runCommandLine(const QStringList& arguments, FILE* out, FILE* err)
{
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        print(err, QStringLiteral("vistrel-cli: %1\n\n%2").arg(parsed.error, usageText()));
        return ExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.help) {
        print(out, usageText());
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
        return runReport(options, out, err);
    case CliOptions::Command::None:
        break;
    }
    return ExitUsage;
}
