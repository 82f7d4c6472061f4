// The allocation tables: the FAT (found through the DIFAT) links the file's sectors into
// chains; the mini FAT does the same for the 64-byte sectors of the mini stream.
#pragma once

#include "CompoundFileFormat.h"

#include <QString>
#include <functional>
#include <vector>

struct CompoundFileHeader;
class SectorFile;

// Names the owner of a chain ("directory", a stream's entry) in messages. Called only when a
// message is made: a cache opens thousands of streams in a row, nearly always sound, and
// formatting each one's name up front cost more than walking its chain.
using ChainOwner = std::function<QString()>;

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
    template <typename Visit>
    void walkPrefix(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit&& visit) const
    {
        const bool toEndMark = sectorCount > m_next.size();
        beginWalk();
        quint32 sector = start;
        // Every step marks a new sector or throws, so no walk is longer than the table.
        for (quint64 walked = 0; walked < sectorCount; ++walked) {
            if (sector == cfb::EndOfChain) {
                if (toEndMark)
                    break;
                failEndedEarly(start, walked, sectorCount, what);
            }
            // Below the limit the table has an entry for the sector; checkLink tells what is wrong
            // with any other link, or with a sector this walk met before.
            if (sector >= m_sectorLimit || m_visitedInWalk[sector] == m_walk)
                checkLink(sector, start, what);
            m_visitedInWalk[sector] = m_walk;
            visit(sector);
            sector = m_next[sector];
        }
    }
    // Every entry as stored: the next sector, or a mark (FreeSector, EndOfChain, ...).
    const std::vector<quint32>& links() const { return m_next; }

private:
    void beginWalk() const;
    void checkLink(quint32 sector, quint32 start, const ChainOwner& what) const;
    [[noreturn]] void failEndedEarly(quint32 start, quint64 walked, quint64 sectorCount,
                                     const ChainOwner& what) const;

    QString m_tableName;
    QString m_sectorHolder;
    std::vector<quint32> m_next;
    quint32 m_sectorLimit;
    // The walk that last passed each sector: a sector met twice in one walk is a loop. Stamping
    // keeps every walk linear in its own length, however many streams are opened.
    // Two bytes a sector: the table of a large mini stream has hundreds of thousands; a stamp
    // that wraps around clears them all.
    mutable std::vector<quint16> m_visitedInWalk;
    mutable quint16 m_walk = 0;
};

AllocationTable loadFat(const CompoundFileHeader& header, const SectorFile& file);
AllocationTable loadMiniFat(const CompoundFileHeader& header, const SectorFile& file,
                            const AllocationTable& fat, quint32 miniSectorLimit);
