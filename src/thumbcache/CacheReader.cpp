// Reading a cache's entries in order; see CacheReader.h.
#include "CacheReader.h"

#include "ByteReader.h"
#include "ByteSource.h"
#include "CacheFiles.h"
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
#include "WorkInOrder.h"

#include <QDir>
#include <algorithm>
#include <deque>
#include <unordered_map>

namespace {

constexpr quint32 ReadShareExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE; // 0x10

// Windows keeps each Explorer cache within a few hundred megabytes; the reader holds the whole
// file in memory, so a larger one is refused rather than read.
constexpr qint64 MaxExplorerCacheSize = qint64(1) << 30;

// Entries read at a time by one thread: enough that handing runs over costs little beside
// reading them, few enough that the runs being read hold little memory.
constexpr std::size_t RunLength = 256;

QByteArray readAll(TStgStream& stream)
{
    const qint32 size = stream.GetSize() - stream.GetPosition();
    if (size <= 0)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    qint32 done = 0;
    while (done < size) {
        const qint32 got = stream.Read(bytes.data() + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

// Gives `to` what was read for `from`, an entry of the same number, sharing its bytes.
void sharePicture(const TAxThumbsDBFileInfo& from, TAxThumbsDBFileInfo& to)
{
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

// A run of entries made on the caller's thread, whose pictures are read on another.
struct CacheReader::Run
{
    std::vector<Entry> entries;
    std::vector<char> shared;   // by entry: it shares an earlier entry's picture, given when handed over
    std::exception_ptr failure; // what stopped the run after its entries
};

// What is left to read, a part at a time: each part a kind of entry, in the order handed over.
struct CacheReader::Plan
{
    struct Part
    {
        std::size_t count = 0;
        // Entry `i` of the part, as far as the caller's thread makes it; nullptr leaves it out.
        std::function<std::unique_ptr<TAxThumbsDBFileInfo>(std::size_t i)> make;
        // What a reading thread does to it: read its stream, or look at the bytes it holds.
        enum class Fill { Stream, CachedPicture, Nothing } fill = Fill::Nothing;
        ThumbnailStreamLayout layout = ThumbnailStreamLayout::Catalog;
    };
    std::vector<Part> parts;
    std::size_t part = 0; // the part runs are made from next
    std::size_t madeInPart = 0;
    std::unique_ptr<CompoundFileStreamReader> streams;
    // Runs started and not yet handed over: enough to keep the threads busy, no more, since
    // each holds its entries' pictures. Run n reads through runStreams[n % runsAhead], which the
    // run runsAhead before it has finished with.
    std::size_t runsAhead = 1;
    std::size_t runsStarted = 0;
    std::vector<std::unique_ptr<CompoundFileStreamReader>> runStreams;
    std::optional<WorkInOrder<Run>> work;
    std::deque<Entry> taken; // of the oldest run, not yet handed over
    bool failed = false;

    // The root's numbered streams: their numbers and directory entries, sorted by number.
    std::vector<NumberedStream> numbered;
    std::optional<quint32> entryOfNumber(quint32 number) const
    {
        const auto found = std::lower_bound(numbered.begin(), numbered.end(), number,
                                            [](const NumberedStream& s, quint32 n) { return s.number < n; });
        if (found == numbered.end() || found->number != number)
            return std::nullopt;
        return found->at;
    }

    // The Catalog, held while its entries are made.
    QByteArray catalogBytes;
    CatalogLayout catalog;
    // By place in the catalog: the place of the first entry of its number, where an earlier one
    // has it (the stream is read once, its picture shared); empty where no number repeats.
    std::vector<int> sharesWith;
    // The numbers given more than once, and what the first entry of each read.
    struct Shared
    {
        TAxThumbsDBFileInfo entry;
        QList<QByteArray> digests;
    };
    std::unordered_map<quint32, std::unique_ptr<Shared>> firstOfNumber;

    // What the search of the unused space found, until handed over; and for each, the live
    // entry whose picture it copies.
    std::vector<RecoveredPicture> finds;
    std::vector<QString> copyOf;
    std::unordered_multimap<qsizetype, std::size_t> findsOfSize; // by the size of their picture
    std::vector<CatalogRecordName> recordsPastCount;
};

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
    QByteArray start(qsizetype(std::min<quint64>(size, 8)), Qt::Uninitialized);
    source->readAt(0, start.data(), quint64(start.size()));
    if (looksLikeExplorerCacheIndex(start))
        throw EThumbsDBError(
            QStringLiteral("%1 is a thumbnail cache index: it holds no pictures").arg(shownFile));
    if (looksLikeExplorerCache(start)) {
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

CacheReader::CacheReader(std::unique_ptr<TStgFile> file, QString fileName, Options options)
    : m_options(std::move(options))
    , m_file(std::move(file))
    , m_plan(std::make_unique<Plan>())
{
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
    m_facts.fileName = std::move(fileName);
    planExplorerCache(bytes);
    startWork();
}

CacheReader::~CacheReader() = default;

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

void CacheReader::planThumbsDb()
{
    Plan& plan = *m_plan;
    TStgFile& file = *m_file;
    plan.streams = CompoundFileStreamReader::of(file.Storage().get());
    Q_ASSERT(plan.streams); // every file TStgFile opens for reading is one of the engine's
    if (!plan.streams)
        throw EThumbsDBError(QStringLiteral("the file cannot be read as a thumbnail cache"));

    // One look at the root's streams tells what kind of cache this is: a Catalog and the
    // numbered streams it names (Windows 2000 to XP), streams named <size>_<id> (shares that
    // Windows Vista and 7 wrote), or both.
    ThumbnailStreams found;
    bool anyStream = false;
    const std::size_t storages =
        plan.streams->rootStreams([&](const CompoundFileStreamReader::Child& stream) {
            anyStream = true;
            sortStream(QStringView(stream.name.data(), qsizetype(stream.name.size())), stream.entry, found);
        });
    plan.numbered = std::move(found.numbered);
    std::sort(plan.numbered.begin(), plan.numbered.end(),
              [](const NumberedStream& a, const NumberedStream& b) { return a.number < b.number; });
    const bool empty = !anyStream && storages == 0;
    if (!found.hasCatalog && found.win7.isEmpty() && found.numberedCount == 0 &&
        found.numberedTooLarge == 0 && !empty)
        throw EThumbsDBError(
            QStringLiteral("%1 is not a thumbnail cache: it has no Catalog and no thumbnail streams")
                .arg(QDir::toNativeSeparators(m_facts.fileName)));

    // The numbers the Catalog names, sorted; the orphans are the numbered streams it leaves out.
    std::vector<quint32> named;
    if (found.hasCatalog) {
        const std::unique_ptr<TStgStream> catalogStream =
            file.OpenStream(QStringLiteral("Catalog"), ReadShareExclusive);
        plan.catalogBytes = readAll(*catalogStream);
        QByteArray pastEntries; // for the search for deleted thumbnails
        plan.catalog =
            layOutCatalog(plan.catalogBytes, m_options.recovery == Recovery::On ? &pastEntries : nullptr);
        plan.recordsPastCount = catalogRecordsPastCount(pastEntries);
        const CatalogLayout& catalog = plan.catalog;
        m_facts.hasCatalog = true;
        m_facts.catalogSignature = catalog.header.signature;
        m_facts.catalogItemCount = catalog.header.itemCount;
        m_facts.thumbSize = TSize{catalog.header.width, catalog.header.height};
        if (catalog.endedEarly)
            m_cacheDamage.push_back(
                {ToleratedDamage::Kind::CatalogEndedEarly, -1,
                 QStringLiteral("the Catalog ends after %1 of the %2 entries its header announces")
                     .arg(catalog.size())
                     .arg(catalog.header.itemCount)});

        // Entries that share a number name one stream. It is read once and its bytes are
        // shared: 3,000 entries naming one 2 MB stream would otherwise read (and keep) 6 GB.
        // In number order, and by place among equal numbers, the entries of one number follow the
        // first of them. Windows writes the entries in the order of their numbers: the Catalog's
        // are then that order already.
        std::vector<std::pair<quint32, quint32>> byNumber; // (number, place in the catalog)
        byNumber.reserve(catalog.size());
        for (std::size_t place = 0; place < catalog.size(); ++place)
            byNumber.emplace_back(catalog.numbers[place], quint32(place));
        if (!std::is_sorted(byNumber.begin(), byNumber.end()))
            std::sort(byNumber.begin(), byNumber.end());
        for (std::size_t i = 1, first = 0; i < byNumber.size(); ++i) {
            if (byNumber[i].first != byNumber[first].first) {
                first = i;
                continue;
            }
            if (plan.sharesWith.empty())
                plan.sharesWith.assign(catalog.size(), -1);
            plan.sharesWith[byNumber[i].second] = int(byNumber[first].second);
            plan.firstOfNumber.emplace(byNumber[i].first, nullptr);
        }
        named.reserve(byNumber.size());
        for (const auto& [number, place] : byNumber)
            named.push_back(number);
        m_facts.catalogNumbersRepeat = !plan.sharesWith.empty();

        Plan::Part entries;
        entries.count = catalog.size();
        entries.fill = Plan::Part::Fill::Stream;
        entries.make = [&plan](std::size_t place) {
            CatalogEntry record = catalogEntryAt(plan.catalogBytes, plan.catalog, place);
            auto entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->dwFirstDummy = record.firstDummy;
            entry->dwIndex = record.index;
            entry->dwFileDate = record.fileDate;
            entry->dwThumbDate = record.thumbDate;
            entry->storedName = std::move(record.name);
            entry->streamName = streamNameOf(entry->dwIndex);
            return entry;
        };
        plan.parts.push_back(std::move(entries));
    }

    if (m_options.recovery == Recovery::On) {
        // Before the live entries are read, so that each can be told whether a find copies it
        // as it is handed over.
        const std::unique_ptr<CompoundFileSpace> space = CompoundFileSpace::of(file.Storage().get());
        if (space) {
            RecoveryInput input;
            input.space = space.get();
            // A lost stream's number finds its name in a live record as well as in one past the
            // count: a record whose stream is gone is listed as missing, and the picture may be
            // what is left.
            input.recordOf = [&plan](quint32 number) -> std::optional<CatalogRecordName> {
                for (std::size_t place = 0; place < plan.catalog.size(); ++place) {
                    if (plan.catalog.numbers[place] == number) {
                        const CatalogEntry record = catalogEntryAt(plan.catalogBytes, plan.catalog, place);
                        return CatalogRecordName{number, record.name, record.fileTime()};
                    }
                }
                for (const CatalogRecordName& record : plan.recordsPastCount) {
                    if (record.number == number)
                        return record;
                }
                return std::nullopt;
            };
            try {
                plan.finds = recoverThumbnails(input);
            } catch (const AppError&) {
                // The search is extra: a file that cannot be read there keeps what the read gave.
                plan.finds.clear();
            }
        }
        plan.copyOf.resize(plan.finds.size());
        for (std::size_t i = 0; i < plan.finds.size(); ++i)
            plan.findsOfSize.emplace(plan.finds[i].stored.size(), i);
    }
    plan.catalog.numbers = {};

    // Thumbnails whose catalog entries were dropped: no name, no date, only their number.
    std::vector<quint32> orphans;
    for (const NumberedStream& stream : plan.numbered) {
        if (!std::binary_search(named.begin(), named.end(), stream.number))
            orphans.push_back(stream.number);
    }
    if (!orphans.empty()) {
        Plan::Part part;
        part.count = orphans.size();
        part.fill = Plan::Part::Fill::Stream;
        part.make = [orphans = std::move(orphans)](std::size_t i) {
            auto entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->origin = TAxThumbsDBFileInfo::Origin::Orphan;
            entry->dwIndex = orphans[i];
            entry->streamName = streamNameOf(entry->dwIndex);
            entry->storedName = entry->streamName;
            return entry;
        };
        plan.parts.push_back(std::move(part));
    }

    if (!found.win7.isEmpty()) {
        Plan::Part part;
        part.count = std::size_t(found.win7.size());
        part.fill = Plan::Part::Fill::Stream;
        part.layout = ThumbnailStreamLayout::Win7;
        part.make = [streams = found.win7](std::size_t i) {
            auto entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->origin = TAxThumbsDBFileInfo::Origin::Win7Stream;
            entry->dwIndex = quint32(i) + 1;
            entry->streamName = streams.at(qsizetype(i));
            entry->storedName = entry->streamName;
            return entry;
        };
        plan.parts.push_back(std::move(part));
    }

    if (!plan.finds.empty()) {
        Plan::Part part;
        part.count = plan.finds.size();
        part.fill = Plan::Part::Fill::Nothing;
        part.make = [&plan](std::size_t i) -> std::unique_ptr<TAxThumbsDBFileInfo> {
            using Kind = RecoveredPicture::Kind;
            using Format = TAxThumbsDBFileInfo::Format;
            RecoveredPicture& picture = plan.finds[i];
            auto entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->origin = TAxThumbsDBFileInfo::Origin::Recovered;
            entry->dwIndex = quint32(i) + 1;
            entry->dwUnknown1 = picture.word0;
            entry->dwUnknown2 = picture.word1;
            entry->dwSizeOfJPGStream = picture.pictureSize;
            entry->dwFileDate = quint32(picture.fileTime);
            entry->dwThumbDate = quint32(picture.fileTime >> 32);
            entry->storedName = picture.name.isEmpty()
                                    ? recoveredFallbackName(picture.facts.offset, picture.kind)
                                    : picture.name;
            entry->streamName = picture.facts.streamName;
            entry->format = picture.kind == Kind::Png     ? Format::Png
                            : picture.kind == Kind::Type1 ? Format::Type1
                                                          : Format::Jpeg;
            entry->picture = TAxThumbsDBFileInfo::PictureState::Readable;
            try {
                entry->jpgThumb.LoadFromBytes(picture.kind == Kind::Type1 ? rebuildType1Jpeg(picture.stored)
                                                                          : picture.stored);
            } catch (const EPictureError&) {
                return nullptr; // the search decoded it whole; kept only for what can be shown
            }
            entry->recovered = std::make_unique<const RecoveredThumbnail>(std::move(picture.facts));
            // Shared, not moved: the live entries read after this is made are told apart from it
            // by these bytes until the last of them is handed over.
            entry->storedBytes = picture.stored;
            return entry;
        };
        plan.parts.push_back(std::move(part));
    }
    for (const Plan::Part& planned : plan.parts)
        m_facts.plannedEntries += int(planned.count);
}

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
    m_facts.explorerBucket = qsizetype(cache.cacheType) < buckets.size()
                                 ? buckets.at(cache.cacheType)
                                 : QStringLiteral("type %1").arg(cache.cacheType);
    // A bucket named by its size holds thumbnails of at most that many pixels a side.
    bool sized = false;
    const int side = m_facts.explorerBucket.toInt(&sized);
    if (sized)
        m_facts.thumbSize = TSize{side, side};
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
    part.make = [entries = std::make_shared<std::vector<ExplorerCacheEntry>>(std::move(cache.entries)),
                 bytes](std::size_t i) {
        ExplorerCacheEntry& stored = (*entries)[i];
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->origin = TAxThumbsDBFileInfo::Origin::ExplorerCache;
        entry->dwIndex = quint32(i) + 1;
        entry->streamName = cacheHashText(stored.hash);
        entry->storedName = stored.idString.isEmpty() ? entry->streamName : stored.idString;
        entry->dwSizeOfJPGStream = stored.dataSize;
        entry->format = formatOf(stored.format);
        // A placeholder without data is no damage: Explorer keeps them for files it could not
        // make a picture of.
        if (stored.dataSize > 0)
            entry->storedBytes = QByteArray(bytes.constData() + stored.dataOffset, stored.dataSize);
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
    plan.runsAhead = 2 * (std::size_t(helpers) + 1);
    plan.runStreams.resize(plan.runsAhead);
    plan.work.emplace(helpers);
}

void CacheReader::startRun()
{
    Plan& plan = *m_plan;
    while (plan.part < plan.parts.size() && plan.madeInPart == plan.parts[plan.part].count) {
        ++plan.part;
        plan.madeInPart = 0;
    }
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
    const bool catalogPart = m_facts.hasCatalog && plan.part == 0;
    for (std::size_t i = from; i < to; ++i) {
        std::unique_ptr<TAxThumbsDBFileInfo> info = part.make(i);
        if (!info)
            continue;
        // An entry that shares an earlier one's stream is given its picture as it is handed over.
        const bool reads = !(catalogPart && !plan.sharesWith.empty() && plan.sharesWith[i] >= 0);
        std::optional<quint32> streamEntry;
        if (part.fill == Plan::Part::Fill::Stream && part.layout == ThumbnailStreamLayout::Catalog &&
            info->dwIndex != 0)
            streamEntry = plan.entryOfNumber(info->dwIndex);
        made->entries.push_back(Entry{std::move(info), {}});
        made->shared.push_back(reads ? 0 : 1);
        streamEntries.push_back(streamEntry);
    }
    CompoundFileStreamReader* streams = nullptr;
    if (part.fill == Plan::Part::Fill::Stream) {
        std::unique_ptr<CompoundFileStreamReader>& own = plan.runStreams[plan.runsStarted % plan.runsAhead];
        if (!own)
            own = plan.streams->forAnotherThread();
        streams = own.get();
    }
    ++plan.runsStarted;
    const Plan::Part::Fill fill = part.fill;
    const ThumbnailStreamLayout layout = part.layout;
    const DigestsOf digests = m_options.digests;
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
                if (digests && info.hasPicture())
                    entry.digests = digests(info.storedBytes);
            }
        } catch (...) {
            // The entries before the failure are handed over; none after it is read.
            made->failure = std::current_exception();
            made->entries.resize(i);
        }
        return std::move(*made);
    });
}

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
        while (plan.taken.empty()) {
            if (plan.work->waiting() == 0)
                return std::nullopt;
            Run run = plan.work->takeNext();
            if (run.failure)
                plan.part = plan.parts.size(); // nothing after the failure is read
            else
                startRun();
            for (Entry& entry : run.entries)
                plan.taken.push_back(std::move(entry));
            if (run.failure) {
                // The entries before the failure are handed over first; none after it.
                plan.failed = true;
                if (plan.taken.empty())
                    rethrowNamed(run.failure);
                plan.taken.push_back(Entry{nullptr, {}});
                m_failure = run.failure;
            }
        }
    }
    Entry entry = std::move(plan.taken.front());
    plan.taken.pop_front();
    if (!entry.info)
        rethrowNamed(m_failure);
    settle(entry);
    return entry;
}

void CacheReader::settle(Entry& entry)
{
    Plan& plan = *m_plan;
    TAxThumbsDBFileInfo& info = *entry.info;
    const int position = m_position++;
    if (info.origin == TAxThumbsDBFileInfo::Origin::Catalog && !plan.firstOfNumber.empty()) {
        const auto shared = plan.firstOfNumber.find(info.dwIndex);
        if (shared != plan.firstOfNumber.end()) {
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
        const QString& copy = plan.copyOf[info.dwIndex - 1];
        if (!copy.isEmpty()) {
            auto facts = std::make_unique<RecoveredThumbnail>(*info.recovered);
            facts->copyOf = copy;
            info.recovered = std::move(facts);
        }
    } else if (info.hasPicture() && !plan.findsOfSize.empty()) {
        // The first live entry with a find's bytes is what the find copies.
        const auto [first, last] = plan.findsOfSize.equal_range(info.storedBytes.size());
        for (auto find = first; find != last; ++find) {
            if (plan.copyOf[find->second].isEmpty() && plan.finds[find->second].stored == info.storedBytes)
                plan.copyOf[find->second] = info.storedName;
        }
    }
    addDamageOf(info, position, m_entryDamage);
}

std::vector<ToleratedDamage> CacheReader::toleratedDamage() const
{
    std::vector<ToleratedDamage> found = m_cacheDamage;
    found.insert(found.end(), m_entryDamage.begin(), m_entryDamage.end());
    return found;
}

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
    if (item.origin == TAxThumbsDBFileInfo::Origin::Orphan)
        found.push_back({Kind::OrphanStream, position,
                         QStringLiteral("stream %1 is named by no catalog entry").arg(stream)});
}
