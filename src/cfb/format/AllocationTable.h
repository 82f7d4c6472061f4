// The allocation tables: the FAT (found through the DIFAT) links the file's sectors into
// chains; the mini FAT does the same for the 64-byte sectors of the mini stream.
#pragma once

#include "CompoundFileFormat.h"

#include <QString>
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

struct CompoundFileHeader;
class SectorFile;

// Names the owner of a chain ("directory", a stream's entry) in messages. Called only when a
// message is made: a cache opens thousands of streams in a row, nearly always sound, and
// formatting each one's name up front cost more than walking its chain.
using ChainOwner = std::function<QString()>;

// The walk that last passed each sector of one table: a sector met twice in one walk is a loop.
// Stamping keeps every walk linear in its own length, however many streams are opened. Two bytes
// a sector: the table of a large mini stream has hundreds of thousands; a stamp that wraps
// around clears them all. A table keeps marks of its own; a thread that walks the table while
// another does brings its own.
class ChainWalkMarks
{
public:
    // Starts a walk over a table of `sectorCount` entries.
    void begin(std::size_t sectorCount)
    {
        if (m_visited.size() != sectorCount)
            m_visited.assign(sectorCount, 0);
        if (++m_walk == 0) {
            std::fill(m_visited.begin(), m_visited.end(), 0);
            m_walk = 1;
        }
    }
    bool seen(quint32 sector) const { return m_visited[sector] == m_walk; }
    void mark(quint32 sector) { m_visited[sector] = m_walk; }

private:
    std::vector<quint16> m_visited;
    quint16 m_walk = 0;
};

class AllocationTable
{
public:
    // `sectorLimit`: sectors that exist in `sectorHolder` (the file, or the mini stream); links at
    // or past it are refused even where the table has entries for them.
    AllocationTable(QString tableName, std::vector<quint32> next, quint32 sectorLimit, QString sectorHolder);

    // The chain from `start` up to its end mark.
    std::vector<quint32> chainFrom(quint32 start, const ChainOwner& what) const;
    // The first `sectorCount` sectors of the chain from `start`: a stream needs no more than its
    // size covers, whatever follows them.
    std::vector<quint32> chainPrefix(quint32 start, quint64 sectorCount, const ChainOwner& what) const;
    // Calls `visit(sector)` for each sector chainPrefix would give, in order, with the same
    // checks and messages, without gathering them: opening a stream lays out its runs straight
    // from the walk.
    // A long walk is marked in `marks`, given by a thread that walks beside others; without
    // them, in the table's own, those of the thread that opened the file.
    template <typename Visit>
    void walkPrefix(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit&& visit,
                    ChainWalkMarks* marks = nullptr) const
    {
        // A walk to the end mark goes the long way (it has no length of its own).
        if (sectorCount <= ShortWalk && sectorCount <= m_next.size()) {
            walkShort(start, sectorCount, what, visit);
            return;
        }
        ChainWalkMarks& walkMarks = marks != nullptr ? *marks : m_marks;
        const bool toEndMark = sectorCount > m_next.size();
        walkMarks.begin(m_next.size());
        quint32 sector = start;
        // Every step marks a new sector or throws, so no walk is longer than the table.
        for (quint64 walked = 0; walked < sectorCount; ++walked) {
            if (sector == cfb::EndOfChain) {
                if (toEndMark)
                    break;
                failEndedEarly(start, walked, sectorCount, what);
            }
            // Below the limit the table has an entry for the sector; checkLink tells what is wrong
            // with any other link.
            if (sector >= m_sectorLimit)
                checkLink(sector, start, what);
            if (walkMarks.seen(sector))
                failLoop(sector, start, what);
            walkMarks.mark(sector);
            visit(sector);
            sector = m_next[sector];
        }
    }
    // Every entry as stored: the next sector, or a mark (FreeSector, EndOfChain, ...).
    const std::vector<quint32>& links() const { return m_next; }

private:
    // A walk of at most this many sectors (every stream in the mini stream: 4096 bytes of 64-byte
    // sectors) keeps the sectors it met in a small table of its own, so that no marks need be
    // kept for the hundreds of thousands of mini sectors of a large cache.
    static constexpr quint64 ShortWalk = 64;
    template <typename Visit>
    void walkShort(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit& visit) const
    {
        constexpr std::size_t Slots = 2 * ShortWalk; // at most half full
        constexpr quint32 NoSector = 0xFFFFFFFF;     // a mark, never a sector below the limit
        std::array<quint32, Slots> met;
        met.fill(NoSector);
        quint32 sector = start;
        for (quint64 walked = 0; walked < sectorCount; ++walked) {
            if (sector == cfb::EndOfChain)
                failEndedEarly(start, walked, sectorCount, what);
            if (sector >= m_sectorLimit)
                checkLink(sector, start, what);
            std::size_t slot = (sector * std::size_t(0x9E3779B1)) % Slots;
            while (met[slot] != NoSector) {
                if (met[slot] == sector)
                    failLoop(sector, start, what);
                slot = (slot + 1) % Slots;
            }
            met[slot] = sector;
            visit(sector);
            sector = m_next[sector];
        }
    }
    // Throws for a link at or past the sector limit.
    [[noreturn]] void checkLink(quint32 sector, quint32 start, const ChainOwner& what) const;
    [[noreturn]] void failLoop(quint32 sector, quint32 start, const ChainOwner& what) const;
    [[noreturn]] void failEndedEarly(quint32 start, quint64 walked, quint64 sectorCount,
                                     const ChainOwner& what) const;

    QString m_tableName;
    QString m_sectorHolder;
    std::vector<quint32> m_next;
    quint32 m_sectorLimit;
    mutable ChainWalkMarks m_marks; // for the walks of the thread that opened the file
};

AllocationTable loadFat(const CompoundFileHeader& header, const SectorFile& file);
AllocationTable loadMiniFat(const CompoundFileHeader& header, const SectorFile& file,
                            const AllocationTable& fat, quint32 miniSectorLimit);
