// A compound file opened for reading: its header, allocation tables and directory, read whole
// and checked in one pass at open. Nothing here changes after that: any number of threads may
// lay out streams at once, and read them each through a SectorReader of its own. Stream bytes
// stay in the file until a stream is read.
#pragma once

#include "AllocationTable.h"
#include "CompoundFileHeader.h"
#include "Directory.h"
#include "SectorFile.h"
#include "StreamLayout.h"

#include <memory>
#include <vector>

class CompoundFileReader
{
public:
    // Throws CompoundFileError (see parseCompoundFileHeader; Corrupt for the rest), or
    // ByteSourceError when `source` fails a read.
    explicit CompoundFileReader(std::shared_ptr<const ByteSource> source);

    const CompoundFileHeader& header() const { return m_header; }
    const Directory& directory() const { return m_directory; }
    const SectorFile& file() const { return m_file; }
    const AllocationTable& fat() const { return m_fat; }
    const AllocationTable& miniFat() const { return m_miniFat; }
    // The regular sectors that hold the mini stream, in order.
    const std::vector<quint32>& miniStreamChain() const { return m_miniStreamChain; }

    // Walks the stream's chain: throws Corrupt when it does not cover the size.
    StreamLayout layoutOf(quint32 entryIndex) const;
    // The same into `layout`, which keeps its room: a reader that opens thousands of streams in
    // turn lays each out without allocating.
    void layOutInto(quint32 entryIndex, StreamLayout& layout) const;
    // The whole stream, read straight from the file.
    QByteArray readAll(quint32 entryIndex) const;

private:
    // In the order they are read: each needs those before it.
    CompoundFileHeader m_header;
    SectorFile m_file;
    AllocationTable m_fat;
    Directory m_directory;
    std::vector<quint32> m_miniStreamChain;
    AllocationTable m_miniFat;
};
