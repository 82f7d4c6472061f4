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
#include "PictureDigests.h"
#include "Report.h"
#include "RunsInOrder.h"
#include "SizeText.h"
#include "Storages.h"
#include "TextTable.h"
#include "ThumbExport.h"
#include "ThumbnailFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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

// The table of `list`, filled while the cache is read: each run of entries is made into rows on
// the thread that read it, and the rows join the table in order (a run told ahead of those
// before it waits for them). Only the rows' text is held, not the entries, so a large cache is
// listed in a fraction of the memory its entries would take; the table is written once its
// columns' widths are known, at the end.
class TableListing
{
public:
    TAxThumbsDB::EntrySink sink()
    {
        return [this](const TAxThumbsDB& database, const TAxThumbsDB::EntriesRead& read) {
            tell(database, read);
        };
    }
    // Once the cache is read.
    void print(const TAxThumbsDB& database, FILE* out)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Q_ASSERT(m_runs.noneWaiting());
        tableFor(database).write(
            [out](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
    }

private:
    // Numbers and sizes read best right-aligned. An Explorer cache has no names or dates, but
    // hashes, stored dimensions and checksums.
    static TextTable emptyTableFor(const TAxThumbsDB& database)
    {
        using Align = TextTable::Align;
        if (database.GetExplorerCacheVersion())
            return TextTable(
                {Align::Right, Align::Left, Align::Right, Align::Right, Align::Left, Align::Left});
        return TextTable({Align::Right, Align::Left, Align::Right, Align::Left, Align::Left});
    }
    // The table, begun with its headings the first time. Under the lock.
    TextTable& tableFor(const TAxThumbsDB& database)
    {
        if (!m_table) {
            m_table.emplace(emptyTableFor(database));
            // Room for every row up front, so the table never holds two copies while it grows; at
            // most a million rows' worth, whatever count a damaged file claims.
            m_table->reserve(std::min(database.GetThumbnailCount(), 1 << 20) + 1, 60);
            const auto headings =
                database.GetExplorerCacheVersion()
                    ? std::vector<const char*>{"Item", "Hash", "Size", "Dimensions", "Format", "Checksums"}
                    : std::vector<const char*>{"Item", "Name", "Size", "Modified (UTC)", "Picture"};
            for (const char* heading : headings)
                m_table->add(std::string_view(heading)).endCell();
        }
        return *m_table;
    }

    void tell(const TAxThumbsDB& database, const TAxThumbsDB::EntriesRead& read)
    {
        TextTable rows = emptyTableFor(database);
        rows.reserve(read.to - read.from, 60);
        const QLocale locale;
        const bool explorerCache = database.GetExplorerCacheVersion().has_value();
        for (int i = read.from; i < read.to; ++i) {
            if (explorerCache)
                addExplorerCacheRow(rows, *database.entry(i), locale);
            else
                addRow(rows, *database.entry(i), locale);
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        TextTable& table = tableFor(database);
        m_runs.arrive(read.from, read.to, std::move(rows),
                      [&table](const TextTable& next) { table.append(next); });
    }

    static void addRow(TextTable& table, const TAxThumbsDBFileInfo& entry, const QLocale& locale)
    {
        ByteSizeBuffer sizeBuffer;
        FileTimeBuffer timeBuffer;
        table.add(quint64(entry.dwIndex)).endCell();
        table.add(entry.storedName).endCell();
        // Sizes and dates are ASCII, written straight into the table where the locale allows.
        if (const auto size = byteSizeAscii(entry.dwSizeOfJPGStream, locale, sizeBuffer))
            table.add(*size).endCell();
        else
            table.add(FormatByteSize(entry.dwSizeOfJPGStream, locale)).endCell();
        if (const auto modified = fileTimeAscii(entry.fileTime(), timeBuffer))
            table.add(*modified).endCell();
        else
            table.add(fileTimeText(entry.fileTime())).endCell();
        addPictureCell(table, entry);
    }

    static void addExplorerCacheRow(TextTable& table, const TAxThumbsDBFileInfo& entry, const QLocale& locale)
    {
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

    std::mutex m_mutex; // over what follows
    std::optional<TextTable> m_table;
    RunsInOrder<TextTable> m_runs; // the rows of each run, joining the table
};

// A cache file's digests, worked out on a thread of their own while the cache is read: hashing
// the whole file is as much work as hashing all of its pictures. Only a regular file is read (a
// FIFO would wait for a writer); anything else has no digests.
class FileDigestsAhead
{
public:
    FileDigestsAhead(const DigestKinds& kinds, const QString& file)
    {
        if (!QFileInfo(file).isFile())
            return;
        const auto digests = [kinds, file] { return fileHexDigests(kinds, file); };
        try {
            m_digests = std::async(std::launch::async, digests).share();
        } catch (const std::system_error&) {
            m_digests = std::async(std::launch::deferred, digests).share(); // no thread to be had
        }
    }
    // Waits for them the first time; the same digests after.
    const QList<QByteArray>& take()
    {
        if (m_digests.valid()) {
            m_taken = m_digests.get().value_or(QList<QByteArray>());
            m_digests = {};
        }
        return m_taken;
    }

private:
    std::shared_future<std::optional<QList<QByteArray>>> m_digests;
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

// One Explorer cache entry: what the cache stores, as it stores it. Its hash need not be unique
// in the file, so its offset is its id.
void writeExplorerCacheItem(JsonLine& item, const TAxThumbsDBFileInfo& entry, const PictureDigests& pictures,
                            int position)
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
    pictures.writeFields(item, stored.dataSize > 0 ? position : -1);
    item.raw(std::string_view(", \"filetime\": null, \"modified\": null"));
    item.raw(std::string_view(", \"header_checksum_ok\": "))
        .raw(std::string_view(stored.headerChecksumOk ? "true" : "false"));
    item.raw(std::string_view(", \"data_checksum_ok\": "))
        .raw(std::string_view(stored.dataChecksumOk ? "true" : "false"));
    item.raw(std::string_view(", \"status\": ")).string(statusName(entry.status()));
}

// A deleted thumbnail found in the file's unused space: where, and what it copies. Its offset
// is its id.
void writeRecoveredItem(JsonLine& item, const TAxThumbsDBFileInfo& entry, const PictureDigests& pictures,
                        int position)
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
    pictures.writeFields(item, position);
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

// Items each thread formats at a time.
constexpr int ItemsPerRun = 256;

// Writes `count` items to `out` in order, formatted by `format` (items [from, to) appended to
// the text it is given) in runs: up to four threads format them, each taking the next run when
// it is free, and this one, between runs of its own, writes them out in order. At most twice as
// many runs as threads are held at a time.
void writeInRuns(int count, FILE* out, const std::function<void(JsonLine&, int, int)>& format)
{
    const int runs = (count + ItemsPerRun - 1) / ItemsPerRun;
    const int helperCount =
        std::clamp(std::min(QThread::idealThreadCount(), 4) - 1, 0, std::max(runs - 1, 0));
    const int slotCount = 2 * (helperCount + 1); // runs formatted or being formatted, not yet written
    std::vector<JsonLine> texts(static_cast<std::size_t>(slotCount));
    std::vector<char> ready(static_cast<std::size_t>(slotCount), 0);
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0;               // the next run to format
    int toWrite = 0;            // the next run to write out
    std::exception_ptr failure; // formatting threw: everything stops
    // The next run, once its slot is free; nothing when all are taken (or on failure).
    const auto take = [&](std::unique_lock<std::mutex>& lock, bool wait) -> std::optional<int> {
        if (wait)
            changed.wait(lock, [&] { return failure || next == runs || next - slotCount < toWrite; });
        if (failure || next == runs || next - slotCount >= toWrite)
            return std::nullopt;
        return next++;
    };
    const auto formatRun = [&](int run) {
        JsonLine& text = texts[std::size_t(run % slotCount)];
        text.clear();
        format(text, run * ItemsPerRun, std::min(count, (run + 1) * ItemsPerRun));
    };
    const auto help = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (const std::optional<int> run = take(lock, true)) {
            lock.unlock();
            try {
                formatRun(*run);
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                changed.notify_all();
                return;
            }
            lock.lock();
            ready[std::size_t(*run % slotCount)] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 0; i < helperCount; ++i) {
        try {
            helpers.emplace_back(help);
        } catch (const std::system_error&) {
            break; // this thread formats what no helper takes
        }
    }
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (toWrite < runs && !failure) {
            const std::size_t slot = std::size_t(toWrite % slotCount);
            if (ready[slot] != 0) {
                lock.unlock();
                std::fwrite(texts[slot].text().data(), 1, texts[slot].text().size(), out);
                lock.lock();
                ready[slot] = 0;
                ++toWrite;
                changed.notify_all();
            } else if (const std::optional<int> run = take(lock, false)) {
                lock.unlock();
                formatRun(*run);
                lock.lock();
                ready[std::size_t(*run % slotCount)] = 1;
            } else {
                changed.wait(lock, [&] { return failure || ready[slot] != 0; });
            }
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
        changed.notify_all();
    }
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Entry `i` of the listing's "entries", appended to `item`. `timesNumbered` counts the
// numbers of catalog entries, where a catalog repeats one (nullptr where it does not).
void writeEntryJson(JsonLine& item, const TAxThumbsDB& database, int i, const PictureDigests& pictures,
                    std::unordered_map<quint32, int>* timesNumbered)
{
    const TAxThumbsDBFileInfo& entry = *database.entry(i);
    item.raw(std::string_view(i == 0 ? "{" : ", {"));
    if (entry.cacheEntry) {
        writeExplorerCacheItem(item, entry, pictures, i);
    } else if (entry.recovered) {
        writeRecoveredItem(item, entry, pictures, i);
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
        const int picture = entry.hasPicture() ? i : -1;
        item.raw(std::string_view(", \"bytes\": ")).number(pictures.bytesOf(picture));
        pictures.writeFields(item, picture);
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
// the head once the first entries are told, each run of entries as it comes (a run told ahead of
// those before it waits for them), then the damage, the status and the file's digests. So a large
// cache is listed without its entries held: each is let go once written.
class JsonListing
{
public:
    JsonListing(const QString& path, PictureDigests& pictures, const DigestKinds& kinds, FILE* out)
        : m_path(path)
        , m_pictures(pictures)
        , m_kinds(kinds)
        , m_out(out)
    {
    }

    TAxThumbsDB::EntrySink sink()
    {
        return [this](const TAxThumbsDB& database, const TAxThumbsDB::EntriesRead& read) {
            tell(database, read);
        };
    }
    // The rest of the line, once the cache is read.
    void finish(const TAxThumbsDB& database, const QList<QByteArray>& fileDigests)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        writeHead(database);
        // What was put up with while reading, so that a listing never looks more whole than the
        // file.
        QByteArray damage = "], \"damage\": [";
        const std::vector<ToleratedDamage> tolerated = database.toleratedDamage();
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
        const std::lock_guard<std::mutex> lock(m_mutex);
        print(m_out, (m_headWritten ? QByteArray("]") : cacheHead(m_path)) +
                         failureTail(message, fileDigests, m_kinds));
    }

private:
    // A run of entries at a time: formatted on the thread that read it, written in order.
    void tell(const TAxThumbsDB& database, const TAxThumbsDB::EntriesRead& read)
    {
        // A catalog entry's id is its number; a damaged catalog may give a number twice, and the
        // later ones become "5 (2)", ... so that ids stay unique: such a catalog's entries come
        // in one run, from one thread, once the shared pictures are given out.
        const bool repeats = database.catalogNumbersRepeat();
        if (repeats)
            m_pictures.finish();
        std::unordered_map<quint32, int>* const timesNumbered = repeats ? &m_timesNumbered : nullptr;
        const auto write = [this](const JsonLine& next) {
            if (!next.text().empty())
                std::fwrite(next.text().data(), 1, next.text().size(), m_out);
        };
        const auto format = [&](JsonLine& text, int from, int to) {
            for (int i = from; i < to; ++i)
                writeEntryJson(text, database, i, m_pictures, timesNumbered);
        };
        // Many entries told at once (an Explorer cache, say), the last ones told: several threads
        // format them, each a run at a time.
        if (read.to - read.from > 4 * ItemsPerRun && !repeats) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_runs.isNext(read.from)) {
                writeHead(database);
                writeInRuns(read.to - read.from, m_out, [&](JsonLine& text, int from, int to) {
                    format(text, read.from + from, read.from + to);
                });
                m_pictures.forget(read.from, read.to);
                m_runs.arrive(read.from, read.to, JsonLine(), write); // written: what waits follows
                return;
            }
        }
        JsonLine text;
        format(text, read.from, read.to);
        m_pictures.forget(read.from, read.to);
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_runs.isNext(read.from))
            writeHead(database);
        m_runs.arrive(read.from, read.to, std::move(text), write);
    }
    // Where the line starts: what the cache is, before its entries. Under the lock.
    void writeHead(const TAxThumbsDB& database)
    {
        if (m_headWritten)
            return;
        m_headWritten = true;
        QByteArray json = cacheHead(m_path);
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
        print(m_out, json);
    }

    QString m_path;
    PictureDigests& m_pictures;
    DigestKinds m_kinds;
    FILE* m_out;
    std::mutex m_mutex; // over what follows
    bool m_headWritten = false;
    RunsInOrder<JsonLine> m_runs;                     // the text of each run, written out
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
                const ReadExplorerCacheGroup read = readExplorerCacheGroup(
                    paths, *group, TAxThumbsDB::Pictures::HeadersOnly, [&](qsizetype, const AppError& e) {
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
        std::optional<PictureDigests> pictures;
        std::optional<JsonListing> listing; // after the digests it writes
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
                    readExplorerCacheGroup(paths, *group, TAxThumbsDB::Pictures::HeadersOnly,
                                           [&](qsizetype member, const AppError&) {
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
                const int readers = pictureReaders(true);
                pictures.emplace(options.hashes, readers);
                listing.emplace(path, *pictures, options.hashes, out);
                auto database = openCache(path, TAxThumbsDB::Pictures::HeadersOnly, recoveryOf(options),
                                          pictures->sink(), readers, listing->sink());
                // A folder names its thumbs.db only once it is read.
                listing->finish(*database,
                                database->GetFileName() == path
                                    ? fileDigests->take()
                                    : FileDigestsAhead(options.hashes, database->GetFileName()).take());
            } else {
                TableListing table;
                auto database = openCache(path, TAxThumbsDB::Pictures::HeadersOnly, recoveryOf(options), {},
                                          pictureReaders(false), table.sink());
                if (paths.size() > 1)
                    print(out, QStringLiteral("%1== %2\n")
                                   .arg(first ? QString() : QStringLiteral("\n"),
                                        escapedText(QDir::toNativeSeparators(path))));
                table.print(*database, out);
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

namespace {

// The rows of an extract's manifest, each made on a thread of its own while the files after it
// are written: hashing the pictures costs about a tenth of writing them, and this way it is no
// part of the wait. Rows stay in the order given, and go out to `write` a few dozen kilobytes at
// a time, so that a large cache's manifest is not held.
class ManifestRows
{
public:
    struct File
    {
        QString name;       // the file's path, relative to the manifest
        QString id;         // the entry's id, as the JSON gives it
        QString entryName;  // the entry's name in the cache
        quint64 fileTime;   // the entry's date
        QByteArray content; // what the file holds
    };
    using MakeRow = std::function<QByteArray(const File& file)>;
    // Takes the next piece of the text; raises an AppError when it cannot be written.
    using Write = std::function<void(const QByteArray& piece)>;

    ManifestRows(QByteArray head, MakeRow makeRow, Write write)
        : m_text(std::move(head))
        , m_makeRow(std::move(makeRow))
        , m_write(std::move(write))
    {
        try {
            m_thread = std::thread([this] { makeRows(); });
        } catch (const std::system_error&) {
            m_here = true; // no thread to be had: each row is made as its file is added
        }
    }
    ~ManifestRows() { stop(); }
    ManifestRows(const ManifestRows&) = delete;
    ManifestRows& operator=(const ManifestRows&) = delete;

    void add(File file)
    {
        if (m_here) {
            try {
                if (!m_failure)
                    addRow(file);
            } catch (...) {
                m_failure = std::current_exception();
            }
            return;
        }
        bool batchReady = false;
        {
            const std::lock_guard lock(m_mutex);
            m_waiting.push_back(std::move(file));
            batchReady = m_waiting.size() == BatchSize;
        }
        if (batchReady)
            m_wake.notify_one();
    }

    // Writes what is left of the text; rethrows what stopped the rows being made or written.
    void finish()
    {
        stop();
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_write(m_text);
        m_text.clear();
    }

private:
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void makeRows()
    {
        std::vector<File> batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_done || m_waiting.size() >= BatchSize; });
                if (m_waiting.empty())
                    return;
                batch.swap(m_waiting);
            }
            try {
                for (const File& file : batch) {
                    if (!m_failure)
                        addRow(file);
                }
            } catch (...) {
                m_failure = std::current_exception();
            }
            batch.clear();
        }
    }

    void addRow(const File& file)
    {
        m_text += m_makeRow(file);
        if (m_text.size() >= PieceSize) {
            m_write(m_text);
            m_text.clear();
        }
    }

    // Files are handed over in batches: waking the thread for each would cost the writing more
    // than the thread saves it.
    static constexpr size_t BatchSize = 256;
    static constexpr qsizetype PieceSize = qsizetype(64) << 10;

    QByteArray m_text; // not yet written
    const MakeRow m_makeRow;
    const Write m_write;
    std::exception_ptr m_failure;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<File> m_waiting; // under m_mutex
    bool m_done = false;         // under m_mutex
    bool m_here = false;         // rows are made on the adding thread
    std::thread m_thread;        // last: it starts once the rest is there
};

// An extract's pictures, written while the cache is read: each run of entries is made ready
// (named, and made a picture other programs show) on the thread that read it, and the runs are
// written in order, so that a name taken goes to the same entry however the threads ran
// ("name (2).jpg"). A run made ready ahead of those before it waits for them as bytes; the
// entries themselves are let go once told, so a large cache is extracted without being held.
class ExtractWriting
{
public:
    // What the manifest tells of an entry beside its file.
    struct Ready
    {
        PreparedThumbnail picture;
        QString id;
        QString name;
        quint64 fileTime = 0;
    };

    // Each file `saver` writes is told to `written`, with the entry it holds.
    using Written = std::function<void(const Ready& entry, const ThumbnailWriter::Written& file)>;

    ExtractWriting(const SaveAllOptions& options, FILE* progressTo, ThumbnailSaver& saver, Written written)
        : m_options(options)
        , m_progressTo(progressTo)
        , m_saver(saver)
        , m_written(std::move(written))
    {
    }

    TAxThumbsDB::EntrySink sink()
    {
        return [this](const TAxThumbsDB& database, const TAxThumbsDB::EntriesRead& read) {
            tell(database, read);
        };
    }
    // Once the cache is read, or has failed part way.
    void finish(int entryCount)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_progress) {
            m_progress->setTotal(entryCount);
            m_progress->show(m_told);
        }
    }

private:
    void tell(const TAxThumbsDB& database, const TAxThumbsDB::EntriesRead& read)
    {
        std::vector<Ready> run;
        run.reserve(std::size_t(read.to - read.from));
        for (int i = read.from; i < read.to; ++i) {
            const TAxThumbsDBFileInfo& entry = *database.entry(i);
            run.push_back({prepareThumbnail(database, i, m_options), entryIdText(entry),
                           entry.cacheEntry ? entry.streamName : entry.storedName, entry.fileTime()});
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_progress)
            m_progress.emplace(m_progressTo, database.GetThumbnailCount());
        m_progress->setTotal(database.GetThumbnailCount());
        m_runs.arrive(read.from, read.to, std::move(run), [this](const std::vector<Ready>& next) {
            for (const Ready& ready : next) {
                if (const std::optional<ThumbnailWriter::Written> file = m_saver.save(ready.picture))
                    m_written(ready, *file);
                ++m_told;
            }
            m_progress->show(m_told);
        });
    }

    const SaveAllOptions m_options;
    FILE* const m_progressTo;
    ThumbnailSaver& m_saver;
    const Written m_written;
    std::mutex m_mutex; // over what follows
    std::optional<ProgressBar> m_progress;
    int m_told = 0;                         // entries written, or without picture
    RunsInOrder<std::vector<Ready>> m_runs; // what was made ready of each run, written
};

// Writes one cache's pictures into `folder`, dated as the catalog dates them, and a manifest
// beside them; false when anything failed. A cache that fails part way keeps the pictures
// written before the failure, and the manifest lists them.
bool extractCache(const QString& path, const QString& folder, ThumbnailWriter::Folder folderKind,
                  const CliOptions& cli, FILE* out, FILE* err, TAxThumbsDB::Recovery recovery)
{
    SaveAllOptions options;
    options.names = SaveAllOptions::Names::AsStored;
    options.content = cli.raw ? SaveAllOptions::Content::StoredBytes : SaveAllOptions::Content::Viewable;
    options.catalogDates = true;
    SaveAllResult result;
    int copies = 0;
    QString manifestWritten;
    bool readFailed = false;
    try {
        QStringList header = {QStringLiteral("file"), QStringLiteral("cache"), QStringLiteral("entry_id"),
                              QStringLiteral("entry_name"), QStringLiteral("modified_utc")};
        for (const DigestKind kind : cli.hashes)
            header << digestName(kind);
        const QString cache = QDir::toNativeSeparators(path);
        ThumbnailWriter writer(folder, folderKind);
        writer.ensureFolder();
        // The manifest is written beside the pictures as they are, under a name of its own, and
        // given its name once they are all there (a picture may take it).
        FileInTheMaking manifestFile(folder, QStringLiteral("manifest.csv"));
        // The byte order mark first: spreadsheets take the file for ANSI without it.
        ManifestRows manifest(
            "\xEF\xBB\xBF" + csvRow(header),
            [&](const ManifestRows::File& file) {
                QStringList row = {file.name, cache, file.id, file.entryName,
                                   fileTimeTextExact(file.fileTime)};
                for (const QByteArray& digest : hexDigests(cli.hashes, file.content))
                    row << QString::fromLatin1(digest);
                return csvRow(row);
            },
            [&manifestFile](const QByteArray& piece) { manifestFile.write(piece); });
        // Where the folder takes no hard links, an entry whose picture was written already is
        // listed as that file.
        ThumbnailSaver saver(
            writer,
            [&](const AppError& e) { print(err, QStringLiteral("\nvistrel-cli: %1\n").arg(e.message())); },
            ThumbnailSaver::WithoutLinks::GiveEarlierFile);
        const QString& folderPrefix = writer.pathPrefix();
        ExtractWriting writing(options, cli.quiet ? nullptr : err, saver,
                               [&](const ExtractWriting::Ready& entry, const ThumbnailWriter::Written& file) {
                                   copies += file.renamed ? 1 : 0;
                                   // Relative to the manifest: recovered thumbnails go to a folder
                                   // of their own.
                                   manifest.add({file.path.startsWith(folderPrefix)
                                                     ? file.path.mid(folderPrefix.size())
                                                     : file.path,
                                                 entry.id, entry.name, entry.fileTime, entry.picture.bytes});
                               });
        try {
            const std::unique_ptr<TAxThumbsDB> database =
                openCache(path, TAxThumbsDB::Pictures::KeepUntilTold, recovery, {}, pictureReaders(false),
                          writing.sink());
            writing.finish(database->GetThumbnailCount());
        } catch (const AppError& e) {
            // What was written before the failure stays, and is listed.
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            readFailed = true;
        }
        result = saver.result();
        // Beside the pictures, under a new name when an earlier extract left one there or a
        // picture took it.
        if (result.written > 0) {
            manifest.finish();
            manifestFile.finish();
            const QString manifestName = QStringLiteral("manifest.csv");
            manifestWritten = writer.placeFile(manifestName, manifestName, manifestFile.path());
        }
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        if (result.written == 0 && result.failed == 0)
            return false;
        ++result.failed; // the manifest
    }
    if (readFailed && result.written == 0 && result.failed == 0)
        return false;
    if (!cli.quiet) {
        // One arg() for all: a path may hold "%2" itself.
        QString summary =
            QStringLiteral("%1: %2 written, %3 without picture, %4 failed, into %5%6")
                .arg(escapedText(QDir::toNativeSeparators(path)), QString::number(result.written),
                     QString::number(result.withoutPicture), QString::number(result.failed),
                     escapedText(QDir::toNativeSeparators(folder)),
                     manifestWritten.isEmpty() ? QString()
                                               : QStringLiteral(", listed in ") +
                                                     escapedText(QFileInfo(manifestWritten).fileName()));
        if (copies > 0)
            summary +=
                QStringLiteral("; %1 written as copies (\"name (2).jpg\", ...): their names were taken")
                    .arg(copies);
        if (result.linked > 0)
            summary += QStringLiteral("; %1 written as links to a picture already written: the same bytes")
                           .arg(result.linked);
        if (result.sameAsEarlier > 0)
            summary += QStringLiteral("; %1 not written again: the same bytes as a picture already written, "
                                      "named in the manifest")
                           .arg(result.sameAsEarlier);
        if (readFailed)
            summary += QStringLiteral("; the cache could not be read to its end");
        print(out, summary + QLatin1Char('\n'));
    }
    return result.failed == 0 && !readFailed;
}

} // namespace

int runExtract(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    if (paths.size() == 1 && !options.recursive)
        return extractCache(paths.first(), options.outputFolder, ThumbnailWriter::Folder::Given, options, out,
                            err, recoveryOf(options)) &&
                       !failed
                   ? ExitDone
                   : ExitFailed;

    // Several caches: one subfolder each, named after the folder that holds the cache, made
    // safe and unique the way thumbnail names are.
    QSet<QString> taken;
    if (!paths.isEmpty()) {
        // The subfolders are each made by one mkdir in it, never taken over.
        try {
            ThumbnailWriter(options.outputFolder).ensureFolder();
        } catch (const AppError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            return ExitFailed;
        }
    }
    for (qsizetype position = 0; position < paths.size(); ++position) {
        const QString& path = paths.at(position);
        const NoPictures none = noPicturesThere(options, paths, position);
        if (none == NoPictures::EmptyThumbsDb && !options.quiet)
            print(out, QStringLiteral("%1 is empty: no thumbnails\n").arg(QDir::toNativeSeparators(path)));
        if (none != NoPictures::No)
            continue;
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
        if (!extractCache(path, QDir(options.outputFolder).filePath(name), ThumbnailWriter::Folder::Below,
                          options, out, err, recoveryOf(options)))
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
