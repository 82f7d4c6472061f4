// The digests of every picture of a cache, made while it is read, and how many threads read it.
#pragma once

#include "AxThumbsDB.h"
#include "Digests.h"
#include "JsonText.h"

#include <QThread>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The threads that read a cache's pictures for a listing: one per core this process may run
// on, less the one that the file's own digests take when they are made alongside; at most 8,
// past which the readers mostly wait for one another. With two cores both read: a single
// reader would leave one idle once the file's digests are made. Alongside the digests, at most
// 4: the file's SHA-256 takes as long as four threads take to read and hash every picture, so
// more would only finish sooner to wait for it, each with memory of its own (20,000 entries:
// 27.4 ms with 4, 28.0 ms with 8; 50,000 entries: 28.5 MB against 30.2 MB).
inline int pictureReaders(bool fileDigestsAlongside)
{
    const int cores = QThread::idealThreadCount();
    if (fileDigestsAlongside)
        return std::clamp(cores - (cores > 2 ? 1 : 0), 1, 4);
    return std::clamp(cores, 1, 8);
}

// What the JSON tells of each entry's picture bytes: their digests, one per kind asked for, and
// their count. Made while the cache is read, each picture as it arrives, by the thread that read
// it, so that the listing holds none of them: the digests are kept as bytes, and written out as
// hex one entry at a time.
class PictureDigests
{
public:
    // `readers`: the threads the cache is read by (TAxThumbsDB::PictureRead::reader).
    PictureDigests(const DigestKinds& kinds, int readers)
    {
        for (int i = 0; i < std::max(readers, 1); ++i)
            m_makers.push_back(std::make_unique<DigestMaker>(kinds));
        m_digestSize = std::size_t(m_makers.front()->size());
        for (const DigestKind kind : kinds) {
            m_fieldNames.push_back(", \"" + digestName(kind).toStdString() + "\": ");
            m_digestSizes.push_back(digestSizeOf(kind));
        }
    }

    TAxThumbsDB::PictureSink sink()
    {
        return [this](const TAxThumbsDB::PictureRead& read) { add(read); };
    }
    // Gives each entry that shares another's stream, told so far, that entry's digests; an
    // entry's writeFields() and bytesOf() answer once its picture is told, and, where it shares
    // another's, after this.
    void finish()
    {
        std::vector<std::pair<int, int>> shared;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            shared.swap(m_shared);
        }
        // Told in the order read, so an entry shared in turn is settled before those that share it.
        for (const auto& [position, sameAs] : shared) {
            const Slot to = slotOf(std::size_t(position));
            const Slot from = slotOf(std::size_t(sameAs));
            std::copy_n(from.block->digests.get() + from.index * m_digestSize, m_digestSize,
                        to.block->digests.get() + to.index * m_digestSize);
            to.block->bytes[to.index] = from.block->bytes[from.index];
            to.block->hashed[to.index] = from.block->hashed[from.index];
        }
    }
    // The entries from `from` to `to` - 1 are written out, and their digests no longer asked
    // for: a block is let go once all its entries are, so that a listing that writes entries
    // as it reads them holds the digests of the few not yet written.
    void forget(int from, int to)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto position = std::size_t(from); position < std::size_t(to);) {
            const std::size_t block = position / EntriesPerBlock;
            const std::size_t blockEnd = std::min((block + 1) * EntriesPerBlock, std::size_t(to));
            if (m_forgotten.size() <= block)
                m_forgotten.resize(block + 1, 0);
            m_forgotten[block] += blockEnd - position;
            if (m_forgotten[block] == EntriesPerBlock && block < m_blocks.size())
                m_blocks[block].reset();
            position = blockEnd;
        }
    }
    // `, "md5": "…", "sha256": "…"` for the kinds asked for, each null when the entry at
    // `position` has no picture.
    void writeFields(JsonLine& line, int position) const
    {
        const std::optional<Slot> slot = hashedSlot(position);
        const unsigned char* digest =
            slot ? slot->block->digests.get() + slot->index * m_digestSize : nullptr;
        for (std::size_t kind = 0; kind < m_fieldNames.size(); ++kind) {
            line.raw(m_fieldNames[kind]);
            if (digest == nullptr) {
                line.raw(std::string_view("null"));
                continue;
            }
            line.hexString(digest, m_digestSizes[kind]);
            digest += m_digestSizes[kind];
        }
    }
    // The lower-case hex digests of the entry at `position`, one per kind asked for; none when
    // it has no picture.
    QList<QByteArray> hexDigests(int position) const
    {
        const std::optional<Slot> slot = hashedSlot(position);
        if (!slot)
            return {};
        return m_makers.front()->hex(slot->block->digests.get() + slot->index * m_digestSize);
    }
    // The byte count of the picture of the entry at `position`; 0 without one.
    qsizetype bytesOf(int position) const
    {
        const std::optional<Slot> slot = hashedSlot(position);
        return slot ? qsizetype(slot->block->bytes[slot->index]) : 0;
    }

private:
    // The digests, sizes and flags of EntriesPerBlock entries: grown a block at a time, never
    // copied to grow. The readers write into a block side by side, each its own entries'.
    static constexpr std::size_t EntriesPerBlock = 1024;
    struct Block
    {
        explicit Block(std::size_t digestSize)
            : digests(std::make_unique<unsigned char[]>(EntriesPerBlock * digestSize))
        {
        }
        std::unique_ptr<unsigned char[]> digests; // digestSize bytes per entry
        std::array<quint32, EntriesPerBlock> bytes{};
        std::array<quint8, EntriesPerBlock> hashed{}; // a byte each: each reader sets its own
    };
    struct Slot
    {
        Block* block;
        std::size_t index; // in the block
    };

    void add(const TAxThumbsDB::PictureRead& read)
    {
        if (read.sameAs >= 0) { // settled by finish()
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_shared.emplace_back(read.position, read.sameAs);
            return;
        }
        const Slot slot = slotOf(std::size_t(read.position));
        m_makers.at(std::size_t(read.reader))
            ->digest(read.bytes, slot.block->digests.get() + slot.index * m_digestSize);
        slot.block->bytes[slot.index] = quint32(read.bytes.size());
        slot.block->hashed[slot.index] = 1;
    }

    // Where the digests of the entry at `position` are; nothing where it has none. Once its
    // picture is told; the readers may be adding blocks meanwhile.
    std::optional<Slot> hashedSlot(int position) const
    {
        const auto index = std::size_t(position);
        Block* block = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (position < 0 || index / EntriesPerBlock >= m_blocks.size())
                return std::nullopt;
            block = m_blocks[index / EntriesPerBlock].get();
        }
        const std::size_t inBlock = index % EntriesPerBlock;
        return block != nullptr && block->hashed[inBlock] != 0 ? std::optional<Slot>(Slot{block, inBlock})
                                                               : std::nullopt;
    }

    // From any reader: blocks are added under the lock, and stay where they are until forgotten
    // (none is made for entries already forgotten).
    Slot slotOf(std::size_t position)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        while (m_blocks.size() <= position / EntriesPerBlock) {
            const std::size_t block = m_blocks.size();
            const bool forgotten = block < m_forgotten.size() && m_forgotten[block] == EntriesPerBlock;
            m_blocks.push_back(forgotten ? nullptr : std::make_unique<Block>(m_digestSize));
        }
        return Slot{m_blocks[position / EntriesPerBlock].get(), position % EntriesPerBlock};
    }

    std::size_t m_digestSize = 0;                       // all kinds together, in bytes
    std::vector<std::unique_ptr<DigestMaker>> m_makers; // one per reader
    std::vector<std::string> m_fieldNames;              // `, "sha256": ` and the like
    std::vector<std::size_t> m_digestSizes;             // in bytes, one per kind
    mutable std::mutex m_mutex;                         // over the three below
    std::vector<std::unique_ptr<Block>> m_blocks;       // null once forgotten
    std::vector<std::pair<int, int>> m_shared; // an entry, and the earlier one whose stream it shares
    std::vector<std::size_t> m_forgotten;      // by block: its entries forgotten
};
