// list, and the command line as a whole.
#include "CliCommands.h"

#include "AxThumbsDB.h"
#include "CacheFiles.h"
#include "CliCommon.h"
#include "Digests.h"
#include "ExplorerCacheIndex.h"
#include "ExplorerCacheListing.h"
#include "FileTime.h"
#include "JsonListing.h"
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
                    path, {recoveryOf(options), hexDigestsOf(options.hashes), CacheReader::usefulHelpers()});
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
                    openCacheReader(path, {recoveryOf(options), {}, CacheReader::usefulHelpers()});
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
