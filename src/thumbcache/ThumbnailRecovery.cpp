// The search for deleted thumbnails; see ThumbnailRecovery.h.
#include "ThumbnailRecovery.h"

#include "Catalog.h"
#include "CompoundFileSpace.h"
#include "DecodeCost.h"
#include "JpegRead.h"
#include "PngFile.h"
#include "StreamNames.h"
#include "Type1Jpeg.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

namespace {

using Area = CompoundFileSpace::Area;
using Kind = RecoveredPicture::Kind;

// Thumbnails are a few kilobytes; the largest a thumbs.db could hold (1024 pixels a side) stays
// under 2 MB. A header claiming more is no thumbnail's.
constexpr quint32 MaxPictureSize = quint32(4) << 20;
// Every stream header starts with its own length: 12 (Windows XP and 2000), 24 or 28 (Windows 7).
constexpr std::array<quint32, 3> HeaderSizes = {12, 24, 28};
// The most bytes the first look at a unit needs: the longest header, then a Windows 2000
// picture's own header and the JPEG start after it.
constexpr quint32 FirstLookSize = 64;
// What laying out one unit of a span costs from the read budget, in bytes.
constexpr quint64 UnitStepCost = 16;
// End-marker candidates tried for one headerless picture before giving up on it.
constexpr int MaxEndTries = 4;
// Windows never put a thumbnail of more than 1024 pixels a side in a thumbs.db; a candidate
// declaring more is refused by its header, before anything is decoded.
constexpr int MaxThumbnailSide = 1024;

const QByteArrayView PngSignature("\x89PNG\r\n\x1a\n", 8);
const QByteArrayView PngEnd("IEND\xAE\x42\x60\x82", 8);
const QByteArrayView JpegStart("\xFF\xD8\xFF", 3);
const QByteArrayView JpegEnd("\xFF\xD9", 2);

quint32 wordAt(QByteArrayView bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.data() + offset);
}

// What a picture starting with `bytes` is, if it starts like one at all.
std::optional<Kind> kindOfStart(QByteArrayView bytes)
{
    if (isType1Thumbnail(bytes))
        return Kind::Type1;
    if (bytes.startsWith(PngSignature))
        return Kind::Png;
    if (bytes.startsWith(JpegStart))
        return Kind::Jpeg;
    return std::nullopt;
}

// Whether `stored` (a whole picture as stored) ends as its kind must.
bool endsRight(Kind kind, QByteArrayView stored)
{
    switch (kind) {
    case Kind::Png:
        return stored.endsWith(PngEnd);
    case Kind::Type1:
        // Its own header gives the JPEG's length, which must be all that follows that header.
        return stored.size() > Type1HeaderSize &&
               wordAt(stored, 4) == quint32(stored.size() - Type1HeaderSize) && stored.endsWith(JpegEnd);
    case Kind::Jpeg:
        return stored.endsWith(JpegEnd);
    }
    return false;
}

// Where a candidate's bytes lie: its area, its first byte in the file, its length, and (for a
// span of units that need not follow one another) every unit. The same place holds the same bytes.
using CandidatePlace = std::tuple<int, quint64, quint64, std::vector<quint32>>;

QString extensionOf(Kind kind)
{
    return kind == Kind::Png ? QStringLiteral("png") : QStringLiteral("jpg");
}

class Search
{
public:
    explicit Search(const RecoveryInput& input)
        : m_space(*input.space)
        // Every candidate is read at most once, but a crafted file could offer one in every
        // sector, each claiming all the free space after it: reads stop at a few times the file.
        , m_readBudget(4 * m_space.fileSize() + (quint64(16) << 20))
        , m_recordOf(input.recordOf)
        , m_decodeBudget(DecodeBudget::forFileOf(qint64(m_space.fileSize())))
        , m_work(input.work)
    {
        for (const Area area : {Area::Sectors, Area::MiniSectors})
            m_free[int(area)] = m_space.freeUnits(area);
    }

    std::vector<RecoveredPicture> run()
    {
        if (m_work != nullptr)
            *m_work = RecoveryWork();
        findWithHeaders(Area::Sectors);
        findWithHeaders(Area::MiniSectors);
        const bool lostAny = findInLostEntries();
        // Slack is looked at only in a file that shows it has lost something (free units, a
        // lost entry): it costs one read per stream, which in a large cache that never deleted
        // anything was most of the search's time (bench/thumbcache).
        if (lostAny || !m_free[0].empty() || !m_free[1].empty())
            findInTails();
        findHeaderless();
        std::sort(m_found.begin(), m_found.end(), [](const RecoveredPicture& a, const RecoveredPicture& b) {
            return a.facts.offset < b.facts.offset;
        });
        return std::move(m_found);
    }

private:
    // Whether the picture decodes whole: a header that reads is not enough, the pixels must too,
    // and a JPEG without a warning (libjpeg shows a picture with an overwritten middle as garbage).
    // Decoding is what a crafted file makes expensive (a 2 KB JPEG can declare 16 megapixels, or
    // a hundred scans each going over all of them), so a candidate is decoded only when its
    // header declares a thumbnail's size and its cost fits in the budget, and never twice at the
    // same place: a hundred lost entries naming one picture cost one decode.
    bool decodes(Kind kind, const QByteArray& stored, CandidatePlace place)
    {
        const QByteArray picture = kind == Kind::Type1 ? rebuildType1Jpeg(stored) : stored;
        const std::optional<DecodeCost> cost = decodeCostOf(picture);
        if (!cost)
            return false;
        if (cost->width > MaxThumbnailSide || cost->height > MaxThumbnailSide || m_refused.contains(place) ||
            !m_decodeBudget.spend(cost->decodedPixels)) {
            if (m_work != nullptr)
                ++m_work->refusedUndecoded;
            return false;
        }
        if (m_work != nullptr) {
            m_work->decodedPixels += cost->decodedPixels;
            ++m_work->decodes;
        }
        const bool whole = kind == Kind::Png ? pngDecodesCleanly(picture) : decodesCleanly(picture);
        if (!whole)
            m_refused.insert(std::move(place));
        return whole;
    }

    bool isFreeUnclaimed(Area area, quint32 unit) const
    {
        return m_space.isFree(area, unit) && !m_claimed[int(area)].contains(unit);
    }

    // Spending past the budget ends the search: every loop stops once it is spent.
    bool spend(quint64 cost)
    {
        if (cost > m_readBudget) {
            m_readBudget = 0;
            return false;
        }
        m_readBudget -= cost;
        return true;
    }

    QByteArray read(quint64 offset, quint64 count)
    {
        return spend(count) ? m_space.read(offset, count) : QByteArray();
    }

    // `length` bytes over `units`, each read from its own start; empty when any unit does not
    // exist or the budget is spent.
    QByteArray readOver(Area area, const std::vector<quint32>& units, quint64 length)
    {
        const quint32 unitSize = m_space.unitSize(area);
        QByteArray bytes;
        bytes.reserve(qsizetype(length));
        for (const quint32 unit : units) {
            const std::optional<quint64> offset = m_space.offsetOf(area, unit);
            const quint64 part = std::min<quint64>(unitSize, length - quint64(bytes.size()));
            if (!offset)
                return {};
            const QByteArray got = read(*offset, part);
            if (quint64(got.size()) != part)
                return {};
            bytes += got;
        }
        return bytes;
    }

    // The ways a stream of `count` units starting at `start` may have lain: the units after
    // it while all are free, the next free units in file order, and the chain the allocation
    // table still holds (only where it holds one). Repeats and impossible ones are left out.
    std::vector<std::vector<quint32>> spansFrom(Area area, quint32 start, quint64 count, bool startMayBeUsed)
    {
        std::vector<std::vector<quint32>> spans;
        const quint32 unitCount = m_space.unitCount(area);
        if (count == 0 || count > unitCount || start >= unitCount)
            return spans;
        // Laying out spans costs no reads but time in proportion to their length: a crafted
        // file could start a long one in every unit, so it is paid for from the same budget.
        if (!spend(3 * count * UnitStepCost))
            return spans;
        // No span runs through what a live stream holds: its bytes are that stream's now.
        const auto add = [&](std::vector<quint32> span) {
            if (span.size() != count || std::find(spans.begin(), spans.end(), span) != spans.end())
                return;
            if (startMayBeUsed && std::any_of(span.begin(), span.end(),
                                              [&](quint32 unit) { return m_space.inUse(area, unit); }))
                return;
            spans.push_back(std::move(span));
        };
        if (startMayBeUsed) {
            std::vector<quint32> chain{start};
            std::set<quint32> seen{start};
            while (chain.size() < count) {
                const std::optional<quint32> next = m_space.next(area, chain.back());
                if (!next || !seen.insert(*next).second)
                    break;
                chain.push_back(*next);
            }
            add(std::move(chain));
        }
        const bool startUsable = startMayBeUsed || isFreeUnclaimed(area, start);
        if (!startUsable)
            return spans;
        {
            std::vector<quint32> consecutive{start};
            for (quint32 unit = start + 1; consecutive.size() < count && unit < unitCount; ++unit) {
                if (!isFreeUnclaimed(area, unit))
                    break;
                consecutive.push_back(unit);
            }
            add(std::move(consecutive));
        }
        {
            const std::vector<quint32>& free = m_free[int(area)];
            std::vector<quint32> following{start};
            for (auto it = std::upper_bound(free.begin(), free.end(), start);
                 it != free.end() && following.size() < count; ++it) {
                if (!m_claimed[int(area)].contains(*it))
                    following.push_back(*it);
            }
            add(std::move(following));
        }
        return spans;
    }

    struct Header
    {
        quint32 size = 0;
        quint32 word1 = 0;
        quint32 pictureSize = 0;
        Kind kind = Kind::Jpeg;
    };

    // A thumbnail stream header at the start of `first`, followed by the start of a picture.
    static std::optional<Header> headerIn(QByteArrayView first)
    {
        if (first.size() < 16)
            return std::nullopt;
        Header header;
        header.size = wordAt(first, 0);
        header.word1 = wordAt(first, 4);
        header.pictureSize = wordAt(first, 8);
        if (std::find(HeaderSizes.begin(), HeaderSizes.end(), header.size) == HeaderSizes.end() ||
            header.pictureSize < 4 || header.pictureSize > MaxPictureSize || first.size() < header.size + 3)
            return std::nullopt;
        const std::optional<Kind> kind = kindOfStart(first.sliced(header.size));
        if (!kind)
            return std::nullopt;
        header.kind = *kind;
        return header;
    }

    // Tries `header`'s picture over each span; records and claims the first that holds it.
    bool tryHeaderSpans(Area area, quint32 start, const Header& header, bool startMayBeUsed,
                        RecoveredPlace place, const QString& streamName = {})
    {
        const quint64 length = quint64(header.size) + header.pictureSize;
        const quint32 unitSize = m_space.unitSize(area);
        const quint64 count = (length + unitSize - 1) / unitSize;
        for (const std::vector<quint32>& span : spansFrom(area, start, count, startMayBeUsed)) {
            // The end marker first: one small read rules out most spans.
            const quint64 lastStart = (count - 1) * unitSize;
            const QByteArray tail = readOver(area, {span.back()}, length - lastStart);
            const QByteArrayView marker = header.kind == Kind::Png ? PngEnd : JpegEnd;
            if (tail.isEmpty() || (tail.size() >= marker.size() && !tail.endsWith(marker)))
                continue;
            const QByteArray whole = readOver(area, span, length);
            if (quint64(whole.size()) != length)
                continue;
            QByteArray stored = whole.sliced(header.size);
            if (!endsRight(header.kind, stored) ||
                !decodes(header.kind, stored,
                         {int(area), *m_space.offsetOf(area, span.front()), length, span}))
                continue;
            RecoveredPicture found;
            found.facts.place = place;
            found.facts.offset = *m_space.offsetOf(area, start);
            found.facts.units = span;
            found.facts.miniSectors = area == Area::MiniSectors;
            found.facts.streamName = streamName;
            found.word0 = header.size;
            found.word1 = header.word1;
            found.pictureSize = header.pictureSize;
            found.kind = header.kind;
            found.stored = std::move(stored);
            add(std::move(found), area);
            return true;
        }
        return false;
    }

    void add(RecoveredPicture found, Area area)
    {
        for (const quint32 unit : found.facts.units)
            m_claimed[int(area)].insert(unit);
        found.facts.sha256 = QCryptographicHash::hash(found.stored, QCryptographicHash::Sha256).toHex();
        m_foundAt.emplace(found.facts.offset, m_found.size());
        m_found.push_back(std::move(found));
    }

    void findWithHeaders(Area area)
    {
        const quint32 unitSize = m_space.unitSize(area);
        for (const quint32 unit : m_free[int(area)]) {
            if (m_readBudget == 0)
                return;
            if (m_claimed[int(area)].contains(unit))
                continue;
            const std::optional<quint64> offset = m_space.offsetOf(area, unit);
            if (!offset)
                continue;
            const std::optional<Header> header = headerIn(read(*offset, std::min(unitSize, FirstLookSize)));
            if (header)
                tryHeaderSpans(area, unit, *header, false,
                               area == Area::Sectors ? RecoveredPlace::FreeSectors
                                                     : RecoveredPlace::FreeMiniSectors);
        }
    }

    // Whether any entry was lost, thumbnail or not.
    bool findInLostEntries()
    {
        const std::vector<CompoundFileSpace::LostEntry> lost = m_space.lostEntries();
        for (const CompoundFileSpace::LostEntry& entry : lost) {
            if (m_readBudget == 0)
                break;
            const QString name = QString::fromStdU16String(entry.name);
            // Numbered stream names never stand for 0.
            const quint32 number = isNumberedStreamName(name) ? numberOfStreamName(name).value_or(0) : 0;
            if (number == 0 && !isWin7StreamName(name))
                continue;
            if (entry.sizeInBytes < 16 || entry.sizeInBytes > quint64(MaxPictureSize) + HeaderSizes.back())
                continue;
            const Area area = entry.sizeInBytes < 4096 ? Area::MiniSectors : Area::Sectors;
            const std::optional<quint64> offset = m_space.offsetOf(area, entry.startSector);
            if (!offset)
                continue;
            // Already found in free space: the entry only names it.
            const auto known = m_foundAt.find(*offset);
            if (known != m_foundAt.end()) {
                nameFind(m_found[known->second], name, number, entry.modificationTime);
                continue;
            }
            const std::optional<Header> header =
                headerIn(read(*offset, std::min(m_space.unitSize(area), FirstLookSize)));
            if (!header || quint64(header->size) + header->pictureSize > entry.sizeInBytes)
                continue;
            if (tryHeaderSpans(area, entry.startSector, *header, true, RecoveredPlace::LostEntry, name))
                nameFind(m_found.back(), name, number, entry.modificationTime);
        }
        return !lost.empty();
    }

    void nameFind(RecoveredPicture& found, const QString& streamName, quint32 number, quint64 entryTime) const
    {
        found.facts.streamName = streamName;
        const std::optional<CatalogRecordName> record =
            number != 0 && m_recordOf ? m_recordOf(number) : std::nullopt;
        if (record) {
            found.name = record->name;
            found.fileTime = record->fileTime;
        } else {
            found.name = streamName + QLatin1Char('.') + extensionOf(found.kind);
            found.fileTime = entryTime;
        }
    }

    // A headerless picture in `bytes` (read from `area` at file offset `bytesOffset`, one run of
    // bytes) from `start`: the first few end markers after it are tried in turn. The size of what
    // was taken, or 0.
    qsizetype pictureIn(const QByteArray& bytes, Area area, quint64 bytesOffset, qsizetype start, Kind kind,
                        QByteArray& picture)
    {
        const QByteArrayView marker = kind == Kind::Png ? PngEnd : JpegEnd;
        qsizetype from = start + 2;
        for (int tries = 0; tries < MaxEndTries; ++tries) {
            const qsizetype end = bytes.indexOf(marker, from);
            if (end < 0)
                return 0;
            QByteArray candidate = bytes.sliced(start, end + marker.size() - start);
            if (decodes(kind, candidate,
                        {int(area), bytesOffset + quint64(start), quint64(candidate.size()), {}})) {
                picture = std::move(candidate);
                return picture.size();
            }
            from = end + 1;
        }
        return 0;
    }

    void findInTails()
    {
        for (const CompoundFileSpace::StreamTail& tail : m_space.streamTails()) {
            if (m_readBudget == 0)
                return;
            const QByteArray bytes = read(tail.offset, tail.sizeInBytes);
            qsizetype at = 0;
            while (at + 8 < bytes.size()) {
                const qsizetype jpeg = bytes.indexOf(JpegStart, at);
                const qsizetype png = bytes.indexOf(PngSignature, at);
                qsizetype start = jpeg;
                Kind kind = Kind::Jpeg;
                if (png >= 0 && (jpeg < 0 || png < jpeg)) {
                    start = png;
                    kind = Kind::Png;
                }
                if (start < 0)
                    break;
                QByteArray picture;
                const qsizetype size = pictureIn(bytes, Area::Sectors, tail.offset, start, kind, picture);
                if (size == 0) {
                    at = start + 1;
                    continue;
                }
                RecoveredPicture found;
                found.facts.place = RecoveredPlace::StreamTail;
                found.facts.offset = tail.offset + quint64(start);
                found.facts.streamName = QString::fromStdU16String(tail.streamName);
                found.kind = kind;
                found.pictureSize = quint32(size);
                found.stored = std::move(picture);
                add(std::move(found), Area::Sectors);
                at = start + size;
            }
        }
    }

    void findHeaderless()
    {
        for (const Area area : {Area::Sectors, Area::MiniSectors}) {
            const quint32 unitSize = m_space.unitSize(area);
            for (const quint32 unit : m_free[int(area)]) {
                if (m_readBudget == 0)
                    return;
                if (!isFreeUnclaimed(area, unit))
                    continue;
                const std::optional<quint64> offset = m_space.offsetOf(area, unit);
                if (!offset)
                    continue;
                const std::optional<Kind> kind = kindOfStart(read(*offset, 8));
                if (!kind || *kind == Kind::Type1)
                    continue;
                // The picture runs over the free units after it, as far as they go.
                std::vector<quint32> run{unit};
                const quint32 count = m_space.unitCount(area);
                while (run.back() + 1 < count && isFreeUnclaimed(area, run.back() + 1) &&
                       quint64(run.size()) * unitSize < MaxPictureSize)
                    run.push_back(run.back() + 1);
                const QByteArray bytes = readOver(area, run, quint64(run.size()) * unitSize);
                QByteArray picture;
                const qsizetype size =
                    bytes.isEmpty() ? 0 : pictureIn(bytes, area, *offset, 0, *kind, picture);
                if (size == 0)
                    continue;
                run.resize(std::size_t((quint64(size) + unitSize - 1) / unitSize));
                RecoveredPicture found;
                found.facts.place = RecoveredPlace::Headerless;
                found.facts.offset = *offset;
                found.facts.units = std::move(run);
                found.facts.miniSectors = area == Area::MiniSectors;
                found.kind = *kind;
                found.pictureSize = quint32(size);
                found.stored = std::move(picture);
                add(std::move(found), area);
            }
        }
    }

    const CompoundFileSpace& m_space;
    quint64 m_readBudget;
    std::function<std::optional<CatalogRecordName>(quint32 number)> m_recordOf;
    DecodeBudget m_decodeBudget;
    RecoveryWork* m_work;
    std::set<CandidatePlace> m_refused;
    std::array<std::vector<quint32>, 2> m_free;
    std::array<std::set<quint32>, 2> m_claimed;
    std::vector<RecoveredPicture> m_found;
    std::map<quint64, std::size_t> m_foundAt;
};

} // namespace

std::vector<CatalogRecordName> catalogRecordsPastCount(const QByteArray& pastEntries)
{
    constexpr qsizetype HeaderSize = 16;
    constexpr qsizetype FixedSize = 16; // the four words before a record's name
    if (pastEntries.size() - HeaderSize < FixedSize)
        return {};
    // Parsed as a Catalog of its own that announces all it may hold; each record takes at least
    // 20 bytes, so the bytes bound the parse.
    QByteArray rest = pastEntries;
    qToLittleEndian<quint32>(0xFFFFFFFFu, rest.data() + 4);
    std::vector<CatalogRecordName> records;
    for (CatalogEntry& entry : parseCatalog(rest).entries)
        records.push_back({entry.index, std::move(entry.name), entry.fileTime()});
    return records;
}

std::vector<RecoveredPicture> recoverThumbnails(const RecoveryInput& input)
{
    if (input.space == nullptr)
        return {};
    return Search(input).run();
}

QString recoveredFallbackName(quint64 offset, RecoveredPicture::Kind kind)
{
    return QStringLiteral("recovered-at-%1.%2").arg(offset).arg(extensionOf(kind));
}
