// Planning the reading of a thumbs.db: what kind of cache it is, its catalog, the streams no
// catalog entry names, Windows 7's streams, and what the search of its unused space finds.
#include "CacheReader.h"

#include "CacheReaderPlan.h"
#include "CompoundFileSpace.h"
#include "Storages.h"
#include "ThumbnailRead.h"
#include "Type1Jpeg.h"

#include <QDir>

namespace {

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

} // namespace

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
    const std::vector<quint32> named = found.hasCatalog ? planCatalog() : std::vector<quint32>();
    if (m_options.recovery == Recovery::On)
        searchUnusedSpace();
    plan.catalog.numbers = {};
    planStreamsNoCatalogNames(named, found.win7);
    planFinds();
    for (const Plan::Part& planned : plan.parts)
        m_facts.plannedEntries += int(planned.count);
}

std::vector<quint32> CacheReader::planCatalog()
{
    Plan& plan = *m_plan;
    std::vector<quint32> named;
    const std::unique_ptr<TStgStream> catalogStream =
        m_file->OpenStream(QStringLiteral("Catalog"), ReadShareExclusive);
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
    return named;
}

// Before the live entries are read, so that each can be told whether a find copies it as it is
// handed over.
void CacheReader::searchUnusedSpace()
{
    Plan& plan = *m_plan;
    const std::unique_ptr<CompoundFileSpace> space = CompoundFileSpace::of(m_file->Storage().get());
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

void CacheReader::planStreamsNoCatalogNames(const std::vector<quint32>& named, const QStringList& win7)
{
    Plan& plan = *m_plan;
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

    if (!win7.isEmpty()) {
        Plan::Part part;
        part.count = std::size_t(win7.size());
        part.fill = Plan::Part::Fill::Stream;
        part.layout = ThumbnailStreamLayout::Win7;
        part.make = [streams = win7](std::size_t i) {
            auto entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->origin = TAxThumbsDBFileInfo::Origin::Win7Stream;
            entry->dwIndex = quint32(i) + 1;
            entry->streamName = streams.at(qsizetype(i));
            entry->storedName = entry->streamName;
            return entry;
        };
        plan.parts.push_back(std::move(part));
    }
}

void CacheReader::planFinds()
{
    Plan& plan = *m_plan;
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
}
