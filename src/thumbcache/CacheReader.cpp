// Reading a cache's entries in order; see CacheReader.h.
#include "CacheReader.h"

#include "ByteReader.h"
#include "ByteSource.h"
#include "CacheFiles.h"
#include "CacheReaderPlan.h"
#include "Catalog.h"
#include "CompoundFileSpace.h"
#include "ExplorerCacheIndex.h"
#include "LockedFile.h"
#include "Storages.h"
#include "StreamNames.h"
#include "StreamReads.h"
#include "ThumbnailRead.h"
#include "ThumbnailStream.h"
#include "Type1Jpeg.h"

#include <QDir>
#include <QThread>
#include <algorithm>
#include <deque>
#include <unordered_map>

namespace {

// Windows keeps each Explorer cache within a few hundred megabytes; the reader holds the whole
// file in memory, so a larger one is refused rather than read.
constexpr qint64 MaxExplorerCacheSize = qint64(1) << 30;

// Entries read at a time by one thread: enough that handing runs over costs little beside
// reading them, few enough that the runs being read hold little memory.
constexpr std::size_t RunLength = 256;

// Gives `to` what was read for `from`, an entry of the same number, sharing its bytes.
void sharePicture(const TAxThumbsDBFileInfo& from, TAxThumbsDBFileInfo& to)
{
    // Only what comes from the stream is copied. Name, dates and origin belong to the catalog
    // entry itself and stay as they are in `to`.
    to.dwUnknown1 = from.dwUnknown1;
    to.dwUnknown2 = from.dwUnknown2;
    to.dwSizeOfJPGStream = from.dwSizeOfJPGStream;
    to.jpgThumb.Assign(from.jpgThumb);
    to.storedBytes = from.storedBytes;
    to.picture = from.picture;
    to.damage = from.damage;
    to.format = from.format;
    to.problem = from.problem;
}

TAxThumbsDBFileInfo::Format formatOf(CachePictureFormat format)
{
    using Format = TAxThumbsDBFileInfo::Format;
    switch (format) {
    case CachePictureFormat::None:
        return Format::None;
    case CachePictureFormat::Bmp:
        return Format::Bmp;
    case CachePictureFormat::Png:
        return Format::Png;
    case CachePictureFormat::Jpeg:
    case CachePictureFormat::Unknown:
        break;
    }
    return Format::Jpeg; // decoding tells whether it is one
}

} // namespace

// Chooses the reader by the file's first bytes. A flat cache goes through fromSource(), anything
// not recognised through the compound-file storage. Content that is no thumbnail cache raises
// EThumbsDBError; a storage failure raises EOleSysError with its status kept and the file named in
// front.
std::unique_ptr<CacheReader> CacheReader::open(const QString& path, Options options)
{
    const QString shownFile = QDir::toNativeSeparators(path);
    // Anything but a flat cache goes on to the compound-file reader, which says what it is.
    switch (cacheFileKindOf(path)) {
    case CacheFileKind::Empty:
        throw EThumbsDBError(QStringLiteral("%1 is empty").arg(shownFile));
    case CacheFileKind::ExplorerCacheIndex:
        throw EThumbsDBError(
            QStringLiteral("%1 is a thumbnail cache index: it holds no pictures").arg(shownFile));
    case CacheFileKind::ExplorerCache: {
        std::shared_ptr<const ByteSource> source;
        try {
            source = openFileForReading(path);
        } catch (const AppError& e) {
            throw EThumbsDBError(QStringLiteral("%1 could not be opened: %2").arg(shownFile, e.message()));
        }
        // The kind is judged again there, from the bytes of the source now open.
        return fromSource(std::move(source), std::move(options));
    }
    case CacheFileKind::Other:
    case CacheFileKind::NotRegular:
        break;
    }
    std::unique_ptr<TStgFile> file;
    try {
        file = TStgFile::OpenFile(path, ReadShareExclusive);
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
    // OpenFile() reports a file that is not a compound file by returning nullptr, not by raising,
    // so this case needs its own message.
    if (!file)
        throw EThumbsDBError(
            QStringLiteral("%1 is not a thumbnail cache: it is not a compound file").arg(shownFile));
    return std::make_unique<CacheReader>(std::move(file), path, std::move(options));
}

std::unique_ptr<CacheReader> CacheReader::fromSource(std::shared_ptr<const ByteSource> source,
                                                     Options options)
{
    const QString shownFile = QDir::toNativeSeparators(source->name());
    const quint64 size = source->sizeInBytes();
    if (size == 0)
        throw EThumbsDBError(QStringLiteral("%1 is empty").arg(shownFile));
    // Eight bytes are enough: the index marker is four bytes long and may start at offset 4. A
    // shorter source is read only as far as it goes, 5 bytes for one of 5.
    QByteArray start(qsizetype(std::min<quint64>(size, 8)), Qt::Uninitialized);
    source->readAt(0, start.data(), quint64(start.size()));
    if (looksLikeExplorerCacheIndex(start))
        throw EThumbsDBError(
            QStringLiteral("%1 is a thumbnail cache index: it holds no pictures").arg(shownFile));
    if (looksLikeExplorerCache(start)) {
        // Checked before the buffer is allocated, since the size comes from the source. Exactly
        // 1,073,741,824 bytes still pass; one more is refused.
        if (size > quint64(MaxExplorerCacheSize))
            throw EThumbsDBError(
                QStringLiteral(
                    "%1: a thumbnail cache of %2 bytes is larger than any Windows writes; it was not read")
                    .arg(shownFile, QString::number(size)));
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        source->readAt(0, bytes.data(), size);
        return std::make_unique<CacheReader>(bytes, source->name(), std::move(options));
    }
    ComPtr<IStorage> storage;
    const HRESULT status = StgOpenStorageOnSource(source, ReadShareExclusive, &storage);
    // This status means that the bytes are no compound file. It has to be caught before
    // OleCheck(), which would raise it as a storage failure; a success without a storage is
    // treated the same way.
    if (status == STG_E_FILEALREADYEXISTS || (SUCCEEDED(status) && !storage))
        throw EThumbsDBError(
            QStringLiteral("%1 is not a thumbnail cache: it is not a compound file").arg(shownFile));
    try {
        OleCheck(status);
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
    return std::make_unique<CacheReader>(std::make_unique<TStgFile>(source->name(), std::move(storage)),
                                         source->name(), std::move(options));
}

int CacheReader::usefulHelpers()
{
    // One thread is left for the caller and at most three help: 8 ideal threads give 3 helpers, 2
    // give 1, and 1 gives 0.
    return std::clamp(QThread::idealThreadCount() - 1, 0, 3);
}

CacheReader::CacheReader(std::unique_ptr<TStgFile> file, QString fileName, Options options)
    : m_options(std::move(options))
    , m_file(std::move(file))
    , m_plan(std::make_unique<Plan>())
{
    // Set before planning, because rethrowNamed() puts this name into the message of a planning
    // failure.
    m_facts.fileName = std::move(fileName);
    try {
        planThumbsDb();
    } catch (...) {
        rethrowNamed(std::current_exception());
    }
    startWork();
}

CacheReader::CacheReader(const QByteArray& bytes, QString fileName, Options options)
    : m_options(std::move(options))
    , m_plan(std::make_unique<Plan>())
{
    // The name comes first here too, for the message of a failed parse. No storage is opened on
    // this path, so m_file stays null.
    m_facts.fileName = std::move(fileName);
    planExplorerCache(bytes);
    startWork();
}

CacheReader::~CacheReader() = default;

// Does not return: it raises `failure` again with the file's name in front. EOleSysError keeps its
// status, EStreamError becomes EThumbsDBError, and any other exception passes through unchanged.
// next() relies on this, going on to use an entry that would otherwise be null.
void CacheReader::rethrowNamed(std::exception_ptr failure) const
{
    const QString shownFile = QDir::toNativeSeparators(m_facts.fileName);
    try {
        std::rethrow_exception(failure);
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    } catch (const EStreamError& e) {
        throw EThumbsDBError(QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
}

// Parses the whole file at once but builds no entries yet: it fills in the facts and the damage,
// then adds one part whose `make` turns a parsed record into an entry when startRun() asks for it.
void CacheReader::planExplorerCache(const QByteArray& bytes)
{
    ExplorerCacheFile cache;
    try {
        cache = parseExplorerCache(bytes);
    } catch (const FormatError& e) {
        throw EThumbsDBError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_facts.fileName), e.message()));
    }
    m_facts.explorerVersion = cache.version;
    const QStringList buckets = explorerCacheBuckets(cache.version);
    // A type beyond the version's list of buckets is shown by its number, such as "type 40". That
    // text is no integer, so like "sr" it leaves thumbSize unset below, while "96" gives 96 by 96.
    m_facts.explorerBucket = qsizetype(cache.cacheType) < buckets.size()
                                 ? buckets.at(cache.cacheType)
                                 : QStringLiteral("type %1").arg(cache.cacheType);
    // A bucket named by its size holds thumbnails of at most that many pixels a side.
    bool sized = false;
    const int side = m_facts.explorerBucket.toInt(&sized);
    if (sized)
        m_facts.thumbSize = TSize{side, side};
    // The position -1 marks this damage as the cache's own, which is how TAxThumbsDB::readAll()
    // knows to keep it.
    for (const ExplorerCacheDamage& damage : cache.damage)
        m_cacheDamage.push_back(
            {ToleratedDamage::Kind::CacheEntryDamaged, -1,
             damage.skippedBytes > 0
                 ? QStringLiteral("offset %1: %2; %3 bytes passed over")
                       .arg(QString::number(damage.offset), damage.what, QString::number(damage.skippedBytes))
                 : QStringLiteral("offset %1: %2").arg(QString::number(damage.offset), damage.what)});

    Plan::Part part;
    part.count = cache.entries.size();
    part.fill = Plan::Part::Fill::CachedPicture;
    // The lambda holds the records and a reference to the file's bytes, so both outlive this
    // function. Each index may be made only once, because making an entry moves its record out;
    // startRun() keeps to this by only ever moving forward.
    part.make = [entries = std::make_shared<std::vector<ExplorerCacheEntry>>(std::move(cache.entries)),
                 bytes](std::size_t i) {
        ExplorerCacheEntry& stored = (*entries)[i];
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->origin = TAxThumbsDBFileInfo::Origin::ExplorerCache;
        // These entries are numbered by their place in the file, from 1: record 0 becomes number
        // 1.
        entry->dwIndex = quint32(i) + 1;
        entry->streamName = cacheHashText(stored.hash);
        entry->storedName = stored.idString.isEmpty() ? entry->streamName : stored.idString;
        entry->dwSizeOfJPGStream = stored.dataSize;
        entry->format = formatOf(stored.format);
        // A placeholder without data is no damage: Explorer keeps them for files it could not
        // make a picture of.
        if (stored.dataSize > 0)
            entry->storedBytes = QByteArray(bytes.constData() + stored.dataOffset, stored.dataSize);
        // Moved last, since the lines above still read from `stored`. The picture bytes were
        // copied out of the file's buffer, so a finished entry does not keep the whole file in
        // memory.
        entry->cacheEntry = std::make_unique<const ExplorerCacheEntry>(std::move(stored));
        return entry;
    };
    m_facts.plannedEntries = int(part.count);
    m_plan->parts.push_back(std::move(part));
}

void CacheReader::startWork()
{
    Plan& plan = *m_plan;
    const int helpers = std::max(m_options.helpers, 0);
    // Two runs for each thread, the caller counted as one: no helpers give 2 runs ahead, three
    // give 8. There is a stream reader slot for each of them, and a negative helper count is taken
    // as 0.
    plan.runsAhead = 2 * (std::size_t(helpers) + 1);
    plan.runStreams.resize(plan.runsAhead);
    plan.work.emplace(helpers);
}

// Makes the next run of at most RunLength entries and queues the reading of their pictures. A part
// of 600 entries gives the runs 0 to 255, 256 to 511 and 512 to 599; a run does not cross into the
// next part.
void CacheReader::startRun()
{
    Plan& plan = *m_plan;
    // A loop rather than a single step, so that empty parts are passed over as well.
    while (plan.part < plan.parts.size() && plan.madeInPart == plan.parts[plan.part].count) {
        ++plan.part;
        plan.madeInPart = 0;
    }
    // With nothing left this queues no work, so next() may call it after any run. `part` now
    // equals the number of parts, which also ends the loop there that starts runs ahead.
    if (plan.part == plan.parts.size())
        return;
    const Plan::Part& part = plan.parts[plan.part];
    const std::size_t from = plan.madeInPart;
    const std::size_t to = std::min(part.count, from + RunLength);
    plan.madeInPart = to;

    // The entries are made here, in order; their pictures are read, looked at and hashed by
    // whichever thread takes the run, through a stream reader of the run's own, into memory of
    // the run's own: what one thread allocates another gives back a block at a time, not a
    // picture at a time.
    auto made = std::make_shared<Run>();
    made->entries.reserve(to - from);
    std::vector<std::optional<quint32>> streamEntries; // the numbered stream each reads, where known
    // sharesWith is indexed by position in the catalog, so it applies only to the first part of a
    // cache that has one; in other parts the same index means another entry.
    const bool catalogPart = m_facts.hasCatalog && plan.part == 0;
    for (std::size_t i = from; i < to; ++i) {
        std::unique_ptr<TAxThumbsDBFileInfo> info = part.make(i);
        if (!info)
            continue;
        // An entry that shares an earlier one's stream is given its picture as it is handed over.
        const bool reads = !(catalogPart && !plan.sharesWith.empty() && plan.sharesWith[i] >= 0);
        std::optional<quint32> streamEntry;
        // Looked up here, before `info` is moved away and while still on the calling thread.
        // Number 0 names no stream and is not looked up.
        if (part.fill == Plan::Part::Fill::Stream && part.layout == ThumbnailStreamLayout::Catalog &&
            info->dwIndex != 0)
            streamEntry = plan.entryOfNumber(info->dwIndex);
        // The three lists run in parallel and must grow together: the worker uses one index for
        // all of them, and entries dropped above have no place in any.
        made->entries.push_back(Entry{std::move(info), {}});
        made->shared.push_back(reads ? 0 : 1);
        streamEntries.push_back(streamEntry);
    }
    CompoundFileStreamReader* streams = nullptr;
    if (part.fill == Plan::Part::Fill::Stream) {
        // At most runsAhead runs are outstanding, so consecutive run numbers land in different
        // slots and no two of them use one reader. With 8 slots, run 8 takes over the reader of
        // run 0, which has been handed over by then. Readers are made on first use and kept.
        std::unique_ptr<CompoundFileStreamReader>& own = plan.runStreams[plan.runsStarted % plan.runsAhead];
        if (!own)
            own = plan.streams->forAnotherThread();
        streams = own.get();
    }
    ++plan.runsStarted;
    const Plan::Part::Fill fill = part.fill;
    const ThumbnailStreamLayout layout = part.layout;
    const DigestsOf digests = m_options.digests;
    // The task gets copies or shared ownership of what it needs and does not touch this object.
    // Only `streams` is a bare pointer, to a reader that the plan owns.
    plan.work->add([made, streamEntries = std::move(streamEntries), streams, fill, layout, digests] {
        PictureMemory memory;
        std::size_t i = 0;
        try {
            for (; i < made->entries.size(); ++i) {
                if (made->shared[i] != 0)
                    continue;
                Entry& entry = made->entries[i];
                TAxThumbsDBFileInfo& info = *entry.info;
                if (fill == Plan::Part::Fill::Stream) {
                    readThumbnail(info, layout, streamEntries[i], *streams, memory);
                    lookAtPicture(info);
                } else if (fill == Plan::Part::Fill::CachedPicture) {
                    loadCachedPicture(info);
                }
                // This runs on whichever thread has the run, so with helpers the digest function
                // must bear being called from several threads at once. Undecodable bytes count as
                // a picture and are hashed too.
                if (digests && info.hasPicture())
                    entry.digests = digests(info.storedBytes);
            }
        } catch (...) {
            // The entries before the failure are handed over; none after it is read.
            made->failure = std::current_exception();
            // `i` is declared outside the try block to be known here. It is the entry that failed:
            // a failure at index 10 keeps entries 0 to 9.
            made->entries.resize(i);
        }
        return std::move(*made);
    });
}

// Hands out entries from `taken` and refills that queue with the next finished run when it is
// empty. Returns nothing at the end. A read failure is raised once, after the entries that came
// before it; later calls return nothing.
std::optional<CacheReader::Entry> CacheReader::next()
{
    Plan& plan = *m_plan;
    if (plan.taken.empty()) {
        if (plan.failed)
            return std::nullopt;
        // Runs are started ahead, only as many as the threads keep busy: each holds its
        // entries until handed over.
        while (plan.work->waiting() < plan.runsAhead && plan.part < plan.parts.size())
            startRun();
        // Needs to loop, because a run can come back without entries when `make` gave none for its
        // whole range.
        while (plan.taken.empty()) {
            if (plan.work->waiting() == 0)
                return std::nullopt;
            Run run = plan.work->takeNext();
            // Each run taken is replaced by a new one, which keeps the threads busy. After a
            // failure, runs already queued are left untaken.
            if (run.failure)
                plan.part = plan.parts.size(); // nothing after the failure is read
            else
                startRun();
            for (Entry& entry : run.entries)
                plan.taken.push_back(std::move(entry));
            if (run.failure) {
                // The entries before the failure are handed over first; none after it.
                plan.failed = true;
                // With no entry to hand over first, the failure is raised at once. Otherwise an
                // entry without `info` is queued as a marker for it; real entries cannot be
                // mistaken for one, since startRun() drops null ones.
                if (plan.taken.empty())
                    rethrowNamed(run.failure);
                plan.taken.push_back(Entry{nullptr, {}});
                m_failure = run.failure;
            }
        }
    }
    Entry entry = std::move(plan.taken.front());
    plan.taken.pop_front();
    // The marker has already left the queue, so the next call finds it empty, sees `failed` and
    // returns nothing instead of raising again.
    if (!entry.info)
        rethrowNamed(m_failure);
    settle(entry);
    return entry;
}

// Finishes an entry with what depends on the ones before it: a shared picture, what a recovered
// thumbnail copies, and its position. It must therefore run once per entry, in list order, on the
// calling thread and not in the runs.
void CacheReader::settle(Entry& entry)
{
    Plan& plan = *m_plan;
    TAxThumbsDBFileInfo& info = *entry.info;
    const int position = m_position++;
    if (info.origin == TAxThumbsDBFileInfo::Origin::Catalog && !plan.firstOfNumber.empty()) {
        const auto shared = plan.firstOfNumber.find(info.dwIndex);
        if (shared != plan.firstOfNumber.end()) {
            // A null value means that the number is expected but not yet met. The first entry's
            // picture is kept as a copy, because the entry itself goes to the caller, who may
            // change or destroy it before the next one with this number arrives.
            if (!shared->second) {
                auto first = std::make_unique<Plan::Shared>();
                sharePicture(info, first->entry);
                first->digests = entry.digests;
                shared->second = std::move(first);
            } else {
                sharePicture(shared->second->entry, info);
                entry.digests = shared->second->digests;
            }
        }
    }
    if (info.origin == TAxThumbsDBFileInfo::Origin::Recovered) {
        // Recovered entries are numbered from 1 and copyOf from 0, so number 1 reads slot 0. Live
        // entries must have been settled by now, as they are what fills copyOf.
        const QString& copy = plan.copyOf[info.dwIndex - 1];
        if (!copy.isEmpty()) {
            // `recovered` points to a const object, so it is replaced by an amended copy rather
            // than changed in place.
            auto facts = std::make_unique<RecoveredThumbnail>(*info.recovered);
            facts->copyOf = copy;
            info.recovered = std::move(facts);
        }
    } else if (info.hasPicture() && !plan.findsOfSize.empty()) {
        // The first live entry with a find's bytes is what the find copies.
        const auto [first, last] = plan.findsOfSize.equal_range(info.storedBytes.size());
        // The candidates already have the same length, so whole pictures are compared only where
        // they could match. The loop goes on after a match, as several finds may hold the same
        // bytes.
        for (auto find = first; find != last; ++find) {
            if (plan.copyOf[find->second].isEmpty() && plan.finds[find->second].stored == info.storedBytes)
                plan.copyOf[find->second] = info.storedName;
        }
    }
    // Comes after the sharing above, so that an entry given another's picture also reports the
    // damage of that stream.
    addDamageOf(info, position, m_entryDamage);
}

std::vector<ToleratedDamage> CacheReader::toleratedDamage() const
{
    // Entry damage is added as next() hands entries over, so the list is complete only once next()
    // has returned nothing.
    std::vector<ToleratedDamage> found = m_cacheDamage;
    found.insert(found.end(), m_entryDamage.begin(), m_entryDamage.end());
    return found;
}

// Appends to `found` without clearing it. TAxThumbsDB::toleratedDamage() uses it too, which keeps
// the wording the same for a reader and for a finished database.
void CacheReader::addDamageOf(const TAxThumbsDBFileInfo& item, int position,
                              std::vector<ToleratedDamage>& found)
{
    using Damage = TAxThumbsDBFileInfo::Damage;
    using Kind = ToleratedDamage::Kind;
    const QString& stream = item.streamName;
    switch (item.damage) {
    case Damage::None:
        break;
    case Damage::StreamMissing:
        found.push_back({Kind::StreamMissing, position,
                         stream.isEmpty() ? QStringLiteral("entry number 0 names no stream")
                                          : QStringLiteral("stream %1 is missing").arg(stream)});
        break;
    case Damage::StreamDamaged:
        found.push_back(
            {Kind::StreamDamaged, position, QStringLiteral("stream %1: %2").arg(stream, item.problem)});
        break;
    case Damage::StreamTooLarge:
        found.push_back(
            {Kind::StreamTooLarge, position, QStringLiteral("stream %1: %2").arg(stream, item.problem)});
        break;
    case Damage::StreamCutShort:
        found.push_back(
            {Kind::StreamCutShort, position, QStringLiteral("stream %1: %2").arg(stream, item.problem)});
        break;
    }
    // Stands outside the switch because being an orphan is separate from damage: an orphan whose
    // stream was cut short gets two records.
    if (item.origin == TAxThumbsDBFileInfo::Origin::Orphan)
        found.push_back({Kind::OrphanStream, position,
                         QStringLiteral("stream %1 is named by no catalog entry").arg(stream)});
}
