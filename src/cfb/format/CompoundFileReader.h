// A compound file opened for reading: its header, allocation tables and directory, checked
// in one pass at open. Stream bytes stay in the file until a stream is read; any number of
// threads may read them at once, each through a SectorReader of its own.
#pragma once

#include "AllocationTable.h"
#include "CompoundFileHeader.h"
#include "Directory.h"
#include "SectorFile.h"
#include "SectorRuns.h"
#include "StreamLayout.h"

#include <memory>
#include <optional>

class CompoundFileReader
{
public:
    // Throws CompoundFileError (see parseCompoundFileHeader; Corrupt for the rest).
    explicit CompoundFileReader(std::shared_ptr<const ByteSource> source);

    const CompoundFileHeader& header() const { return m_header; }
    const Directory& directory() const { return *m_directory; }
    const SectorFile& file() const { return *m_file; }
    const AllocationTable& fat() const { return *m_fat; }
    const AllocationTable& miniFat() const { return *m_miniFat; }
    // The regular sectors that hold the mini stream, in order.
    const SectorRuns& miniStreamChain() const { return m_miniStreamChain; }

    // What a thread that lays out streams beside another keeps to walk both tables.
    struct WalkState
    {
        TableWalkState fat;
        TableWalkState miniFat;
    };
    // Walks the stream's chain: throws Corrupt when it does not cover the size.
    StreamLayout layoutOf(quint32 entryIndex) const;
    // The same into `layout`, which keeps its room, with the caller's walk state where given:
    // any number of threads may lay out streams at once, each with a state of its own.
    void layOutInto(quint32 entryIndex, StreamLayout& layout, WalkState* walks = nullptr) const;
    // The whole stream, read straight from the file.
    QByteArray readAll(quint32 entryIndex) const;

private:
    CompoundFileHeader m_header;
    std::unique_ptr<SectorFile> m_file;
    std::optional<AllocationTable> m_fat;
    std::optional<AllocationTable> m_miniFat;
    SectorRuns m_miniStreamChain; // the regular sectors that hold the mini stream
    std::unique_ptr<Directory> m_directory;
};
