// Byte sources of the engine: a buffer, a file read with pread, and read-ahead windows over either.
#include "ByteSource.h"

#include "CompoundFileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

void MemoryByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= sizeInBytes() && count <= sizeInBytes() - offset);
    std::memcpy(destination, m_bytes.constData() + offset, count);
}

void FileByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= m_sizeInBytes && count <= m_sizeInBytes - offset);
    while (count > 0) {
        const ssize_t got = ::pread(m_descriptor, destination, count, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CompoundFileError(CompoundFileError::Fault::ReadFault,
                                    QStringLiteral("reading %1 bytes at offset %2 failed: %3")
                                        .arg(count)
                                        .arg(offset)
                                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0) // the file shrank under us since it was opened
            throw CompoundFileError(
                CompoundFileError::Fault::ReadFault,
                QStringLiteral("the file ends at offset %1, before the %2 bytes asked for")
                    .arg(offset)
                    .arg(count));
        destination += got;
        offset += quint64(got);
        count -= quint64(got);
    }
}

namespace {

// The first read-ahead of a window: enough for a whole small stream and its neighbours.
constexpr quint64 FirstReadAheadSize = quint64(16) * 1024;
// Streams start on a sector boundary, so the next one in the file may begin up to a sector's
// padding (4096 bytes at most) after the end of the last one read.
constexpr quint64 ContinuationGap = 4096;

} // namespace

ReadAheadByteSource::ReadAheadByteSource(std::unique_ptr<ByteSource> source, quint64 maxWindowSize,
                                         quint32 windowCount)
    : m_source(std::move(source))
    , m_maxWindowSize(maxWindowSize)
    , m_windows(std::max<quint32>(windowCount, 1))
{
    Q_ASSERT(m_maxWindowSize > 0);
}

void ReadAheadByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= sizeInBytes() && count <= sizeInBytes() - offset);
    // Large reads gain nothing from a window, and would push out the small ones' windows.
    if (count > m_maxWindowSize / 2) {
        m_source->readAt(offset, destination, count);
        return;
    }
    const Window& window = windowFor(offset, count);
    std::memcpy(destination, window.bytes.get() + (offset - window.start), count);
}

std::unique_ptr<ByteSource> ReadAheadByteSource::forAnotherThread() const
{
    std::unique_ptr<ByteSource> source = m_source->forAnotherThread();
    if (!source)
        return nullptr;
    // Such a thread reads its share of the streams in file order: two windows of a quarter of
    // the size serve it, and hold less while many threads read.
    return std::make_unique<ReadAheadByteSource>(std::move(source), std::max<quint64>(m_maxWindowSize / 4, 1),
                                                 std::min<quint32>(quint32(m_windows.size()), 2));
}

ReadAheadByteSource::Window& ReadAheadByteSource::windowFor(quint64 offset, quint64 count) const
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
    readSize = std::min(readSize, sizeInBytes() - offset);
    if (!window.bytes)
        window.bytes = std::make_unique_for_overwrite<char[]>(m_maxWindowSize);
    window.size = 0; // empty until the read succeeds
    try {
        m_source->readAt(offset, window.bytes.get(), readSize);
    } catch (const CompoundFileError& e) {
        // What lies past the bytes asked for is read only in case it is asked for next: a fault
        // there (a bad sector of a failing disk) fails no read that does without it.
        if (readSize == count || e.fault() != CompoundFileError::Fault::ReadFault)
            throw;
        readSize = count;
        m_source->readAt(offset, window.bytes.get(), readSize);
    }
    window.start = offset;
    window.size = readSize;
    window.lastUse = m_useCount;
    return window;
}
