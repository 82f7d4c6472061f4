// Runs of a stream in the file, and reading through them.
#include "StreamLayout.h"

#include "SectorFile.h"

#include <algorithm>

void StreamLayout::append(quint64 fileOffset, quint64 sizeInBytes)
{
    // The first m_laidOut stream bytes are placed already, and this cut keeps that count from
    // passing m_streamSize, so the subtraction cannot wrap. A 5,000-byte stream in 512-byte
    // sectors has 4,608 bytes placed after nine appends, and the tenth adds only 392.
    sizeInBytes = std::min(sizeInBytes, m_streamSize - m_laidOut);
    if (sizeInBytes == 0)
        return;
    if (!m_runs.empty() && m_runs.back().fileOffset + m_runs.back().sizeInBytes == fileOffset)
        m_runs.back().sizeInBytes += sizeInBytes;
    else
        m_runs.push_back({m_laidOut, fileOffset, sizeInBytes});
    m_laidOut += sizeInBytes;
}

quint64 StreamLayout::read(SectorReader& reader, quint64 position, char* destination, quint64 count) const
{
    Q_ASSERT(m_laidOut == m_streamSize);
    if (position >= m_streamSize)
        return 0;
    count = std::min(count, m_streamSize - position);
    // The run holding `position`: the last one starting at or before it.
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                [](quint64 value, const Run& r) { return value < r.streamOffset; });
    // Never steps before the first run: runs start at stream offset 0 and position lies below the
    // stream's size.
    --run;
    quint64 done = 0;
    while (done < count) {
        const quint64 intoRun = position + done - run->streamOffset;
        const quint64 part = std::min(count - done, run->sizeInBytes - intoRun);
        reader.readAt(run->fileOffset + intoRun, destination + done, part);
        done += part;
        // Runs leave no gaps in the stream, so in each later run intoRun is 0.
        ++run;
    }
    return done;
}
