// Sector I/O: where a sector lies in the file, which sectors the file holds, and reading runs
// of them at once.
#pragma once

#include "ByteSource.h"

#include <memory>
#include <span>
#include <vector>

class SectorFile
{
public:
    SectorFile(std::unique_ptr<ByteSource> source, quint32 sectorShift);
    // The same sectors, read through a source of its own by another thread while this one is
    // read (see ByteSource::forAnotherThread); valid as long as this one. nullptr when the
    // source allows no other thread.
    std::unique_ptr<SectorFile> forAnotherThread() const;

    quint32 sectorSize() const { return quint32(1) << m_sectorShift; }
    quint64 fileSize() const { return m_source->sizeInBytes(); }
    // Sectors that start inside the file; the last may be cut short.
    quint32 sectorCount() const { return m_sectorCount; }
    quint64 offsetOf(quint32 sector) const { return (quint64(sector) + 1) << m_sectorShift; }

    // Throws unless `sector` starts inside the file; `what` names the use for the message.
    void checkInFile(quint32 sector, const QString& what) const;
    // The sectors of `chain`, in order, one read per run of consecutive sectors.
    QByteArray readChain(std::span<const quint32> chain) const;
    // Bytes past the end of the file read as zeros (see the .cpp for why).
    void readAt(quint64 offset, char* destination, quint64 count) const;

private:
    std::unique_ptr<ByteSource> m_source;
    quint32 m_sectorShift;
    quint32 m_sectorCount;
};
