// One thread's read-ahead over a shared byte source: a few windows of the file held in memory.
// Opening a cache reads thousands of streams of a few kilobytes, each in several small reads,
// mostly in file order; one system call apiece would cost more than the rest of the work
// (bench/cfb reads every stream of a 20,000-thumbnail cache beside `cat`).
#pragma once

#include "ByteSource.h"

#include <memory>
#include <vector>

// How much a reader keeps: `windowCount` windows of up to `maxWindowSize` bytes.
struct ReadAheadSize
{
    quint64 maxWindowSize;
    quint32 windowCount;
};
// The thread that opened the file, which reads through the storage calls and lists the cache.
constexpr ReadAheadSize FirstThreadReadAhead{quint64(256) * 1024, 4};
// A thread that reads its share of the streams beside it, in file order: two windows of a
// quarter of the size serve it, and hold less while many threads read.
constexpr ReadAheadSize OtherThreadReadAhead{quint64(64) * 1024, 2};

// A read that continues where a window ends moves that window on and lets it grow (up to the
// largest size); any other read fills the least recently used window with just the bytes asked
// for, so readers that jump about never pay for bytes they did not ask for. The bytes held
// never exceed `windowCount * maxWindowSize`. Not for files that change while open: it never
// re-reads what a window holds. Not safe to use from two threads at once; each thread that
// reads has windows of its own over the same source.
class ReadAheadWindows
{
public:
    explicit ReadAheadWindows(std::shared_ptr<const ByteSource> source,
                              ReadAheadSize size = FirstThreadReadAhead);
    // As ByteSource::readAt.
    void readAt(quint64 offset, char* destination, quint64 count);

private:
    struct Window
    {
        quint64 start = 0;
        quint64 size = 0;
        quint64 lastUse = 0;
        std::unique_ptr<char[]> bytes; // maxWindowSize, allocated on first use
    };

    Window& windowFor(quint64 offset, quint64 count);

    std::shared_ptr<const ByteSource> m_source;
    quint64 m_maxWindowSize;
    std::vector<Window> m_windows;
    quint64 m_useCount = 0;
};
