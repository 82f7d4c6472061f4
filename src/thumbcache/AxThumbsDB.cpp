// Reading a folder's thumbs.db into memory.
#include "AxThumbsDB.h"

#include "ByteReader.h"
#include "CacheFiles.h"
#include "Catalog.h"
#include "CompoundFileSpace.h"
#include "ExplorerCacheIndex.h"
#include "FileTime.h"
#include "Storages.h"
#include "StreamNames.h"
#include "StreamReads.h"
#include "SysUtils.h"
#include "ThumbnailStream.h"
#include "ThumbsDbFile.h"
#include "Type1Jpeg.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

constexpr quint32 ReadShareExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE; // 0x10

// Thumbnails are pictures of a few hundred pixels a side: the largest stream in our real caches
// holds 7 KB, and a 1024-pixel JPEG of the most detailed photograph stays under 2 MB. A stream
// beyond 64 MB is no thumbnail, and reading it would only let a crafted cache claim memory
// (and, past 2 GB, it would not fit the 32-bit reads at all).
constexpr quint64 MaxThumbnailStreamSize = quint64(64) << 20;

// Windows keeps each Explorer cache within a few hundred megabytes; the reader holds the whole
// file in memory, so a larger one is refused rather than read.
constexpr qint64 MaxExplorerCacheSize = qint64(1) << 30;

// Sorts numbered streams by number, a byte of the number at a time: the directory lists them in
// its own name order, which says little of their numbers, and a large cache has tens of
// thousands. No two share a number (their names would be the same).
void sortByNumber(std::vector<NumberedStream>& streams)
{
    std::vector<NumberedStream> sorted(streams.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> starts{};
        for (const NumberedStream& stream : streams)
            ++starts[((stream.number >> shift) & 0xFF) + 1];
        // A byte every number shares orders nothing (the high bytes of small numbers).
        if (std::find(starts.begin(), starts.end(), streams.size()) != starts.end())
            continue;
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const NumberedStream& stream : streams)
            sorted[starts[(stream.number >> shift) & 0xFF]++] = stream;
        streams.swap(sorted);
    }
}

// A helper that reads beside the thread that opened the cache runs at a lower priority: where
// cores are few it takes what they leave, and the caller's own threads (the one that hashes the
// whole file, say, which cannot be shared out) are not slowed by it. With a core to spare it
// runs as fast as any.
void yieldToOtherThreads()
{
#ifdef __linux__
    constexpr int HelperNiceness = 10;
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), getpriority(PRIO_PROCESS, 0) + HelperNiceness);
#endif
}

// Copies as many of `size` bytes as the stream gives into `destination`; returns how many.
qint32 readInto(TStgStream& stream, char* destination, qint32 size)
{
    qint32 done = 0;
    while (done < size) {
        const qint32 got = stream.Read(destination + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Up to `size` bytes of the open stream from `position`: fewer only at its end.
qint32 readInto(const CompoundFileStreamReader& reader, char* destination, qint32 size, quint64 position = 0)
{
    qint32 done = 0;
    while (done < size) {
        quint32 got = 0;
        OleCheck(reader.Read(position + quint64(done), destination + done, quint32(size - done), &got));
        if (got == 0)
            break;
        done += qint32(got);
    }
    return done;
}

QByteArray readAll(TStgStream& stream)
{
    const qint32 size = stream.GetSize() - stream.GetPosition();
    if (size <= 0)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    const qint32 done = readInto(stream, bytes.data(), size);
    if (done < size)
        bytes.truncate(done);
    return bytes;
}

} // namespace

std::optional<qint64> TAxThumbsDBFileInfo::modifiedMSecsSinceEpoch() const
{
    return fileTimeToMSecsSinceEpoch(fileTime());
}

QDateTime TAxThumbsDBFileInfo::modifiedUtc() const
{
    return fileTimeToDateTime(fileTime());
}

TAxThumbsDBFileInfo::Status TAxThumbsDBFileInfo::status() const
{
    switch (damage) {
    case Damage::StreamDamaged:
        return Status::Damaged;
    case Damage::StreamTooLarge:
        return Status::StreamTooLarge;
    case Damage::StreamMissing:
    case Damage::StreamCutShort:
    case Damage::None:
        break;
    }
    if (picture == PictureState::Missing)
        return Status::Missing;
    if (origin == Origin::Orphan)
        return Status::Orphan;
    return picture == PictureState::Undecodable ? Status::Undecodable : Status::Ok;
}

TAxThumbsDB::TAxThumbsDB(const QString& ADirectory)
    : TAxThumbsDB(ADirectory, QString(), Pictures::Keep, Recovery::On, {}, 1, {})
{
}

TAxThumbsDB::TAxThumbsDB(const QString& path, Source source, Pictures pictures, Recovery recovery,
                         PictureSink pictureSink, int readers, EntrySink entrySink)
    : TAxThumbsDB(source == Source::Folder ? path : QFileInfo(path).absolutePath() + QLatin1Char('/'),
                  source == Source::Folder ? QString() : path, pictures, recovery, std::move(pictureSink),
                  readers, std::move(entrySink))
{
}

TAxThumbsDB::TAxThumbsDB(const QString& folder, const QString& cacheFile, Pictures pictures,
                         Recovery recovery, PictureSink pictureSink, int readers, EntrySink entrySink)
    : FDirectory(folder)
    , m_fileName(cacheFile)
    , m_pictures(pictures)
    , m_recovery(recovery)
    , m_pictureSink(std::move(pictureSink))
    , m_readers(std::max(readers, 1))
    , m_entrySink(pictures != Pictures::Keep ? std::move(entrySink) : EntrySink())
{
    if (m_fileName.isEmpty()) {
        if (!FDirectory.endsWith(QLatin1Char('/')) && !FDirectory.endsWith(QDir::separator()))
            FDirectory += QLatin1Char('/');
        m_fileName = findThumbsDbIn(FDirectory);
        if (m_fileName.isEmpty())
            return;
    }
    readCache();
}

TAxThumbsDB::TAxThumbsDB(const QString& displayName, ComPtr<IStorage> storage, Pictures pictures,
                         Recovery recovery)
    : FDirectory(QFileInfo(displayName).absolutePath() + QLatin1Char('/'))
    , m_fileName(displayName)
    , m_pictures(pictures)
    , m_recovery(recovery)
{
    TStgFile file(displayName, std::move(storage));
    readFrom(file);
}

TAxThumbsDB::TAxThumbsDB(const QString& folder, const QString& fileName,
                         std::vector<std::unique_ptr<TAxThumbsDBFileInfo>> entries,
                         std::vector<ToleratedDamage> cacheDamage, TSize thumbSize)
    : FDirectory(folder)
    , m_fileName(fileName)
    , FCatalogThumbSize(thumbSize)
    , m_cacheDamage(std::move(cacheDamage))
{
    m_entries.reserve(entries.size());
    for (std::unique_ptr<TAxThumbsDBFileInfo>& entry : entries) {
        Q_ASSERT(entry);
        append(std::move(entry));
    }
    settleEntries();
}

TAxThumbsDB::~TAxThumbsDB() = default;

void TAxThumbsDB::tellPicture(const PictureRead& read) const
{
    if (m_pictureSink)
        m_pictureSink(read);
}

QString TAxThumbsDB::streamNameOf(quint32 index)
{
    return ::streamNameOf(index);
}

void TAxThumbsDB::readCache()
{
    const QString shownFile = QDir::toNativeSeparators(m_fileName);
    // Anything but a flat cache goes on to the compound-file reader, which says what it is.
    switch (cacheFileKindOf(m_fileName)) {
    case CacheFileKind::Empty:
        throw EThumbsDBError(QStringLiteral("%1 is empty").arg(shownFile));
    case CacheFileKind::ExplorerCacheIndex:
        throw EThumbsDBError(
            QStringLiteral("%1 is a thumbnail cache index: it holds no pictures").arg(shownFile));
    case CacheFileKind::ExplorerCache:
        readExplorerCache(
            readWholeCacheFile(m_fileName, MaxExplorerCacheSize, QStringLiteral("a thumbnail cache")));
        return;
    case CacheFileKind::Other:
    case CacheFileKind::NotRegular:
        break;
    }
    std::unique_ptr<TStgFile> file;
    try {
        file = TStgFile::OpenFile(m_fileName, ReadShareExclusive);
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
    if (!file)
        throw EThumbsDBError(
            QStringLiteral("%1 is not a thumbnail cache: it is not a compound file").arg(shownFile));
    readFrom(*file);
}

void TAxThumbsDB::readExplorerCache(const QByteArray& bytes)
{
    using Format = TAxThumbsDBFileInfo::Format;
    using PictureState = TAxThumbsDBFileInfo::PictureState;
    ExplorerCacheFile cache;
    try {
        cache = parseExplorerCache(bytes);
    } catch (const FormatError& e) {
        throw EThumbsDBError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_fileName), e.message()));
    }
    m_explorerVersion = cache.version;
    const QStringList buckets = explorerCacheBuckets(cache.version);
    m_explorerBucket = qsizetype(cache.cacheType) < buckets.size()
                           ? buckets.at(cache.cacheType)
                           : QStringLiteral("type %1").arg(cache.cacheType);
    // A bucket named by its size holds thumbnails of at most that many pixels a side.
    bool sized = false;
    const int side = m_explorerBucket.toInt(&sized);
    if (sized)
        FCatalogThumbSize = TSize{side, side};
    for (const ExplorerCacheDamage& damage : cache.damage)
        m_cacheDamage.push_back(
            {ToleratedDamage::Kind::CacheEntryDamaged, -1,
             damage.skippedBytes > 0
                 ? QStringLiteral("offset %1: %2; %3 bytes passed over")
                       .arg(QString::number(damage.offset), damage.what, QString::number(damage.skippedBytes))
                 : QStringLiteral("offset %1: %2").arg(QString::number(damage.offset), damage.what)});

    m_entries.reserve(cache.entries.size());
    quint32 position = 0;
    for (ExplorerCacheEntry& stored : cache.entries) {
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->origin = TAxThumbsDBFileInfo::Origin::ExplorerCache;
        entry->dwIndex = ++position;
        entry->streamName = cacheHashText(stored.hash);
        entry->storedName = stored.idString.isEmpty() ? entry->streamName : stored.idString;
        entry->dwSizeOfJPGStream = stored.dataSize;
        switch (stored.format) {
        case CachePictureFormat::None:
            entry->format = Format::None;
            break;
        case CachePictureFormat::Bmp:
            entry->format = Format::Bmp;
            break;
        case CachePictureFormat::Png:
            entry->format = Format::Png;
            break;
        case CachePictureFormat::Jpeg:
        case CachePictureFormat::Unknown:
            entry->format = Format::Jpeg; // decoding tells whether it is one
            break;
        }
        if (stored.dataSize > 0) {
            // A placeholder without data is no damage: Explorer keeps them for files it could
            // not make a picture of.
            const QByteArray picture = QByteArray(bytes.constData() + stored.dataOffset, stored.dataSize);
            tellPicture({int(m_entries.size()), picture});
            entry->picture = PictureState::Readable;
            try {
                if (m_pictures != Pictures::HeadersOnly) {
                    entry->storedBytes = picture;
                    entry->jpgThumb.LoadFromBytes(picture);
                } else {
                    entry->jpgThumb.LoadHeaderOnly(picture);
                }
            } catch (const EPictureError&) {
                entry->picture = PictureState::Undecodable;
            }
        }
        entry->cacheEntry = std::make_unique<const ExplorerCacheEntry>(std::move(stored));
        append(std::move(entry));
    }
    settleEntries();
}

void TAxThumbsDB::readFrom(TStgFile& file)
{
    const QString shownFile = QDir::toNativeSeparators(m_fileName);
    // Thousands of thumbnail streams in a row are read straight from the file's layout, when
    // the storage is one that allows it; the file is let go with the storage.
    m_streamReader = CompoundFileStreamReader::of(file.Storage().get());
    const auto letGo = qScopeGuard([this] {
        m_streamReader.reset();
        m_numberedStreams = {};
    });
    try {
        // One look at the root's streams tells what kind of cache this is: a Catalog and the
        // numbered streams it names (Windows 2000 to XP), streams named <size>_<id> (shares
        // that Windows Vista and 7 wrote), or both.
        bool empty = true;
        ThumbnailStreams found = [&] {
            if (m_streamReader) {
                // The names as the directory holds them. The numbered streams are only
                // counted: each is found again in the directory's table of names when its entry
                // is read, and opened where it is.
                ThumbnailStreams sorted;
                sorted.keepNumbered = false;
                bool anyStream = false;
                const std::size_t storages =
                    m_streamReader->rootStreams([&](const CompoundFileStreamReader::Child& stream) {
                        anyStream = true;
                        sortStream(QStringView(stream.name.data(), qsizetype(stream.name.size())),
                                   stream.entry, sorted);
                    });
                empty = !anyStream && storages == 0;
                return sorted;
            }
            // Held only as long as it takes to sort the names: a large cache has tens of
            // thousands.
            TStringList elements;
            file.EnumElements(&elements);
            empty = elements.Count() == 0;
            QStringList streams;
            for (int i = 0; i < elements.Count(); ++i) {
                if (elements.Objects(i) == STGTY_STREAM)
                    streams << elements.Strings(i);
            }
            return sortStreams(streams);
        }();
        // In number order from here on.
        m_numberedStreams = std::move(found.numbered);
        sortByNumber(m_numberedStreams);

        std::vector<quint32> orphans; // the numbered streams no catalog entry names
        if (found.hasCatalog)
            orphans = readCatalogEntries(file);
        else if (found.win7.isEmpty() && found.numberedCount == 0 && found.numberedTooLarge == 0 && !empty)
            throw EThumbsDBError(
                QStringLiteral("%1 is not a thumbnail cache: it has no Catalog and no thumbnail streams")
                    .arg(shownFile));
        else
            orphans = numbersNotIn({});
        if (!found.hasCatalog && m_recovery == Recovery::On)
            searchUnusedSpace(file);
        readOrphans(file, orphans);
        readWin7Entries(file, found.win7);
        if (m_recovery == Recovery::On)
            readRecovered(file);
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.ErrorCode(), QStringLiteral("%1: %2").arg(shownFile, e.message()));
    } catch (const EStreamError& e) {
        throw EThumbsDBError(QStringLiteral("%1: %2").arg(shownFile, e.message()));
    }
}

std::vector<quint32> TAxThumbsDB::readCatalogEntries(TStgFile& file)
{
    // Each entry is made from its bytes when its picture is read. The Catalog is laid out a
    // piece at a time and not held (a large cache's is megabytes): each reader thread reads the
    // bytes of the entries it makes, a run at a time, through a reader of the Catalog that the
    // threads take turns with. Where the storage allows no second reader, it is held.
    QByteArray bytes;
    CatalogLayout catalog;
    QByteArray pastEntries; // for the search for deleted thumbnails
    QByteArray* const past = m_recovery == Recovery::On ? &pastEntries : nullptr;
    std::unique_ptr<CompoundFileStreamReader> catalogReader =
        m_streamReader ? m_streamReader->forAnotherThread() : nullptr;
    if (catalogReader && catalogReader->Open(u"Catalog", ReadShareExclusive) != S_OK)
        catalogReader.reset(); // opened by its name below, which says what is wrong
    const auto readCatalog = [&catalogReader](qsizetype offset, char* into, qsizetype count) {
        return qsizetype(readInto(*catalogReader, into, qint32(count), quint64(offset)));
    };
    if (catalogReader && catalogReader->Size() <= quint64(std::numeric_limits<qint32>::max())) {
        catalog = layOutCatalog(qsizetype(catalogReader->Size()), readCatalog, past);
    } else {
        catalogReader.reset();
        const std::unique_ptr<TStgStream> catalogStream =
            file.OpenStream(QStringLiteral("Catalog"), ReadShareExclusive);
        bytes = readAll(*catalogStream);
        catalog = layOutCatalog(bytes, past);
    }
    if (past != nullptr)
        m_recordsPastCount = catalogRecordsPastCount(pastEntries);
    m_hasCatalog = true;
    FCatalogSignatur = catalog.header.signature;
    FCatalogItemCount = catalog.header.itemCount;
    FCatalogThumbSize = TSize{catalog.header.width, catalog.header.height};
    if (m_recovery == Recovery::On)
        searchUnusedSpace(file);
    if (catalog.endedEarly)
        m_cacheDamage.push_back(
            {ToleratedDamage::Kind::CatalogEndedEarly, -1,
             QStringLiteral("the Catalog ends after %1 of the %2 entries its header announces")
                 .arg(catalog.size())
                 .arg(catalog.header.itemCount)});

    const std::size_t count = catalog.size();
    // Entries that share a number name one stream. It is read once and its bytes are shared:
    // 3,000 entries naming one 2 MB stream otherwise read (and kept) 6 GB. In number order, and
    // by place among equal numbers, the entries of one number follow the first of them.
    // The place of the entry whose stream an entry shares, -1 where it reads its own; empty
    // where no number repeats.
    std::vector<int> sharesWith;
    const auto share = [&](quint32 place, quint32 firstPlace) {
        if (sharesWith.empty())
            sharesWith.assign(count, -1);
        sharesWith[place] = int(firstPlace);
        m_catalogNumbersRepeat = true;
    };
    // Every number, in order, until the orphans are known. Windows writes the entries in the
    // order of their numbers: the Catalog's are then that order already.
    std::vector<quint32>& numbers = catalog.numbers;
    if (std::is_sorted(numbers.begin(), numbers.end())) {
        quint32 firstPlace = 0;
        for (std::size_t place = 1; place < count; ++place) {
            if (numbers[place] != numbers[place - 1])
                firstPlace = quint32(place);
            else
                share(quint32(place), firstPlace);
        }
    } else {
        std::vector<std::pair<quint32, quint32>> byNumber; // (number, place in the catalog)
        byNumber.reserve(count);
        for (std::size_t place = 0; place < count; ++place)
            byNumber.emplace_back(numbers[place], quint32(place));
        std::sort(byNumber.begin(), byNumber.end());
        quint32 firstPlace = 0;
        for (std::size_t i = 0; i < byNumber.size(); ++i) {
            const auto [number, place] = byNumber[i];
            if (i == 0 || number != byNumber[i - 1].first)
                firstPlace = place;
            else
                share(place, firstPlace);
            numbers[i] = number;
        }
    }

    // Known before the thumbnails are read, so that the numbers are not held while they are.
    const std::vector<quint32> orphans = numbersNotIn(numbers);
    numbers = std::vector<quint32>();

    std::mutex catalogMutex; // over catalogReader
    // The bytes of the entries a thread makes now, from entry `from` to entry `to`.
    struct EntriesBytes
    {
        std::size_t from = 0;
        std::size_t to = 0;
        qsizetype offset = 0; // in the Catalog, of the first byte
        QByteArray bytes;
    };
    std::vector<EntriesBytes> readersBytes(static_cast<std::size_t>(m_readers));
    const int start = int(m_entries.size());
    // Each entry is made when its picture is read, on the thread that reads it.
    const auto make = [&](std::size_t place, int reader) {
        const QByteArray* from = &bytes;
        qsizetype fromOffset = 0; // where `from` starts in the Catalog
        if (catalogReader) {
            // A thread makes its entries in order, a run at a time: the bytes of a run's worth
            // from the first of a run serve that run.
            EntriesBytes& held = readersBytes.at(std::size_t(reader));
            if (place < held.from || place >= held.to) {
                held.from = held.to = 0; // until read
                const std::size_t to = std::min(count, place + RunLength);
                const qsizetype offset = catalog.offsets[place];
                const qsizetype size = catalog.entryEnd(to - 1) - offset;
                held.bytes.resize(size);
                qint32 got = 0;
                {
                    const std::lock_guard<std::mutex> lock(catalogMutex);
                    got = readInto(*catalogReader, held.bytes.data(), qint32(size), quint64(offset));
                }
                if (got != size)
                    throw EStreamError(
                        QStringLiteral("the Catalog gave %1 of its %2 bytes from offset %3 when read again")
                            .arg(got)
                            .arg(size)
                            .arg(offset));
                held.from = place;
                held.to = to;
                held.offset = offset;
            }
            from = &held.bytes;
            fromOffset = held.offset;
        }
        CatalogEntry catalogEntry = catalogEntryAt(*from, catalog, place, fromOffset);
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->dwFirstDummy = catalogEntry.firstDummy;
        entry->dwIndex = catalogEntry.index;
        entry->dwFileDate = catalogEntry.fileDate;
        entry->dwThumbDate = catalogEntry.thumbDate;
        entry->storedName = std::move(catalogEntry.name);
        entry->streamName = streamNameOf(entry->dwIndex);
        return entry;
    };
    // Where numbers repeat, every entry is held until the shared pictures are given out.
    readThumbnails(file, count, make, m_catalogNumbersRepeat ? &sharesWith : nullptr,
                   ThumbnailStreamLayout::Catalog);
    catalog.offsets = {};
    bytes = {};
    if (m_catalogNumbersRepeat) {
        for (std::size_t place = 0; place < count; ++place) {
            if (const int shared = sharesWith[place]; shared >= 0) {
                TAxThumbsDBFileInfo& entry = *m_entries[std::size_t(start) + place];
                sharePicture(*m_entries[std::size_t(start) + std::size_t(shared)], entry);
                if (entry.hasPicture())
                    tellPicture({start + int(place), {}, start + shared});
            }
        }
    }
    settleEntries();
    return orphans;
}

std::vector<quint32> TAxThumbsDB::numbersNotIn(const std::vector<quint32>& named) const
{
    std::vector<quint32> orphans;
    // Numbers close together (as Windows gives them) are looked up in a bit a number from the
    // lowest to the highest, else by halving the list.
    const quint64 span = named.empty() ? 0 : quint64(named.back()) - named.front() + 1;
    std::vector<bool> namedBits;
    if (span > 0 && span <= 32 * quint64(named.size())) {
        namedBits.assign(std::size_t(span), false);
        for (const quint32 number : named)
            namedBits[number - named.front()] = true;
    }
    const auto isNamed = [&named, &namedBits](quint32 number) {
        if (!namedBits.empty())
            return number >= named.front() && number - named.front() < namedBits.size() &&
                   namedBits[number - named.front()];
        return std::binary_search(named.begin(), named.end(), number);
    };
    if (m_streamReader) {
        // The root's streams once more, as the directory gives them: the numbered ones are not
        // held.
        m_streamReader->rootStreams([&](const CompoundFileStreamReader::Child& stream) {
            const QStringView name(stream.name.data(), qsizetype(stream.name.size()));
            if (!isNumberedStreamName(name))
                return;
            if (const std::optional<quint32> number = numberOfStreamName(name); number && !isNamed(*number))
                orphans.push_back(*number);
        });
        std::sort(orphans.begin(), orphans.end());
        return orphans;
    }
    for (const NumberedStream& stream : m_numberedStreams) {
        if (!isNamed(stream.number))
            orphans.push_back(stream.number);
    }
    return orphans;
}

void TAxThumbsDB::readOrphans(TStgFile& file, const std::vector<quint32>& orphans)
{
    // Thumbnails whose catalog entries were dropped: no name, no date, only their number.
    const auto make = [&orphans](std::size_t place, int) {
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->origin = TAxThumbsDBFileInfo::Origin::Orphan;
        entry->dwIndex = orphans[place];
        entry->streamName = streamNameOf(entry->dwIndex);
        entry->storedName = entry->streamName;
        return entry;
    };
    readThumbnails(file, orphans.size(), make, nullptr, ThumbnailStreamLayout::Catalog);
    settleEntries();
}

void TAxThumbsDB::readWin7Entries(TStgFile& file, const QStringList& streams)
{
    const auto make = [&streams](std::size_t place, int) {
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->origin = TAxThumbsDBFileInfo::Origin::Win7Stream;
        entry->dwIndex = quint32(place) + 1;
        entry->streamName = streams.at(qsizetype(place));
        entry->storedName = entry->streamName;
        return entry;
    };
    readThumbnails(file, std::size_t(streams.size()), make, nullptr, ThumbnailStreamLayout::Win7);
    settleEntries();
}

void TAxThumbsDB::readThumbnails(TStgFile& file, std::size_t count, const MakeEntry& make,
                                 const std::vector<int>* sharesWith, ThumbnailStreamLayout layout)
{
    const std::size_t start = m_entries.size();
    m_entries.resize(start + count);
    const bool letGo = m_entrySink && sharesWith == nullptr;
    if (letGo && keepsLiveFacts())
        m_letGo.resize(m_entries.size());
    // Kept pictures go into one block of memory, in the order read: one thread fills it.
    const std::size_t threads = m_pictures != Pictures::Keep && m_streamReader
                                    ? std::min(std::size_t(m_readers), count / RunLength)
                                    : 1;
    std::vector<std::unique_ptr<CompoundFileStreamReader>> otherStreams;
    for (std::size_t i = 1; i < threads; ++i) {
        std::unique_ptr<CompoundFileStreamReader> streams = m_streamReader->forAnotherThread();
        if (!streams)
            break;
        otherStreams.push_back(std::move(streams));
    }

    // Each thread takes the next run when it is done with one. What fails stops the read at
    // the first entry that fails, as with one thread: an entry after it is not read, one before
    // it still is. A run is told only once all of it is read; and no thread gets far ahead of the
    // oldest run not yet read, since a listing holds what is told ahead of it until it is.
    const std::size_t runs = (count + RunLength - 1) / RunLength;
    const std::size_t runsAhead = 2 * (otherStreams.size() + 1);
    std::mutex runsMutex; // over what follows
    std::condition_variable runsChanged;
    std::size_t nextRun = 0;
    std::size_t oldestUnread = 0;
    std::vector<char> runRead(runs, 0);
    std::atomic<std::size_t> firstFailed = count;
    std::exception_ptr failure; // that of the entry at firstFailed
    const auto work = [&](const ThumbnailReader& reader) {
        for (;;) {
            std::size_t run = 0;
            {
                std::unique_lock<std::mutex> lock(runsMutex);
                runsChanged.wait(lock, [&] {
                    return firstFailed.load() < count || nextRun == runs ||
                           nextRun < oldestUnread + runsAhead;
                });
                if (firstFailed.load() < count || nextRun == runs)
                    return;
                run = nextRun++;
            }
            const std::size_t from = run * RunLength;
            const std::size_t to = std::min(count, from + RunLength);
            std::size_t i = from;
            try {
                for (; i < to; ++i) {
                    if (i > firstFailed.load())
                        return;
                    std::unique_ptr<TAxThumbsDBFileInfo>& entry = m_entries[start + i];
                    entry = make(i, reader.index);
                    if (sharesWith == nullptr || (*sharesWith)[i] < 0)
                        readThumbnail(file, *entry, layout, int(start + i), reader);
                }
                if (letGo)
                    tellAndLetGo({int(start + from), int(start + to), reader.index});
            } catch (...) {
                const std::size_t failed = std::min(i, to - 1);
                {
                    const std::lock_guard<std::mutex> lock(runsMutex);
                    if (failed < firstFailed.load()) {
                        firstFailed.store(failed);
                        failure = std::current_exception();
                    }
                }
                runsChanged.notify_all();
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(runsMutex);
                runRead[run] = 1;
                while (oldestUnread < runs && runRead[oldestUnread] != 0)
                    ++oldestUnread;
            }
            runsChanged.notify_all();
        }
    };
    std::vector<std::vector<char>> scratches(otherStreams.size());
    std::vector<std::thread> helpers;
    helpers.reserve(otherStreams.size());
    for (std::size_t i = 0; i < otherStreams.size(); ++i) {
        try {
            helpers.emplace_back(
                [&work](const ThumbnailReader& reader) {
                    yieldToOtherThreads();
                    work(reader);
                },
                ThumbnailReader{otherStreams[i].get(), &scratches[i], int(i) + 1});
        } catch (const std::system_error&) {
            break; // no more threads to be had: those started, and this one, read it all
        }
    }
    work(ThumbnailReader{m_streamReader.get(), &m_scratch, 0});
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    if (letGo)
        m_settled = int(m_entries.size());
}

void TAxThumbsDB::readThumbnail(TStgFile& file, TAxThumbsDBFileInfo& entry, ThumbnailStreamLayout layout,
                                int position, const ThumbnailReader& reader)
{
    using PictureState = TAxThumbsDBFileInfo::PictureState;
    using Damage = TAxThumbsDBFileInfo::Damage;
    using Format = TAxThumbsDBFileInfo::Format;
    if (entry.streamName.isEmpty()) { // the number 0 names no stream
        entry.damage = Damage::StreamMissing;
        return;
    }
    std::unique_ptr<TStgStream> stream;
    quint64 size = 0;
    try {
        if (reader.streams != nullptr) {
            // A numbered stream is found in the directory's table of names and opened where it
            // is; any other by its name.
            const std::optional<quint32> numbered =
                layout == ThumbnailStreamLayout::Catalog
                    ? reader.streams->findRootStream(
                          std::u16string_view(reinterpret_cast<const char16_t*>(entry.streamName.utf16()),
                                              std::size_t(entry.streamName.size())))
                    : std::nullopt;
            if (numbered)
                OleCheck(reader.streams->OpenChild(*numbered));
            else
                OleCheck(reader.streams->Open(entry.streamName.toStdU16String().c_str(), ReadShareExclusive));
            size = reader.streams->Size();
        } else {
            stream = file.OpenStream(entry.streamName, ReadShareExclusive);
            size = stream->Size64();
        }
    } catch (const EOleSysError& e) {
        // Real caches list thumbnails whose streams are gone; the entry stays, without a
        // picture, and the others are still read.
        if (e.ErrorCode() == STG_E_FILENOTFOUND) {
            entry.damage = Damage::StreamMissing;
            return;
        }
        // Opening a stream walks its own chain of sectors; damage there (a loop, a link out of
        // the file) costs this thumbnail only. What every stream depends on (header, FAT,
        // DIFAT, directory) was checked when the file was opened, and the Catalog is read
        // before any thumbnail.
        if (e.ErrorCode() != STG_E_DOCFILECORRUPT)
            throw;
        entry.damage = Damage::StreamDamaged;
        entry.problem = e.message();
        return;
    }
    if (size > MaxThumbnailStreamSize) {
        entry.damage = Damage::StreamTooLarge;
        entry.problem = QStringLiteral("stream of %1 bytes is too large for a thumbnail").arg(size);
        return;
    }
    // The whole stream in one read, straight into picture memory (or, when the pictures are
    // not kept, into a buffer used for each in turn). Both layouts start with three words: the
    // header's length (12, or 24 for Windows 7), one more word, and the length of the picture
    // as stored; the picture is what follows the header.
    const bool keep = m_pictures != Pictures::HeadersOnly;
    const bool inPictureMemory = m_pictures == Pictures::Keep;
    const auto streamSize = qint32(size);
    std::vector<char>& scratch = *reader.scratch;
    if (!inPictureMemory && scratch.size() < size_t(streamSize))
        scratch.resize(size_t(streamSize));
    char* bytes = inPictureMemory ? m_pictureMemory.reserve(streamSize) : scratch.data();
    const qint32 got =
        stream ? readInto(*stream, bytes, streamSize) : readInto(*reader.streams, bytes, streamSize);
    const ThumbnailStreamHeader header =
        parseThumbnailStreamHeader(QByteArrayView(bytes, got), layout, streamSize);
    entry.dwUnknown1 = header.word0;
    entry.dwUnknown2 = header.word1;
    entry.dwSizeOfJPGStream = header.pictureSize;
    const qint32 pictureStart = header.pictureStart;
    if (inPictureMemory)
        entry.storedBytes = m_pictureMemory.take(pictureStart, got - pictureStart);
    else if (keep) // until the entry is let go: bytes of its own
        entry.storedBytes = QByteArray(bytes + pictureStart, got - pictureStart);
    // Without keeping, the picture is looked at in the buffer and nothing refers to it after.
    const QByteArray stored =
        keep ? entry.storedBytes : QByteArray::fromRawData(bytes + pictureStart, got - pictureStart);
    entry.picture = PictureState::Readable;
    tellPicture({position, stored, -1, reader.index});
    if (got < streamSize) {
        entry.damage = Damage::StreamCutShort;
        entry.problem = QStringLiteral("the stream gave %1 of its %2 bytes").arg(got).arg(streamSize);
    }

    const auto load = [&](const QByteArray& picture) {
        if (picture.isEmpty()) // a Windows 2000 header whose JPEG length leaves nothing to rebuild
            throw EPictureError(QStringLiteral("no picture bytes"));
        if (keep)
            entry.jpgThumb.LoadFromBytes(picture); // shares the bytes
        else
            entry.jpgThumb.LoadHeaderOnly(picture);
    };
    try {
        switch (sniffStoredPicture(stored)) {
        case StoredPicture::Type1:
            entry.format = Format::Type1;
            load(rebuildType1Jpeg(stored));
            break;
        case StoredPicture::Png:
            entry.format = Format::Png;
            load(stored);
            break;
        case StoredPicture::Jpeg:
            entry.format = Format::Jpeg;
            load(stored);
            break;
        }
    } catch (const EPictureError&) {
        // The bytes are kept as read; only the picture cannot be shown.
        entry.picture = PictureState::Undecodable;
    }
    if (stored.isEmpty())
        entry.picture = PictureState::Undecodable;
}

void TAxThumbsDB::searchUnusedSpace(TStgFile& file)
{
    m_recoveredAhead.clear();
    const std::unique_ptr<CompoundFileSpace> space = CompoundFileSpace::of(file.Storage().get());
    if (!space)
        return;
    RecoveryInput input;
    input.space = space.get();
    // A lost stream's number finds its name in a live record as well as in one past the count:
    // a record whose stream is gone is listed as missing, and the picture may be what is left.
    // The records are read again, whether or not the live entries were let go: asked only for
    // the few streams found that way.
    input.recordOf = [this, &file](quint32 number) -> std::optional<CatalogRecordName> {
        if (m_hasCatalog) {
            for (const CatalogEntry& record : catalogAgain(file).entries) {
                if (record.index == number)
                    return CatalogRecordName{number, record.name, record.fileTime()};
            }
        }
        for (const CatalogRecordName& record : m_recordsPastCount) {
            if (record.number == number)
                return record;
        }
        return std::nullopt;
    };
    try {
        m_recoveredAhead = recoverThumbnails(input);
    } catch (const AppError&) {
        // The search is extra: a file that cannot be read there keeps what the read gave.
        m_recoveredAhead.clear();
    }
    // Not held while the live entries are read; read again should a find's live copy need it.
    m_catalogAgain.reset();
}

void TAxThumbsDB::readRecovered(TStgFile& file)
{
    using Kind = RecoveredPicture::Kind;
    using Format = TAxThumbsDBFileInfo::Format;
    std::vector<RecoveredPicture> found = std::move(m_recoveredAhead);
    m_recoveredAhead.clear();
    const int liveCount = int(m_entries.size());
    quint32 number = 0;
    for (RecoveredPicture& picture : found) {
        auto entry = std::make_unique<TAxThumbsDBFileInfo>();
        entry->origin = TAxThumbsDBFileInfo::Origin::Recovered;
        entry->dwIndex = ++number;
        entry->dwUnknown1 = picture.word0;
        entry->dwUnknown2 = picture.word1;
        entry->dwSizeOfJPGStream = picture.pictureSize;
        entry->dwFileDate = quint32(picture.fileTime);
        entry->dwThumbDate = quint32(picture.fileTime >> 32);
        entry->storedName =
            picture.name.isEmpty() ? recoveredFallbackName(picture.facts.offset, picture.kind) : picture.name;
        entry->streamName = picture.facts.streamName;
        entry->format = picture.kind == Kind::Png     ? Format::Png
                        : picture.kind == Kind::Type1 ? Format::Type1
                                                      : Format::Jpeg;
        entry->picture = TAxThumbsDBFileInfo::PictureState::Readable;
        const QByteArray viewable =
            picture.kind == Kind::Type1 ? rebuildType1Jpeg(picture.stored) : picture.stored;
        try {
            if (m_pictures != Pictures::HeadersOnly)
                entry->jpgThumb.LoadFromBytes(viewable);
            else
                entry->jpgThumb.LoadHeaderOnly(viewable);
        } catch (const EPictureError&) {
            continue; // the search decoded it whole; kept only for what can be shown
        }
        RecoveredThumbnail facts = std::move(picture.facts);
        facts.copyOf = liveCopyOf(file, picture.stored, liveCount);
        tellPicture({int(m_entries.size()), picture.stored});
        entry->recovered = std::make_unique<const RecoveredThumbnail>(std::move(facts));
        if (m_pictures != Pictures::HeadersOnly)
            entry->storedBytes = std::move(picture.stored);
        append(std::move(entry));
    }
    m_catalogAgain.reset();
    settleEntries();
}

QString TAxThumbsDB::liveCopyOf(TStgFile& file, const QByteArray& stored, int liveCount)
{
    for (int i = 0; i < liveCount; ++i) {
        const LiveEntry live = liveEntry(i);
        if (!live.hasPicture)
            continue;
        if (m_pictures == Pictures::Keep) {
            const TAxThumbsDBFileInfo& kept = *m_entries[std::size_t(i)];
            if (kept.storedBytes == stored)
                return kept.storedName;
            continue;
        }
        // Without kept pictures only those of the same recorded length are read again.
        if (live.pictureSize != quint32(stored.size()))
            continue;
        const QString streamName = liveStreamName(i);
        if (streamName.isEmpty())
            continue;
        try {
            const std::unique_ptr<TStgStream> stream = file.OpenStream(streamName, ReadShareExclusive);
            const QByteArray bytes = readAll(*stream);
            const ThumbnailStreamHeader header = parseThumbnailStreamHeader(
                bytes,
                live.origin == TAxThumbsDBFileInfo::Origin::Win7Stream ? ThumbnailStreamLayout::Win7
                                                                       : ThumbnailStreamLayout::Catalog,
                bytes.size());
            if (QByteArrayView(bytes).sliced(header.pictureStart) == stored)
                return liveStoredName(file, i);
        } catch (const AppError&) {
            continue;
        }
    }
    return {};
}

TAxThumbsDB::LiveEntry TAxThumbsDB::liveEntry(int i) const
{
    if (const TAxThumbsDBFileInfo* const held = m_entries.get(std::size_t(i)))
        return {held->origin, held->hasPicture(), held->dwIndex, held->dwSizeOfJPGStream};
    return m_letGo[std::size_t(i)];
}

QString TAxThumbsDB::liveStreamName(int i) const
{
    if (const TAxThumbsDBFileInfo* const held = m_entries.get(std::size_t(i)))
        return held->streamName;
    const LiveEntry& live = m_letGo[std::size_t(i)];
    if (live.origin == TAxThumbsDBFileInfo::Origin::Win7Stream)
        return m_letGoNames.at(i);
    return streamNameOf(live.number); // a catalog entry's or an orphan's
}

QString TAxThumbsDB::liveStoredName(TStgFile& file, int i)
{
    if (const TAxThumbsDBFileInfo* const held = m_entries.get(std::size_t(i)))
        return held->storedName;
    // The catalog's entries come first, in its order; any other takes its stream's name.
    if (m_letGo[std::size_t(i)].origin == TAxThumbsDBFileInfo::Origin::Catalog)
        return catalogAgain(file).entries.at(std::size_t(i)).name;
    return liveStreamName(i);
}

const Catalog& TAxThumbsDB::catalogAgain(TStgFile& file)
{
    if (!m_catalogAgain) {
        const std::unique_ptr<TStgStream> stream =
            file.OpenStream(QStringLiteral("Catalog"), ReadShareExclusive);
        m_catalogAgain = std::make_unique<Catalog>(parseCatalog(readAll(*stream)));
    }
    return *m_catalogAgain;
}

void TAxThumbsDB::sharePicture(const TAxThumbsDBFileInfo& from, TAxThumbsDBFileInfo& to)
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

void TAxThumbsDB::append(std::unique_ptr<TAxThumbsDBFileInfo> entry)
{
    m_entries.push_back(std::move(entry));
}

void TAxThumbsDB::settleEntries()
{
    const int from = m_settled;
    const int to = int(m_entries.size());
    m_settled = to;
    if (from == to)
        return;
    if (m_entrySink) {
        if (keepsLiveFacts())
            m_letGo.resize(m_entries.size());
        tellAndLetGo({from, to, 0});
        return;
    }
    ThumbnailItems.Reserve(to);
    for (int i = from; i < to; ++i) {
        TAxThumbsDBFileInfo* const item = m_entries.get(std::size_t(i));
        ThumbnailItems.AddObject(lowerForUser(item->storedName), reinterpret_cast<quintptr>(item));
    }
}

void TAxThumbsDB::tellAndLetGo(const EntriesRead& read)
{
    m_entrySink(*this, read);
    std::vector<ToleratedDamage> damage;
    std::vector<std::pair<int, QString>> names;
    const bool keep = keepsLiveFacts();
    for (int i = read.from; i < read.to; ++i) {
        const TAxThumbsDBFileInfo& item = *m_entries[std::size_t(i)];
        addDamageOf(item, i, damage);
        if (!keep)
            continue;
        m_letGo[std::size_t(i)] =
            LiveEntry{item.origin, item.hasPicture(), item.dwIndex, item.dwSizeOfJPGStream};
        if (item.origin == TAxThumbsDBFileInfo::Origin::Win7Stream)
            names.emplace_back(i, item.streamName);
    }
    {
        const std::lock_guard<std::mutex> lock(m_letGoMutex);
        m_letGoDamage.insert(m_letGoDamage.end(), std::make_move_iterator(damage.begin()),
                             std::make_move_iterator(damage.end()));
        for (auto& [position, name] : names)
            m_letGoNames.emplace(position, std::move(name));
    }
    for (int i = read.from; i < read.to; ++i)
        m_entries[std::size_t(i)].reset();
    m_entries.releaseEmptyBlocks(std::size_t(read.from), std::size_t(read.to));
}

void TAxThumbsDB::addDamageOf(const TAxThumbsDBFileInfo& item, int position,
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

std::vector<ToleratedDamage> TAxThumbsDB::toleratedDamage() const
{
    std::vector<ToleratedDamage> found = m_cacheDamage;
    {
        // Runs are let go in any order; within an entry its damage keeps its order.
        const std::lock_guard<std::mutex> lock(m_letGoMutex);
        const std::size_t letGoFrom = found.size();
        found.insert(found.end(), m_letGoDamage.begin(), m_letGoDamage.end());
        std::stable_sort(
            found.begin() + qsizetype(letGoFrom), found.end(),
            [](const ToleratedDamage& a, const ToleratedDamage& b) { return a.entry < b.entry; });
    }
    for (int i = 0; i < GetThumbnailCount(); ++i) {
        if (const TAxThumbsDBFileInfo* const item = entry(i))
            addDamageOf(*item, i, found);
    }
    return found;
}

TAxThumbsDBFileInfo* TAxThumbsDB::entry(int Index) const
{
    if (Index < 0 || Index >= GetThumbnailCount())
        return nullptr;
    return m_entries.get(std::size_t(Index));
}

std::unique_ptr<TAxThumbsDBFileInfo> TAxThumbsDB::takeEntry(int Index)
{
    if (entry(Index) == nullptr)
        return nullptr;
    // Its line in ThumbnailItems stays, so that the lines keep their places; entry() finds
    // nothing behind it any more.
    return std::move(m_entries[std::size_t(Index)]);
}

int TAxThumbsDB::indexOfName(const QString& FileName) const
{
    return ThumbnailItems.IndexOf(lowerForUser(ExtractFileName(FileName)));
}

void TAxThumbsDB::GetThumb(int Index, TJPEGImage& Thumb) const
{
    if (const auto* info = entry(Index))
        Thumb.Assign(info->jpgThumb);
}

void TAxThumbsDB::GetThumb(const QString& FileName, TJPEGImage& Thumb) const
{
    GetThumb(indexOfName(FileName), Thumb);
}

void TAxThumbsDB::GetThumbInfo(int Index, TAxThumbsDBFileInfo*& ThumbInfo) const
{
    if (auto* info = entry(Index))
        ThumbInfo = info;
}

void TAxThumbsDB::GetThumbInfo(const QString& FileName, TAxThumbsDBFileInfo*& ThumbInfo) const
{
    GetThumbInfo(indexOfName(FileName), ThumbInfo);
}
