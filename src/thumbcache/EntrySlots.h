// The slots of a long list of entries, a block of them at a time. A listing that writes each
// run of entries out as it is read and lets it go empties the slots block by block: a block is
// made when a slot of it is first filled and given back once emptied, so that such a list holds
// a few blocks and a pointer a block, not a pointer an entry.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

template <typename Entry> class EntrySlots
{
public:
    static constexpr std::size_t BlockSize = 256;

    EntrySlots() = default;
    ~EntrySlots()
    {
        for (std::size_t b = 0; b < m_blockCount; ++b)
            delete m_blocks[b].load();
    }
    EntrySlots(const EntrySlots&) = delete;
    EntrySlots& operator=(const EntrySlots&) = delete;

    std::size_t size() const { return m_size; }
    void reserve(std::size_t size) { ensureRoom((size + BlockSize - 1) / BlockSize); }
    // Grows to `size` empty slots (never while other threads use the list).
    void resize(std::size_t size)
    {
        m_blockCount = std::max(m_blockCount, (size + BlockSize - 1) / BlockSize);
        ensureRoom(m_blockCount);
        m_size = size;
    }
    void push_back(std::unique_ptr<Entry> entry)
    {
        resize(m_size + 1);
        (*this)[m_size - 1] = std::move(entry);
    }
    // Slot `i`, its block made if need be. Threads may fill slots at once, each its own.
    std::unique_ptr<Entry>& operator[](std::size_t i)
    {
        std::atomic<Block*>& held = m_blocks[i / BlockSize];
        Block* block = held.load(std::memory_order_acquire);
        if (block == nullptr) {
            auto made = std::make_unique<Block>();
            if (held.compare_exchange_strong(block, made.get(), std::memory_order_acq_rel))
                block = made.release();
            // else another thread made it first: `block` is theirs
        }
        return (*block)[i % BlockSize];
    }
    // The entry in slot `i`; nullptr where it is empty.
    Entry* get(std::size_t i) const
    {
        const Block* const block = m_blocks[i / BlockSize].load(std::memory_order_acquire);
        return block != nullptr ? (*block)[i % BlockSize].get() : nullptr;
    }
    // Gives back the blocks that lie wholly from slot `from` to slot `to` - 1, once all their
    // slots are empty. Those slots are the caller's alone: other threads may use other slots.
    void releaseEmptyBlocks(std::size_t from, std::size_t to)
    {
        for (std::size_t b = (from + BlockSize - 1) / BlockSize; (b + 1) * BlockSize <= to; ++b) {
            Block* const block = m_blocks[b].load(std::memory_order_acquire);
            if (block == nullptr)
                continue;
            bool empty = true;
            for (const std::unique_ptr<Entry>& slot : *block)
                empty = empty && !slot;
            if (empty) {
                m_blocks[b].store(nullptr, std::memory_order_release);
                delete block;
            }
        }
    }

private:
    using Block = std::array<std::unique_ptr<Entry>, BlockSize>;
    // Room for `count` block pointers, those held kept.
    void ensureRoom(std::size_t count)
    {
        if (count <= m_room)
            return;
        const std::size_t room = std::max(count, 2 * m_room);
        auto blocks = std::make_unique<std::atomic<Block*>[]>(room);
        for (std::size_t b = 0; b < room; ++b)
            blocks[b].store(b < m_room ? m_blocks[b].load() : nullptr);
        m_blocks = std::move(blocks);
        m_room = room;
    }

    std::unique_ptr<std::atomic<Block*>[]> m_blocks;
    std::size_t m_room = 0;       // pointers m_blocks has room for
    std::size_t m_blockCount = 0; // blocks the slots take
    std::size_t m_size = 0;
};
