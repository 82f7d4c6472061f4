// Loading the FAT through the DIFAT, the mini FAT through the FAT, and walking their chains.
#include "AllocationTable.h"

#include "ByteReader.h"
#include "CompoundFileFormat.h"
#include "CompoundFileHeader.h"
#include "SectorFile.h"

#include <QtEndian>
#include <algorithm>
#include <optional>
#include <unordered_set>

namespace {

[[noreturn]] void corrupt(const QString& detail)
{
    throw CompoundFileError(CompoundFileError::Fault::Corrupt, detail);
}

std::vector<quint32> u32Entries(const QByteArray& bytes)
{
    const ByteReader reader(bytes);
    std::vector<quint32> entries(std::size_t(bytes.size() / 4));
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = reader.u32At(4 * qsizetype(i));
    return entries;
}

// A count from the header can never exceed the sectors the file holds.
void checkCount(quint32 count, const QString& what, const SectorFile& file)
{
    if (count > file.sectorCount())
        corrupt(QStringLiteral("header: %1 %2 exceeds the sectors in the file (%3)")
                    .arg(what)
                    .arg(count)
                    .arg(file.sectorCount()));
}

// Each sector belongs to one chain, so no sector can hold two parts of the FAT: a header that
// lists one sector a million times would otherwise have it read and expanded a million times.
void checkListedOnce(const std::vector<quint32>& fatSectors)
{
    std::vector<std::pair<quint32, quint32>> bySector(fatSectors.size()); // sector, FAT sector
    for (std::size_t i = 0; i < fatSectors.size(); ++i)
        bySector[i] = {fatSectors[i], quint32(i)};
    std::sort(bySector.begin(), bySector.end());
    // The first FAT sector, in the DIFAT's order, that repeats an earlier one, and the first
    // one it repeats.
    std::optional<std::pair<quint32, quint32>> first; // later, earlier
    std::size_t group = 0;                            // where the run of the current sector starts
    for (std::size_t i = 1; i < bySector.size(); ++i) {
        if (bySector[i].first != bySector[group].first) {
            group = i;
            continue;
        }
        if (!first || bySector[i].second < first->first)
            first = {bySector[i].second, bySector[group].second};
    }
    if (first)
        corrupt(QStringLiteral("header: FAT sector %1 is sector %2, already FAT sector %3")
                    .arg(first->first)
                    .arg(fatSectors[first->first])
                    .arg(first->second));
}

} // namespace

AllocationTable::AllocationTable(QString tableName, std::vector<quint32> next, quint32 sectorLimit,
                                 QString sectorHolder)
    : m_tableName(std::move(tableName))
    , m_sectorHolder(std::move(sectorHolder))
    , m_held(std::move(next))
    , m_entryCount(m_held.size())
    , m_sectorLimit(quint32(std::min<quint64>(sectorLimit, m_entryCount)))
{
}

AllocationTable::AllocationTable(QString tableName, const SectorFile& file, std::vector<quint32> tableSectors,
                                 quint32 sectorLimit, QString sectorHolder)
    : m_tableName(std::move(tableName))
    , m_sectorHolder(std::move(sectorHolder))
    , m_file(&file)
    , m_tableSectors(std::move(tableSectors))
    , m_entryCount(quint64(m_tableSectors.size()) * (file.sectorSize() / 4))
    , m_sectorLimit(quint32(std::min<quint64>(sectorLimit, m_entryCount)))
{
    // Pieces of 4 KB, or one sector where sectors are larger: a few system calls for a
    // listing's walks, and little to read for a walk that jumps.
    constexpr quint32 PieceBytes = 4096;
    m_pieceSectors = std::max<quint32>(1, PieceBytes / file.sectorSize());
    const quint32 pieceEntries = m_pieceSectors * (file.sectorSize() / 4);
    while ((quint32(1) << m_pieceShift) < pieceEntries)
        ++m_pieceShift;
    m_pieceMask = pieceEntries - 1;
}

const TableWalkState::Piece& AllocationTable::pieceFor(quint32 piece, TableWalkState& state) const
{
    ++state.m_useCount;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < state.m_pieces.size(); ++i) {
        if (state.m_pieces[i].number == piece) {
            state.m_pieces[i].lastUse = state.m_useCount;
            state.m_lastPiece = i;
            return state.m_pieces[i];
        }
        if (state.m_pieces[i].lastUse < state.m_pieces[slot].lastUse)
            slot = i;
    }
    TableWalkState::Piece& chosen = state.m_pieces[slot];
    // Forgotten first: a read that fails leaves no slot claiming a piece it does not hold.
    chosen.number = TableWalkState::NoPiece;
    const SectorFile& file = state.m_file != nullptr ? *state.m_file : *m_file;
    const std::size_t first = std::size_t(piece) * m_pieceSectors;
    const std::size_t end = std::min(first + m_pieceSectors, m_tableSectors.size());
    const QByteArray bytes = file.readChain(std::span(m_tableSectors).subspan(first, end - first));
    chosen.links.resize(std::size_t(bytes.size() / 4));
    for (std::size_t i = 0; i < chosen.links.size(); ++i)
        chosen.links[i] = qFromLittleEndian<quint32>(bytes.constData() + 4 * i);
    chosen.number = piece;
    chosen.lastUse = state.m_useCount;
    state.m_lastPiece = slot;
    return chosen;
}

void AllocationTable::checkLink(quint32 sector, quint32 start, const ChainOwner& what) const
{
    if (sector >= m_entryCount)
        corrupt(QStringLiteral("%1: chain from sector %2 leaves the %3 at 0x%4 (%5 entries)")
                    .arg(what())
                    .arg(start)
                    .arg(m_tableName)
                    .arg(sector, 0, 16)
                    .arg(m_entryCount));
    // Within the table, but at or past the limit (the limit is never above the table's size).
    corrupt(QStringLiteral("%1: chain from sector %2 reaches sector %3, past the end of the %4 (%5 sectors)")
                .arg(what())
                .arg(start)
                .arg(sector)
                .arg(m_sectorHolder)
                .arg(m_sectorLimit));
}

void AllocationTable::failLoop(quint32 sector, quint32 start, const ChainOwner& what) const
{
    corrupt(QStringLiteral("%1: chain from sector %2 loops at sector %3").arg(what()).arg(start).arg(sector));
}

std::vector<quint32> AllocationTable::chainFrom(quint32 start, const ChainOwner& what) const
{
    return chainPrefix(start, ToEndMark, what);
}

std::vector<quint32> AllocationTable::chainPrefix(quint32 start, quint64 sectorCount,
                                                  const ChainOwner& what) const
{
    std::vector<quint32> chain;
    if (sectorCount <= m_entryCount)
        chain.reserve(std::size_t(sectorCount));
    walkPrefix(start, sectorCount, what, [&chain](quint32 sector) { chain.push_back(sector); });
    return chain;
}

void AllocationTable::failEndedEarly(quint32 start, quint64 walked, quint64 sectorCount,
                                     const ChainOwner& what) const
{
    corrupt(QStringLiteral("%1: chain from sector %2 ends after %3 of the %4 sectors its size needs")
                .arg(what())
                .arg(start)
                .arg(walked)
                .arg(sectorCount));
}

AllocationTable loadFat(const CompoundFileHeader& header, const SectorFile& file)
{
    checkCount(header.fatSectorCount, QStringLiteral("FAT sector count"), file);
    checkCount(header.difatSectorCount, QStringLiteral("DIFAT sector count"), file);
    const quint32 perDifatSector = file.sectorSize() / 4 - 1; // the last entry links to the next one
    const quint64 difatCapacity =
        quint64(CompoundFileHeader::HeaderDifatEntries) + quint64(header.difatSectorCount) * perDifatSector;
    if (header.fatSectorCount > difatCapacity)
        corrupt(QStringLiteral("header: %1 FAT sectors, but the DIFAT lists at most %2")
                    .arg(header.fatSectorCount)
                    .arg(difatCapacity));

    std::vector<quint32> fatSectors(
        header.difat.begin(),
        header.difat.begin() +
            std::min<quint32>(header.fatSectorCount, CompoundFileHeader::HeaderDifatEntries));
    // Sets, not tables as large as the file: a sparse file may claim billions of sectors, while
    // these grow only with what was read.
    std::unordered_set<quint32> difatSeen;
    quint32 difatSector = header.firstDifatSector;
    for (quint32 i = 0; i < header.difatSectorCount && fatSectors.size() < header.fatSectorCount; ++i) {
        // Named only for a message: a DIFAT may run to thousands of sectors.
        const auto what = [&] {
            return QStringLiteral("DIFAT sector %1 of %2").arg(i).arg(header.difatSectorCount);
        };
        if (difatSector >= file.sectorCount())
            file.checkInFile(difatSector, what());
        if (!difatSeen.insert(difatSector).second)
            corrupt(QStringLiteral("%1: the DIFAT chain loops at sector %2").arg(what()).arg(difatSector));
        const std::vector<quint32> entries = u32Entries(file.readChain(std::span(&difatSector, 1)));
        const std::size_t wanted =
            std::min<std::size_t>(perDifatSector, header.fatSectorCount - fatSectors.size());
        fatSectors.insert(fatSectors.end(), entries.begin(), entries.begin() + qsizetype(wanted));
        difatSector = entries.back();
    }
    if (fatSectors.size() < header.fatSectorCount)
        corrupt(QStringLiteral("header: %1 FAT sectors, but the DIFAT lists only %2")
                    .arg(header.fatSectorCount)
                    .arg(fatSectors.size()));
    for (std::size_t i = 0; i < fatSectors.size(); ++i) {
        if (fatSectors[i] >= file.sectorCount())
            file.checkInFile(fatSectors[i], QStringLiteral("FAT sector %1").arg(i));
    }
    checkListedOnce(fatSectors);
    // Entries for sectors past the end of the file link nothing a chain may use, so only the FAT
    // sectors that cover the file's sectors are read: a header may claim as many FAT sectors as
    // the file has sectors (128 times what 512-byte sectors need), and reading them all cost a
    // sparse 1 GB file 2 GB of memory.
    const quint32 perFatSector = file.sectorSize() / 4;
    const quint64 needed = (quint64(file.sectorCount()) + perFatSector - 1) / perFatSector;
    if (fatSectors.size() > needed)
        fatSectors.resize(std::size_t(std::max<quint64>(needed, 1)));
    return AllocationTable(QStringLiteral("FAT"), file, std::move(fatSectors), file.sectorCount(),
                           QStringLiteral("file"));
}

AllocationTable loadMiniFat(const CompoundFileHeader& header, const SectorFile& file,
                            const AllocationTable& fat, quint32 miniSectorLimit)
{
    checkCount(header.miniFatSectorCount, QStringLiteral("mini FAT sector count"), file);
    std::vector<quint32> chain;
    if (header.miniFatSectorCount > 0 && header.firstMiniFatSector != cfb::EndOfChain)
        chain = fat.chainFrom(header.firstMiniFatSector, [] { return QStringLiteral("mini FAT"); });
    return AllocationTable(QStringLiteral("mini FAT"), file, std::move(chain), miniSectorLimit,
                           QStringLiteral("mini stream"));
}
