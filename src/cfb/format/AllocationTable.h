// The allocation tables: the FAT (found through the DIFAT) links the file's sectors into
// chains; the mini FAT does the same for the 64-byte sectors of the mini stream. Both are read
// whole at open and checked there once, entry by entry; after that a walk is a short loop that
// needs nothing but the table, and the table never changes, so any number of threads may walk
// it at once.
#pragma once

#include "CompoundFileFormat.h"

#include <QString>
#include <functional>
#include <unordered_set>
#include <vector>

struct CompoundFileHeader;
class SectorFile;

// Names the owner of a chain ("directory", a stream's entry) in messages. Called only when a
// message is made: a cache opens thousands of streams in a row, nearly always sound, and
// formatting each one's name up front costs more than walking its chain.
using ChainOwner = std::function<QString()>;

class AllocationTable
{
public:
    enum class Kind {
        Fat,     // links the file's sectors; also marks the FAT's and the DIFAT's own sectors
        MiniFat, // links the mini stream's sectors
    };

    // `next`: every entry as stored. `sectorLimit`: the sectors that exist (in the file, or in
    // the mini stream); those past the table's entries belong to no chain. Throws
    // CompoundFileError (Corrupt) for a mini FAT entry that holds a mark only the FAT may hold.
    // A table whose links break the format (a link to a sector that does not exist or to one
    // that is free or holds a table, a sector linked from two entries, an entry past the
    // sectors that is not free) is kept: those links fail only the chains that take them.
    AllocationTable(Kind kind, std::vector<quint32> next, quint32 sectorLimit);

    // The chain from `start` up to its end mark.
    std::vector<quint32> chainFrom(quint32 start, const ChainOwner& what) const;
    // The first `sectorCount` sectors of the chain from `start`: a stream needs no more than
    // its size covers, whatever follows them.
    std::vector<quint32> chainPrefix(quint32 start, quint64 sectorCount, const ChainOwner& what) const;
    // Calls `visit(sector)` for each sector chainPrefix would give, in order, with the same
    // checks and messages, without gathering them: opening a stream lays out its runs straight
    // from the walk.
    enum class ToEndMark { No, Yes };
    template <typename Visit>
    void walk(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit&& visit,
              ToEndMark toEndMark = ToEndMark::No) const
    {
        if (!m_sound) {
            walkCarefully(start, sectorCount, what, visit, toEndMark);
            return;
        }
        // The table was checked whole: every link leads to a sector that exists and whose entry
        // is a link or the end mark, and no sector is linked from two entries. So a chain that
        // comes back to a sector it met comes back to its start (any other sector would be
        // linked from two entries), and no walk is longer than the table.
        quint32 sector = start;
        for (quint64 walked = 0; walked < sectorCount; ++walked) {
            if (sector >= m_sectorLimit) // the start, or the mark in the entry before
                failStep(sector, start, walked, sectorCount, what);
            if (walked > 0 && sector == start)
                failLoop(start, what);
            visit(sector);
            sector = m_next[sector];
        }
    }

    // Entries in the table, one per sector (or mini sector) it can link.
    quint64 entryCount() const { return m_next.size(); }
    // Sectors that exist and have an entry: those a chain may use.
    quint32 sectorLimit() const { return m_sectorLimit; }
    // Entry `index` (below entryCount()) as stored: the next sector, or a mark (FreeSector,
    // EndOfChain, ...).
    quint32 linkAt(quint32 index) const { return m_next[index]; }
    const std::vector<quint32>& links() const { return m_next; }

    // Whether every link keeps the format's rules (see the constructor).
    bool isSound() const { return m_sound; }

private:
    // A walk over a table with broken links: each sector met is remembered, so that a chain that
    // comes back to any of them is a loop, and a link past the sectors ends the chain there.
    template <typename Visit>
    void walkCarefully(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit& visit,
                       ToEndMark toEndMark) const
    {
        std::unordered_set<quint32> met;
        quint32 sector = start;
        for (quint64 walked = 0; walked < sectorCount; ++walked) {
            if (sector == cfb::EndOfChain && toEndMark == ToEndMark::Yes)
                return;
            if (sector >= m_sectorLimit)
                failStep(sector, start, walked, sectorCount, what);
            if (!met.insert(sector).second)
                failRevisit(sector, start, what);
            visit(sector);
            sector = m_next[sector];
        }
    }
    void check();
    QString tableName() const;
    // Where the sectors a chain may use end, for messages: "the end of the file (17 sectors)".
    QString endText() const;
    [[noreturn]] void failEntry(quint32 index, const QString& problem) const;
    [[noreturn]] void failStep(quint32 sector, quint32 start, quint64 walked, quint64 sectorCount,
                               const ChainOwner& what) const;
    [[noreturn]] void failLoop(quint32 start, const ChainOwner& what) const;
    [[noreturn]] void failRevisit(quint32 sector, quint32 start, const ChainOwner& what) const;

    Kind m_kind;
    std::vector<quint32> m_next;
    quint32 m_sectorsThatExist; // as given: in the file, or in the mini stream
    quint32 m_sectorLimit;      // those of them that have an entry
    bool m_sound = true;        // no link breaks the format's rules
};

// The FAT through the DIFAT, checked against the header and the file, with its own sectors and
// the DIFAT's marked as such.
AllocationTable loadFat(const CompoundFileHeader& header, const SectorFile& file);
// The mini FAT, read through `fat`; `miniSectorLimit`: the mini sectors the mini stream holds.
AllocationTable loadMiniFat(const CompoundFileHeader& header, const SectorFile& file,
                            const AllocationTable& fat, quint32 miniSectorLimit);
