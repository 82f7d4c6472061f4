// Output text built piece by piece in one buffer. The listings write a dozen pieces for each of
// tens of thousands of entries: each is copied straight in, with no check beyond room, and the
// buffer grows (at least doubling) only when a piece does not fit.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

class ByteBuffer
{
public:
    explicit ByteBuffer(std::size_t capacity = 0) { reserve(capacity); }

    // Room for `count` more bytes at the end, counted as written: the caller fills them.
    char* grow(std::size_t count)
    {
        char* const end = room(count);
        m_size += count;
        return end;
    }
    // Kept this small so that it is inlined where it is called: most pieces are fixed text
    // whose few bytes are then copied without a call.
    Q_ALWAYS_INLINE void append(std::string_view bytes)
    {
        if (bytes.empty()) // an empty view may point nowhere, which memcpy must not be given
            return;
        if (m_capacity - m_size < bytes.size())
            reserve(m_size + bytes.size());
        std::memcpy(m_bytes.get() + m_size, bytes.data(), bytes.size());
        m_size += bytes.size();
    }
    // Room for `count` more bytes at the end, not yet counted: the caller writes up to that
    // many and then counts what it wrote with advance().
    char* room(std::size_t count)
    {
        if (m_capacity - m_size < count)
            reserve(m_size + count);
        return m_bytes.get() + m_size;
    }
    // Counts `count` bytes written into room().
    void advance(std::size_t count) { m_size += count; }
    // Room for `capacity` bytes in all.
    void reserve(std::size_t capacity);
    // Drops what was written after the first `size` bytes.
    void truncate(std::size_t size) { m_size = std::min(size, m_size); }
    void clear() { m_size = 0; }

    std::size_t size() const { return m_size; }
    const char* data() const { return m_bytes.get(); }
    std::string_view view() const { return std::string_view(m_bytes.get(), m_size); }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
