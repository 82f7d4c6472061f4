// Sector I/O: where a sector lies in the file, which sectors the file holds, and reading them.
// A SectorFile is shared by every thread that reads the file; each thread reads small pieces
// through a SectorReader of its own, which keeps read-ahead windows.
#pragma once

#include "ReadAheadWindows.h"

#include <memory>
#include <span>

class SectorFile
{
public:
    SectorFile(std::shared_ptr<const ByteSource> source, quint32 sectorShift);

    const std::shared_ptr<const ByteSource>& source() const { return m_source; }
    quint32 sectorSize() const { return quint32(1) << m_sectorShift; }
    quint64 fileSize() const { return m_source->sizeInBytes(); }
    // Sectors that start inside the file; the last may be cut short.
    quint32 sectorCount() const { return m_sectorCount; }
    quint64 offsetOf(quint32 sector) const { return (quint64(sector) + 1) << m_sectorShift; }

    // Throws unless `sector` starts inside the file; `what` names the use for the message.
    void checkInFile(quint32 sector, const QString& what) const;
    // The sectors of `chain`, in order, one read per run of consecutive sectors, straight from
    // the source: for the tables and the directory, read once at open.
    QByteArray readChain(std::span<const quint32> chain) const;
    // Bytes past the end of the file read as zeros (see bytesInFile); straight from the source,
    // from any thread.
    void readAt(quint64 offset, char* destination, quint64 count) const;
    // How many of `count` bytes from `offset`, which lie in sectors that start inside the file,
    // the file holds; the rest read as zeros.
    quint64 bytesInFile(quint64 offset, quint64 count) const;

private:
    std::shared_ptr<const ByteSource> m_source;
    quint32 m_sectorShift;
    quint32 m_sectorCount;
};

// One thread's reading of a SectorFile, through read-ahead windows of its own. It must not
// outlive the file.
class SectorReader
{
public:
    explicit SectorReader(const SectorFile& file, ReadAheadSize size = FirstThreadReadAhead);
    const SectorFile& file() const { return m_file; }
    // As SectorFile::readAt.
    void readAt(quint64 offset, char* destination, quint64 count);

private:
    const SectorFile& m_file;
    ReadAheadWindows m_windows;
};
