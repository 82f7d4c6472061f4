// Read-ahead windows over a byte source; see ReadAheadWindows.h.
#include "ReadAheadWindows.h"

#include <algorithm>
#include <cstring>

namespace {

// The first read-ahead of a window: enough for a whole small stream and its neighbours.
constexpr quint64 FirstReadAheadSize = quint64(16) * 1024;
// Streams start on a sector boundary, so the next one in the file may begin up to a sector's
// padding (4096 bytes at most) after the end of the last one read.
constexpr quint64 ContinuationGap = 4096;

} // namespace

ReadAheadWindows::ReadAheadWindows(std::shared_ptr<const ByteSource> source, ReadAheadSize size)
    : m_source(std::move(source))
    , m_maxWindowSize(std::max<quint64>(size.maxWindowSize, 1))
    , m_windows(std::max<quint32>(size.windowCount, 1))
{
}

void ReadAheadWindows::readAt(quint64 offset, char* destination, quint64 count)
{
    Q_ASSERT(offset <= m_source->sizeInBytes() && count <= m_source->sizeInBytes() - offset);
    // Large reads gain nothing from a window, and would push out the small ones' windows.
    if (count > m_maxWindowSize / 2) {
        m_source->readAt(offset, destination, count);
        return;
    }
    const Window& window = windowFor(offset, count);
    std::memcpy(destination, window.bytes.get() + (offset - window.start), count);
}

ReadAheadWindows::Window& ReadAheadWindows::windowFor(quint64 offset, quint64 count)
{
    ++m_useCount;
    Window* continued = nullptr;
    Window* leastRecent = &m_windows.front();
    for (Window& window : m_windows) {
        if (window.size > 0 && offset >= window.start) {
            const quint64 intoWindow = offset - window.start;
            if (intoWindow <= window.size && count <= window.size - intoWindow) {
                window.lastUse = m_useCount;
                return window;
            }
            if (intoWindow <= window.size + ContinuationGap)
                continued = &window;
        }
        if (window.lastUse < leastRecent->lastUse)
            leastRecent = &window;
    }

    Window& window = continued ? *continued : *leastRecent;
    quint64 readSize = count;
    if (continued)
        readSize = std::max(count, std::clamp(2 * window.size, FirstReadAheadSize, m_maxWindowSize));
    readSize = std::min(readSize, m_source->sizeInBytes() - offset);
    if (!window.bytes)
        window.bytes = std::make_unique_for_overwrite<char[]>(m_maxWindowSize);
    window.size = 0; // empty until the read succeeds
    try {
        m_source->readAt(offset, window.bytes.get(), readSize);
    } catch (const ByteSourceError&) {
        // What lies past the bytes asked for is read only in case it is asked for next: a fault
        // there (a bad sector of a failing disk) fails no read that does without it.
        if (readSize == count)
            throw;
        readSize = count;
        m_source->readAt(offset, window.bytes.get(), readSize);
    }
    window.start = offset;
    window.size = readSize;
    window.lastUse = m_useCount;
    return window;
}
