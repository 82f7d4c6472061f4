// The allocation tables: the FAT (found through the DIFAT) links the file's sectors into
// chains; the mini FAT does the same for the 64-byte sectors of the mini stream. Both stay in
// the file and are read a piece at a time as walks reach them: a large cache's tables run to
// megabytes, and a listing that reads every stream once needs only the pieces around each.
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

// The sectors one walk over a table has passed: a sector met twice in one walk is a loop. A bit
// a sector (the table of a large mini stream has hundreds of thousands), and the words that
// hold a mark are noted, so that the next walk clears just those: every walk stays linear in
// its own length, however many streams are opened, and one that ends by throwing leaves nothing
// behind. A table keeps marks of its own; a thread that walks the table while another does
// brings its own.
class ChainWalkMarks
{
public:
    // Starts a walk over a table of `sectorCount` entries.
    void begin(std::size_t sectorCount)
    {
        const std::size_t words = (sectorCount + 63) / 64;
        if (m_bits.size() != words) {
            m_bits.assign(words, 0);
            m_marked.clear();
            return;
        }
        for (const quint32 word : m_marked)
            m_bits[word] = 0;
        m_marked.clear();
    }
    bool seen(quint32 sector) const { return ((m_bits[sector >> 6] >> (sector & 63)) & 1) != 0; }
    void mark(quint32 sector)
    {
        quint64& word = m_bits[sector >> 6];
        if (word == 0)
            m_marked.push_back(sector >> 6);
        word |= quint64(1) << (sector & 63);
    }

private:
    std::vector<quint64> m_bits;
    std::vector<quint32> m_marked; // the words of m_bits this walk set a bit in
};

// What one thread keeps to walk one table: the marks of its long walks, and the last few
// pieces of the table it read. A table keeps one for the thread that opened the file; a thread
// that walks it beside others brings its own, which reads through that thread's SectorFile.
class TableWalkState
{
public:
    // `file`: where the table's sectors are read from; nullptr for the table's own file.
    explicit TableWalkState(const SectorFile* file = nullptr)
        : m_file(file)
    {
    }
    ChainWalkMarks marks;

private:
    friend class AllocationTable;
    static constexpr quint32 NoPiece = 0xFFFFFFFF;
    struct Piece
    {
        quint32 number = NoPiece;
        quint64 lastUse = 0;
        std::vector<quint32> links;
    };
    // A stream's links nearly always lie in one piece, the next stream's in the same or the
    // next: four pieces serve a walk and the read-ahead of the next.
    std::array<Piece, 4> m_pieces;
    std::size_t m_lastPiece = 0; // the slot used last, looked at first
    quint64 m_useCount = 0;
    const SectorFile* m_file;
};

class AllocationTable
{
public:
    // A table held whole: `next` is every entry as stored. `sectorLimit`: sectors that exist in
    // `sectorHolder` (the file, or the mini stream); links at or past it are refused even where
    // the table has entries for them.
    AllocationTable(QString tableName, std::vector<quint32> next, quint32 sectorLimit, QString sectorHolder);
    // A table left in `file`: its entries are those of `tableSectors`, in order, each sector
    // read when a walk first needs one of its links (and read again once forgotten). `file`
    // must outlive the table; it is read only by the thread that opened it.
    AllocationTable(QString tableName, const SectorFile& file, std::vector<quint32> tableSectors,
                    quint32 sectorLimit, QString sectorHolder);

    static constexpr quint64 ToEndMark = ~quint64(0);
    // The chain from `start` up to its end mark.
    std::vector<quint32> chainFrom(quint32 start, const ChainOwner& what) const;
    // The first `sectorCount` sectors of the chain from `start`: a stream needs no more than its
    // size covers, whatever follows them. ToEndMark: the whole chain, as chainFrom.
    std::vector<quint32> chainPrefix(quint32 start, quint64 sectorCount, const ChainOwner& what) const;
    // Calls `visit(sector)` for each sector chainPrefix would give, in order, with the same
    // checks and messages, without gathering them: opening a stream lays out its runs straight
    // from the walk.
    // `state` is that of a thread that walks beside others; without it, the table's own, that
    // of the thread that opened the file.
    template <typename Visit>
    void walkPrefix(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit&& visit,
                    TableWalkState* state = nullptr) const
    {
        TableWalkState& walk = state != nullptr ? *state : m_state;
        // A walk to the end mark goes the long way (it has no length of its own).
        if (sectorCount <= ShortWalk && sectorCount <= m_entryCount) {
            std::array<quint32, 2 * ShortWalk> met;
            walkCounted(start, sectorCount, what, visit, walk, met.data(), met.size());
            return;
        }
        // A walk far shorter than the table (a large stream of a large file) keeps what it met
        // for itself, in memory of its own length, rather than marks as many as the table.
        if (sectorCount <= m_entryCount / 8) {
            std::size_t slotCount = 2 * ShortWalk;
            while (slotCount < 2 * sectorCount)
                slotCount *= 2;
            std::vector<quint32> met(slotCount);
            walkCounted(start, sectorCount, what, visit, walk, met.data(), met.size());
            return;
        }
        ChainWalkMarks& walkMarks = walk.marks;
        // A size that needs more sectors than the table has is walked as any other: a chain
        // cannot visit a sector twice, so it ends, loops or leaves the table short of the size.
        const bool toEndMark = sectorCount == ToEndMark;
        walkMarks.begin(std::size_t(m_entryCount));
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
            sector = linkAt(sector, walk);
        }
    }
    // Entries in the table, one per sector (or mini sector) it can link.
    quint64 entryCount() const { return m_entryCount; }
    // Entry `index` (below entryCount()) as stored: the next sector, or a mark (FreeSector,
    // EndOfChain, ...). Read by the thread that opened the file; another passes its own state.
    quint32 linkAt(quint32 index) const { return linkAt(index, m_state); }
    // Calls `visit(index, link)` for each of the first `count` entries (at most entryCount()),
    // in order, a piece at a time: what a look over the whole table costs is then its reading.
    // By the thread that opened the file; `visit` walks no chain of this table meanwhile.
    template <typename Visit> void forEachLink(quint64 count, Visit&& visit) const
    {
        count = std::min(count, m_entryCount);
        if (!m_held.empty()) {
            for (quint32 index = 0; index < count; ++index)
                visit(index, m_held[index]);
            return;
        }
        const quint64 pieceEntries = quint64(m_pieceMask) + 1;
        for (quint64 first = 0; first < count; first += pieceEntries) {
            const std::vector<quint32>& links = pieceFor(quint32(first >> m_pieceShift), m_state).links;
            const quint64 end = std::min<quint64>(count - first, links.size());
            for (quint64 i = 0; i < end; ++i)
                visit(quint32(first + i), links[std::size_t(i)]);
        }
    }
    quint32 linkAt(quint32 index, TableWalkState& state) const
    {
        if (!m_held.empty())
            return m_held[index];
        const quint32 piece = index >> m_pieceShift;
        TableWalkState::Piece& last = state.m_pieces[state.m_lastPiece];
        if (last.number == piece)
            return last.links[index & m_pieceMask];
        return pieceFor(piece, state).links[index & m_pieceMask];
    }

private:
    // A walk of at most this many sectors (every stream in the mini stream: 4096 bytes of 64-byte
    // sectors) keeps the sectors it met in a small table on the stack, so that no marks need be
    // kept for the hundreds of thousands of mini sectors of a large cache.
    static constexpr quint64 ShortWalk = 64;
    // A walk of `sectorCount` sectors that keeps those it met in `met`: `slotCount` of them, a
    // power of two at least twice the walk, so the table is at most half full.
    template <typename Visit>
    void walkCounted(quint32 start, quint64 sectorCount, const ChainOwner& what, Visit& visit,
                     TableWalkState& walk, quint32* met, std::size_t slotCount) const
    {
        constexpr quint32 NoSector = 0xFFFFFFFF; // a mark, never a sector below the limit
        std::fill(met, met + slotCount, NoSector);
        const std::size_t slotMask = slotCount - 1;
        quint32 sector = start;
        for (quint64 walked = 0; walked < sectorCount; ++walked) {
            if (sector == cfb::EndOfChain)
                failEndedEarly(start, walked, sectorCount, what);
            if (sector >= m_sectorLimit)
                checkLink(sector, start, what);
            std::size_t slot = (sector * std::size_t(0x9E3779B1)) & slotMask;
            while (met[slot] != NoSector) {
                if (met[slot] == sector)
                    failLoop(sector, start, what);
                slot = (slot + 1) & slotMask;
            }
            met[slot] = sector;
            visit(sector);
            sector = linkAt(sector, walk);
        }
    }
    // The piece `piece` of the table in one of `state`'s slots, read into the one least
    // recently used unless a slot holds it.
    const TableWalkState::Piece& pieceFor(quint32 piece, TableWalkState& state) const;
    // Throws for a link at or past the sector limit.
    [[noreturn]] void checkLink(quint32 sector, quint32 start, const ChainOwner& what) const;
    [[noreturn]] void failLoop(quint32 sector, quint32 start, const ChainOwner& what) const;
    [[noreturn]] void failEndedEarly(quint32 start, quint64 walked, quint64 sectorCount,
                                     const ChainOwner& what) const;

    QString m_tableName;
    QString m_sectorHolder;
    std::vector<quint32> m_held; // a table held whole; empty for one left in the file
    const SectorFile* m_file = nullptr;
    std::vector<quint32> m_tableSectors; // where a table left in the file lies, in order
    quint32 m_pieceSectors = 1;          // table sectors in one piece
    quint32 m_pieceShift = 0;            // a piece holds 1 << m_pieceShift entries
    quint32 m_pieceMask = 0;
    quint64 m_entryCount = 0;
    quint32 m_sectorLimit;
    mutable TableWalkState m_state; // for the walks of the thread that opened the file
};

AllocationTable loadFat(const CompoundFileHeader& header, const SectorFile& file);
AllocationTable loadMiniFat(const CompoundFileHeader& header, const SectorFile& file,
                            const AllocationTable& fat, quint32 miniSectorLimit);
