// Stream reading: where each byte of one stream lies in the file, as runs of consecutive
// sectors, so that a read costs one file read per run rather than one per sector.
#pragma once

#include <QtGlobal>
#include <vector>

class SectorReader;

class StreamLayout
{
public:
    struct Run
    {
        quint64 streamOffset;
        quint64 fileOffset;
        quint64 sizeInBytes;
    };

    explicit StreamLayout(quint64 streamSize = 0)
        : m_streamSize(streamSize)
    {
    }

    quint64 streamSize() const { return m_streamSize; }
    // Empties it for a stream of `streamSize` bytes, keeping the room its runs took: a reader
    // that opens thousands of streams in turn lays each out without allocating.
    void restart(quint64 streamSize)
    {
        m_runs.clear();
        m_streamSize = streamSize;
        m_laidOut = 0;
    }
    // Appends `sizeInBytes` of stream bytes that lie at `fileOffset`, joining the previous run
    // when they follow it in the file. Stops at the stream's size.
    void append(quint64 fileOffset, quint64 sizeInBytes);
    // Copies up to `count` bytes from `position` through `reader`; returns how many (fewer only
    // at the end).
    quint64 read(SectorReader& reader, quint64 position, char* destination, quint64 count) const;
    // In stream order, once the stream is laid out.
    const std::vector<Run>& runs() const { return m_runs; }

private:
    std::vector<Run> m_runs;
    quint64 m_streamSize;
    quint64 m_laidOut = 0;
};
