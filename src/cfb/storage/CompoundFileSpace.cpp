// The unused space of a compound file opened for reading; see CompoundFileSpace.h.
#include "CompoundFileSpace.h"

#include "ByteReader.h"
#include "CompoundFileError.h"
#include "CompoundFileFormat.h"
#include "ReadOnlyStorage.h"

#include <algorithm>

namespace {

using namespace cfb;

// Refers into the document, so the result is good only while the caller, here m_document, holds
// it.
const CompoundFileReader& readerOf(const ReadOnlyDocument& document)
{
    return document.reader;
}

// Calls `visit(index, entry)` for every entry the tree reaches below the root, storage by
// storage. The directory's own walk at open checked the tree and refused loops, so every
// storage is met once.
template <typename Visit> void forEachReached(const Directory& directory, Visit visit)
{
    // Storages still to visit, kept as a stack in place of recursion, so deep nesting uses no call
    // stack. All children of one storage are visited before any storage among them is opened.
    std::vector<quint32> storages{Directory::RootIndex};
    while (!storages.empty()) {
        const quint32 storage = storages.back();
        storages.pop_back();
        for (const quint32 child : directory.children(storage)) {
            // entry() makes a new object, which this reference keeps alive for one turn of the
            // loop: a visitor must copy whatever it wants to keep.
            const DirectoryEntry& entry = directory.entry(child);
            if (entry.isStorage())
                storages.push_back(child);
            visit(child, entry);
        }
    }
}

} // namespace

// Null when no read-only document stands behind `root`. Otherwise the result shares ownership of
// the document, so its reader stays alive as long as the space does.
std::unique_ptr<CompoundFileSpace> CompoundFileSpace::of(const IStorage* root)
{
    std::shared_ptr<ReadOnlyDocument> document = readOnlyDocumentOf(root);
    if (!document)
        return nullptr;
    return std::unique_ptr<CompoundFileSpace>(new CompoundFileSpace(std::move(document)));
}

CompoundFileSpace::CompoundFileSpace(std::shared_ptr<ReadOnlyDocument> document)
    : m_document(std::move(document))
{
    const CompoundFileReader& reader = readerOf(*m_document);
    // Mini sectors exist as far as both the root's size and the chain that holds them reach.
    const quint64 bySize = reader.directory().entry(0).sizeInBytes / MiniSectorSizeInBytes;
    const quint64 byChain =
        quint64(reader.miniStreamChain().size()) * reader.file().sectorSize() / MiniSectorSizeInBytes;
    // The third bound keeps each unit below m_miniUnits inside the mini FAT, so linkAt can be
    // asked about it. With 64-byte mini sectors, a root size of 1,000 bytes gives 15 whole units
    // and a chain of two 512-byte sectors gives 16; 15 is kept if the mini FAT has that many
    // entries.
    m_miniUnits = quint32(std::min<quint64>({bySize, byChain, reader.miniFat().entryCount()}));
}

CompoundFileSpace::~CompoundFileSpace() = default;

quint64 CompoundFileSpace::fileSize() const
{
    return readerOf(*m_document).file().fileSize();
}

quint32 CompoundFileSpace::unitSize(Area area) const
{
    return area == Area::Sectors ? readerOf(*m_document).file().sectorSize() : MiniSectorSizeInBytes;
}

quint32 CompoundFileSpace::unitCount(Area area) const
{
    const CompoundFileReader& reader = readerOf(*m_document);
    if (area == Area::MiniSectors)
        return m_miniUnits;
    // The FAT fills whole sectors, so it can have more entries than the file has sectors, and a
    // damaged one can have fewer. A unit below the smaller count both starts inside the file and
    // has a link to read.
    return quint32(std::min<quint64>(reader.file().sectorCount(), reader.fat().entryCount()));
}

bool CompoundFileSpace::isFree(Area area, quint32 unit) const
{
    // Has to come before linkAt, which is asked only about units that have an entry. A unit out of
    // range counts as not free, and inUse says false for it too.
    if (unit >= unitCount(area))
        return false;
    const CompoundFileReader& reader = readerOf(*m_document);
    const AllocationTable& table = area == Area::Sectors ? reader.fat() : reader.miniFat();
    return table.linkAt(unit) == FreeSector;
}

// Goes by the table alone, as isFree does, and gives the units in ascending order. A unit that is
// allocated but belongs to no reachable stream is not listed here; inUse tells those apart.
std::vector<quint32> CompoundFileSpace::freeUnits(Area area) const
{
    const CompoundFileReader& reader = readerOf(*m_document);
    const AllocationTable& table = area == Area::Sectors ? reader.fat() : reader.miniFat();
    std::vector<quint32> free;
    for (quint32 unit = 0; unit < unitCount(area); ++unit) {
        if (table.linkAt(unit) == FreeSector)
            free.push_back(unit);
    }
    return free;
}

std::optional<quint64> CompoundFileSpace::offsetOf(Area area, quint32 unit) const
{
    if (unit >= unitCount(area))
        return std::nullopt;
    const CompoundFileReader& reader = readerOf(*m_document);
    if (area == Area::Sectors)
        return reader.file().offsetOf(unit);
    // A mini sector lies in the mini stream, whose own sectors may be scattered over the file, so
    // the offset goes through the chain. With 512-byte sectors, mini sector 19 starts at byte
    // 1,216 of the mini stream: 192 bytes into the chain's third sector.
    const quint64 miniOffset = quint64(unit) * MiniSectorSizeInBytes;
    const quint32 sectorSize = reader.file().sectorSize();
    const std::vector<quint32>& chain = reader.miniStreamChain();
    const quint64 holder = miniOffset / sectorSize;
    if (holder >= chain.size())
        return std::nullopt;
    // The mini stream's last sector may be cut short by the end of the file.
    const quint64 offset = reader.file().offsetOf(chain[std::size_t(holder)]) + miniOffset % sectorSize;
    if (offset >= reader.file().fileSize())
        return std::nullopt;
    return offset;
}

// Follows a single link and keeps no record of where it has been, so a caller that walks on from
// unit to unit must bound its own steps in case a damaged table links in a circle.
std::optional<quint32> CompoundFileSpace::next(Area area, quint32 unit) const
{
    if (unit >= unitCount(area))
        return std::nullopt;
    const CompoundFileReader& reader = readerOf(*m_document);
    const AllocationTable& table = area == Area::Sectors ? reader.fat() : reader.miniFat();
    const quint32 link = table.linkAt(unit);
    // The marks for a chain's end, a free sector and the tables' own sectors are numbers above any
    // unit count, so this one comparison turns them away along with links that point past the
    // area.
    if (link >= unitCount(area))
        return std::nullopt;
    return link;
}

// Answers from maps that the first question in range builds for both areas at once, by walking the
// directory and its chains; later questions only look up a bit. That first call writes to members
// without a lock, so it must not run beside another.
bool CompoundFileSpace::inUse(Area area, quint32 unit) const
{
    if (unit >= unitCount(area))
        return false;
    if (m_usedSectors.empty())
        markUsed();
    return area == Area::Sectors ? m_usedSectors[unit] : m_usedMiniSectors[unit];
}

void CompoundFileSpace::markUsed() const
{
    const CompoundFileReader& reader = readerOf(*m_document);
    // At least one element each, so that an empty m_usedSectors can only mean that the maps are
    // not built yet.
    m_usedSectors.assign(std::max<quint32>(unitCount(Area::Sectors), 1), false);
    m_usedMiniSectors.assign(std::max<quint32>(unitCount(Area::MiniSectors), 1), false);
    // A chain may name units beyond the map, since m_miniUnits can be smaller than the mini FAT.
    // Those are passed over, and inUse refuses them by range anyway.
    const auto markUnit = [](std::vector<bool>& used, quint32 unit) {
        if (unit < used.size())
            used[unit] = true;
    };
    const auto mark = [&markUnit](std::vector<bool>& used, const std::vector<quint32>& chain) {
        for (const quint32 unit : chain)
            markUnit(used, unit);
    };
    // The FAT marks its own sectors and the DIFAT's. The chains of the directory, the mini
    // stream and the mini FAT were walked at open, and cannot fail now.
    for (quint32 sector = 0; sector < unitCount(Area::Sectors); ++sector) {
        const quint32 link = reader.fat().linkAt(sector);
        if (link == FatSectorMark || link == DifatSectorMark)
            m_usedSectors[sector] = true;
    }
    const auto owner = [] { return QString(); };
    mark(m_usedSectors, reader.fat().chainFrom(reader.header().firstDirectorySector, owner));
    mark(m_usedSectors, reader.miniStreamChain());
    mark(m_usedSectors, reader.fat().chainFrom(reader.header().firstMiniFatSector, owner));
    forEachReached(reader.directory(), [&](quint32, const DirectoryEntry& entry) {
        if (entry.isStorage() || entry.sizeInBytes == 0)
            return;
        // The size alone decides which table the start sector belongs to: below the cutoff it
        // numbers a mini sector, otherwise a sector. The unit count asked for is rounded up, so
        // 100 bytes take two 64-byte mini sectors and 5,000 bytes take ten 512-byte sectors. Units
        // linked beyond what the size needs are not asked for and stay unmarked.
        const bool mini = entry.sizeInBytes < MiniStreamCutoff;
        const quint32 unit = mini ? MiniSectorSizeInBytes : reader.file().sectorSize();
        try {
            mark(mini ? m_usedMiniSectors : m_usedSectors,
                 (mini ? reader.miniFat() : reader.fat())
                     .chainPrefix(entry.startSector, (entry.sizeInBytes + unit - 1) / unit, owner));
        } catch (const CompoundFileError&) {
            // A damaged stream's chain: what it reaches is unknown, and left unmarked.
        }
    });
}

// Marks what the tree reaches, then goes through the remaining entries by index. Streams that lost
// their place in the tree come from the directory as held; entries marked unused are decoded again
// from their 128 bytes on disk.
std::vector<CompoundFileSpace::LostEntry> CompoundFileSpace::lostEntries() const
{
    const CompoundFileReader& reader = readerOf(*m_document);
    const Directory& directory = reader.directory();
    std::vector<bool> reached(directory.entryCount(), false);
    reached[Directory::RootIndex] = true;
    forEachReached(directory, [&](quint32 index, const DirectoryEntry&) { reached[index] = true; });

    // An entry marked unused is skipped at open, though a deleted stream's name and sectors may
    // still be in it: those few are read again from the directory's sectors.
    const quint32 perSector = reader.file().sectorSize() / DirectoryEntrySizeInBytes;
    std::vector<quint32> chain;
    std::vector<LostEntry> lost;
    for (quint32 index = 1; index < directory.entryCount(); ++index) {
        if (reached[index])
            continue;
        const DirectoryEntry& known = directory.entry(index);
        LostEntry found;
        found.index = index;
        if (known.type == DirectoryEntry::Type::Stream) {
            found.name = known.name;
            found.startSector = known.startSector;
            found.sizeInBytes = known.sizeInBytes;
            found.modificationTime = known.modificationTime;
        } else if (known.type == DirectoryEntry::Type::Unused) {
            // Fetched for the first unused entry only, and kept for the rest.
            if (chain.empty())
                chain = reader.fat().chainFrom(reader.header().firstDirectorySector,
                                               [] { return QStringLiteral("directory"); });
            // With 512-byte sectors, four entries fit in each, so entry 9 is the second one in the
            // chain's third sector, 128 bytes in. Bytes past the end of the file read as zeros,
            // which the name length check below turns away.
            QByteArray bytes(DirectoryEntrySizeInBytes, Qt::Uninitialized);
            reader.file().readAt(reader.file().offsetOf(chain[index / perSector]) +
                                     quint64(index % perSector) * DirectoryEntrySizeInBytes,
                                 bytes.data(), DirectoryEntrySizeInBytes);
            const ByteReader entry(bytes);
            const quint16 nameBytes = entry.u16At(NameLengthOffset);
            // The length counts bytes and includes the closing zero unit: 4 is one character and
            // its zero, 64 is the longest name of 31. An entry wiped to zeros fails here and is
            // skipped.
            if (nameBytes < 4 || nameBytes > 64 || nameBytes % 2 != 0)
                continue;
            for (qsizetype unit = 0; unit < nameBytes / 2 - 1; ++unit) {
                const char16_t character = char16_t(entry.u16At(NameOffset + 2 * unit));
                if (character == 0)
                    break;
                found.name.push_back(character);
            }
            found.markedUnused = true;
            // Taken as it lies on disk, with no check against the FAT or the file's size: the
            // sectors of a deleted stream may belong to another stream by now.
            found.startSector = entry.u32At(StartSectorOffset);
            found.sizeInBytes = entry.u64At(StreamSizeOffset);
            if (reader.header().majorVersion == 3)
                found.sizeInBytes &= 0xFFFFFFFFu; // as the directory reads it
            found.modificationTime = entry.u64At(ModificationTimeOffset);
        }
        // Also drops unreached storages, which match neither branch above and so have no name
        // here, and unused entries whose first name unit is zero.
        if (!found.name.empty())
            lost.push_back(std::move(found));
    }
    return lost;
}

std::vector<CompoundFileSpace::StreamTail> CompoundFileSpace::streamTails() const
{
    const CompoundFileReader& reader = readerOf(*m_document);
    const Directory& directory = reader.directory();
    const quint32 sectorSize = reader.file().sectorSize();
    std::vector<StreamTail> tails;
    forEachReached(directory, [&](quint32, const DirectoryEntry& entry) {
        const quint32 used = quint32(entry.sizeInBytes % sectorSize);
        if (entry.isStorage() || entry.sizeInBytes < MiniStreamCutoff || used == 0)
            return;
        // Since `used` is not zero, the division leaves out one partly filled sector, and adding 1
        // counts it. A stream of 5,000 bytes in 512-byte sectors has used = 392 and ten sectors,
        // leaving a tail of 120 bytes.
        const quint64 sectors = entry.sizeInBytes / sectorSize + 1;
        std::vector<quint32> chain;
        try {
            chain = reader.fat().chainPrefix(entry.startSector, sectors, [] { return QString(); });
        } catch (const CompoundFileError&) {
            return; // the stream's own damage, which reading it reports
        }
        // The last sector may be cut short by the end of the file: only what it holds counts.
        const quint64 offset = reader.file().offsetOf(chain.back()) + used;
        if (offset < reader.file().fileSize())
            tails.push_back(
                {entry.name, offset,
                 quint32(std::min<quint64>(sectorSize - used, reader.file().fileSize() - offset))});
    });
    return tails;
}

// Unlike SectorFile::readAt, makes up no zeros past the end of the file: the result is shorter
// than `count` there, and empty from the end on. Cutting `count` before the array is made also
// keeps a huge request from allocating more than the file holds.
QByteArray CompoundFileSpace::read(quint64 offset, quint64 count) const
{
    const SectorFile& file = readerOf(*m_document).file();
    if (offset >= file.fileSize())
        return {};
    count = std::min(count, file.fileSize() - offset);
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    file.readAt(offset, bytes.data(), count);
    return bytes;
}
