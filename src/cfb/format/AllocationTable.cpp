// Loading the FAT through the DIFAT and the mini FAT through the FAT, checking every entry of
// both once, and walking their chains.
#include "AllocationTable.h"

#include "ByteReader.h"
#include "CompoundFileError.h"
#include "CompoundFileHeader.h"
#include "SectorFile.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace {

using namespace cfb;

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

// An entry's value in words: a mark by its name, anything else as the sector it links to.
QString valueText(quint32 value)
{
    switch (value) {
    case FreeSector:
        return QStringLiteral("the free mark");
    case EndOfChain:
        return QStringLiteral("the end mark");
    case FatSectorMark:
        return QStringLiteral("the FAT sector mark");
    case DifatSectorMark:
        return QStringLiteral("the DIFAT sector mark");
    default:
        if (value > MaxRegularSector)
            return QStringLiteral("0x%1, neither a sector nor a mark").arg(value, 0, 16);
        return QStringLiteral("a link to sector %1").arg(value);
    }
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

// The FAT marks each sector of the FAT and of the DIFAT, and no other sector, with the mark
// of its kind: `listed` are those the DIFAT names, `what(i)` names the i-th in messages.
void checkMarks(const AllocationTable& fat, const std::vector<quint32>& listed, quint32 mark,
                const std::function<QString(std::size_t)>& what)
{
    const QString kindName =
        mark == FatSectorMark ? QStringLiteral("FAT sector") : QStringLiteral("DIFAT sector");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] >= fat.sectorLimit())
            corrupt(QStringLiteral("%1 (sector %2): past the %3 sectors the FAT has entries for")
                        .arg(what(i))
                        .arg(listed[i])
                        .arg(fat.sectorLimit()));
        if (fat.linkAt(listed[i]) != mark)
            corrupt(QStringLiteral("%1 (sector %2): its FAT entry is %3, not %4")
                        .arg(what(i))
                        .arg(listed[i])
                        .arg(valueText(fat.linkAt(listed[i])), valueText(mark)));
    }
    const std::vector<quint32>& links = fat.links();
    const auto marked = std::count(links.begin(), links.begin() + fat.sectorLimit(), mark);
    if (std::size_t(marked) == listed.size())
        return;
    // Each listed sector has its mark, and none is listed twice: some other sector has one too.
    const std::unordered_set<quint32> isListed(listed.begin(), listed.end());
    for (quint32 sector = 0; sector < fat.sectorLimit(); ++sector) {
        if (links[sector] == mark && isListed.count(sector) == 0)
            corrupt(QStringLiteral("FAT entry %1: %2, but sector %1 is no %3")
                        .arg(sector)
                        .arg(valueText(mark), kindName));
    }
}

} // namespace

AllocationTable::AllocationTable(Kind kind, std::vector<quint32> next, quint32 sectorLimit)
    : m_kind(kind)
    , m_next(std::move(next))
    , m_sectorsThatExist(sectorLimit)
    , m_sectorLimit(quint32(std::min<quint64>(sectorLimit, m_next.size())))
{
    check();
}

void AllocationTable::failRevisit(quint32 sector, quint32 start, const ChainOwner& what) const
{
    corrupt(QStringLiteral("%1: chain from sector %2 loops at sector %3").arg(what()).arg(start).arg(sector));
}

void AllocationTable::check()
{
    // Which sectors some entry links to already: in a sound table a sector follows one other at
    // most. Damage that only the chains through it can suffer does not refuse the file: a file
    // cut short (a failing disk, a copy that stopped, a range carved too short) links past its
    // end, and a chain damaged by a crash loops or runs into another's sectors; every other
    // stream is still whole. The walks of such a table go the careful way (see walk()).
    std::vector<bool> linked(m_sectorLimit, false);
    for (quint32 index = 0; index < m_next.size(); ++index) {
        const quint32 value = m_next[index];
        if (index >= m_sectorLimit) {
            // An entry for a sector that does not exist (the rest of the table's last sector)
            // links nothing a chain may use; but for sectors cut off the end of the file the
            // chains that ran there end there now.
            m_sound = m_sound && value == FreeSector;
            continue;
        }
        if (value == FreeSector || value == EndOfChain)
            continue;
        if (value == FatSectorMark || value == DifatSectorMark) {
            if (m_kind != Kind::Fat)
                failEntry(index, QStringLiteral("%1, which only the FAT holds").arg(valueText(value)));
            continue;
        }
        if (value >= m_sectorLimit || linked[value]) {
            m_sound = false;
            continue;
        }
        linked[value] = true;
        // The sector linked to continues the chain: its own entry links on or ends it.
        const quint32 after = m_next[value];
        if (after == FreeSector || after == FatSectorMark || after == DifatSectorMark)
            m_sound = false;
    }
}

QString AllocationTable::tableName() const
{
    return m_kind == Kind::Fat ? QStringLiteral("FAT") : QStringLiteral("mini FAT");
}

QString AllocationTable::endText() const
{
    // A table may have entries for fewer sectors than exist: those past them are in no chain
    // (bytes after the end of a compound file, as a range carved with some to spare holds).
    if (m_sectorLimit < m_sectorsThatExist)
        return QStringLiteral("the end of the %1 (%2 entries)").arg(tableName()).arg(m_sectorLimit);
    return QStringLiteral("the end of the %1 (%2 sectors)")
        .arg(m_kind == Kind::Fat ? QStringLiteral("file") : QStringLiteral("mini stream"))
        .arg(m_sectorLimit);
}

void AllocationTable::failEntry(quint32 index, const QString& problem) const
{
    corrupt(QStringLiteral("%1 entry %2: %3").arg(tableName()).arg(index).arg(problem));
}

void AllocationTable::failStep(quint32 sector, quint32 start, quint64 walked, quint64 sectorCount,
                               const ChainOwner& what) const
{
    if (sector == EndOfChain)
        corrupt(QStringLiteral("%1: chain from sector %2 ends after %3 of the %4 sectors its size needs")
                    .arg(what())
                    .arg(start)
                    .arg(walked)
                    .arg(sectorCount));
    if (sector >= m_next.size())
        corrupt(QStringLiteral("%1: chain from sector %2 leaves the %3 at 0x%4 (%5 entries)")
                    .arg(what())
                    .arg(start)
                    .arg(tableName())
                    .arg(sector, 0, 16)
                    .arg(m_next.size()));
    // Within the table, but at or past the limit (the limit is never above the table's size).
    corrupt(QStringLiteral("%1: chain from sector %2 reaches sector %3, past %4")
                .arg(what())
                .arg(start)
                .arg(sector)
                .arg(endText()));
}

void AllocationTable::failLoop(quint32 start, const ChainOwner& what) const
{
    corrupt(QStringLiteral("%1: chain from sector %2 loops at sector %2").arg(what()).arg(start));
}

std::vector<quint32> AllocationTable::chainFrom(quint32 start, const ChainOwner& what) const
{
    std::vector<quint32> chain;
    if (!m_sound) {
        walk(
            start, quint64(m_next.size()) + 1, what, [&chain](quint32 sector) { chain.push_back(sector); },
            ToEndMark::Yes);
        return chain;
    }
    // As walk(): the chain cannot come back but to its start, so it is no longer than the table.
    for (quint32 sector = start; sector != EndOfChain; sector = m_next[sector]) {
        if (sector >= m_sectorLimit)
            failStep(sector, start, chain.size(), 0, what);
        if (!chain.empty() && sector == start)
            failLoop(start, what);
        chain.push_back(sector);
    }
    return chain;
}

std::vector<quint32> AllocationTable::chainPrefix(quint32 start, quint64 sectorCount,
                                                  const ChainOwner& what) const
{
    std::vector<quint32> chain;
    chain.reserve(std::size_t(std::min<quint64>(sectorCount, m_sectorLimit)));
    walk(start, sectorCount, what, [&chain](quint32 sector) { chain.push_back(sector); });
    return chain;
}

AllocationTable loadFat(const CompoundFileHeader& header, const SectorFile& file)
{
    checkCount(header.fatSectorCount, QStringLiteral("FAT sector count"), file);
    checkCount(header.difatSectorCount, QStringLiteral("DIFAT sector count"), file);
    // The header lists the first 109 FAT sectors; DIFAT sectors list the rest, each as many as
    // it has entries but one, which links to the next DIFAT sector.
    const quint32 perDifatSector = file.sectorSize() / 4 - 1;
    const quint32 inHeader = std::min<quint32>(header.fatSectorCount, CompoundFileHeader::HeaderDifatEntries);
    const quint32 difatSectorsNeeded =
        (header.fatSectorCount - inHeader + perDifatSector - 1) / perDifatSector;
    if (header.difatSectorCount != difatSectorsNeeded)
        corrupt(QStringLiteral("header: %1 FAT sectors need %2 DIFAT sectors, not %3")
                    .arg(header.fatSectorCount)
                    .arg(difatSectorsNeeded)
                    .arg(header.difatSectorCount));
    for (quint32 slot = inHeader; slot < quint32(CompoundFileHeader::HeaderDifatEntries); ++slot) {
        if (header.difat[slot] != FreeSector)
            corrupt(QStringLiteral("header: DIFAT slot %1 lists sector %2, past the %3 FAT sectors (free "
                                   "slots allowed)")
                        .arg(slot)
                        .arg(header.difat[slot])
                        .arg(header.fatSectorCount));
    }
    if (header.difatSectorCount == 0 && header.firstDifatSector != EndOfChain)
        corrupt(QStringLiteral("header: first DIFAT sector %1 without DIFAT sectors (the end mark allowed)")
                    .arg(header.firstDifatSector));

    std::vector<quint32> fatSectors(header.difat.begin(), header.difat.begin() + inHeader);
    std::vector<quint32> difatSectors;
    // A set, not a table as large as the file: a sparse file may claim billions of sectors,
    // while this grows only with what was read.
    std::unordered_set<quint32> difatSeen;
    quint32 difatSector = header.firstDifatSector;
    // Named only for a message: a DIFAT may run to thousands of sectors.
    const auto difatName = [&](std::size_t i) {
        return QStringLiteral("DIFAT sector %1 of %2").arg(i).arg(header.difatSectorCount);
    };
    for (quint32 i = 0; i < header.difatSectorCount; ++i) {
        if (difatSector >= file.sectorCount())
            file.checkInFile(difatSector, difatName(i));
        if (!difatSeen.insert(difatSector).second)
            corrupt(
                QStringLiteral("%1: the DIFAT chain loops at sector %2").arg(difatName(i)).arg(difatSector));
        difatSectors.push_back(difatSector);
        const std::vector<quint32> entries = u32Entries(file.readChain(std::span(&difatSector, 1)));
        const std::size_t wanted =
            std::min<std::size_t>(perDifatSector, header.fatSectorCount - fatSectors.size());
        fatSectors.insert(fatSectors.end(), entries.begin(), entries.begin() + qsizetype(wanted));
        for (std::size_t slot = wanted; slot < perDifatSector; ++slot) {
            if (entries[slot] != FreeSector)
                corrupt(QStringLiteral(
                            "%1: slot %2 lists sector %3, past the %4 FAT sectors (free slots allowed)")
                            .arg(difatName(i))
                            .arg(slot)
                            .arg(entries[slot])
                            .arg(header.fatSectorCount));
        }
        difatSector = entries.back();
    }
    // Tolerance: the last DIFAT sector links to the end mark. No cache of ours is large enough to
    // need a DIFAT sector, and other writers of compound files are known to leave the free mark
    // there instead; since the header's count already says where the DIFAT ends, we take either.
    if (header.difatSectorCount > 0 && difatSector != EndOfChain && difatSector != FreeSector)
        corrupt(QStringLiteral("%1: %2 after the last DIFAT sector (the end mark allowed)")
                    .arg(difatName(header.difatSectorCount - 1), valueText(difatSector)));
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
    const std::span<const quint32> read(fatSectors.data(),
                                        std::size_t(std::min<quint64>(needed, fatSectors.size())));
    const AllocationTable fat(AllocationTable::Kind::Fat, u32Entries(file.readChain(read)),
                              file.sectorCount());
    checkMarks(fat, fatSectors, FatSectorMark,
               [](std::size_t i) { return QStringLiteral("FAT sector %1").arg(i); });
    checkMarks(fat, difatSectors, DifatSectorMark, difatName);
    return fat;
}

AllocationTable loadMiniFat(const CompoundFileHeader& header, const SectorFile& file,
                            const AllocationTable& fat, quint32 miniSectorLimit)
{
    checkCount(header.miniFatSectorCount, QStringLiteral("mini FAT sector count"), file);
    const std::vector<quint32> chain =
        fat.chainFrom(header.firstMiniFatSector, [] { return QStringLiteral("mini FAT"); });
    if (chain.size() != header.miniFatSectorCount)
        corrupt(QStringLiteral("header: mini FAT sector count %1, but its chain from sector %2 holds %3")
                    .arg(header.miniFatSectorCount)
                    .arg(header.firstMiniFatSector)
                    .arg(chain.size()));
    return AllocationTable(AllocationTable::Kind::MiniFat, u32Entries(file.readChain(chain)),
                           miniSectorLimit);
}
