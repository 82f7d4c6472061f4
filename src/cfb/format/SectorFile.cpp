// Sector I/O over a byte source.
#include "SectorFile.h"

#include "CompoundFileError.h"
#include "CompoundFileFormat.h"

#include <algorithm>
#include <cstring>

SectorFile::SectorFile(std::shared_ptr<const ByteSource> source, quint32 sectorShift)
    : m_source(std::move(source))
    , m_sectorShift(sectorShift)
{
    // Sector 0 follows the header, which fills a whole sector (512 bytes, or 4096 with padding).
    const quint64 size = m_source->sizeInBytes();
    const quint64 afterHeader = size > sectorSize() ? size - sectorSize() : 0;
    const quint64 count = (afterHeader + sectorSize() - 1) >> m_sectorShift;
    m_sectorCount = quint32(std::min<quint64>(count, quint64(cfb::MaxRegularSector) + 1));
}

void SectorFile::checkInFile(quint32 sector, const QString& what) const
{
    if (sector >= m_sectorCount)
        throw CompoundFileError(
            CompoundFileError::Fault::Corrupt,
            QStringLiteral("%1: sector %2 is past the end of the file (%3 sectors, %4 bytes)")
                .arg(what)
                .arg(sector)
                .arg(m_sectorCount)
                .arg(fileSize()));
}

QByteArray SectorFile::readChain(std::span<const quint32> chain) const
{
    QByteArray bytes(qsizetype(chain.size()) * sectorSize(), Qt::Uninitialized);
    std::size_t first = 0;
    while (first < chain.size()) {
        std::size_t end = first + 1;
        while (end < chain.size() && chain[end] == chain[end - 1] + 1)
            ++end;
        readAt(offsetOf(chain[first]), bytes.data() + qsizetype(first) * sectorSize(),
               quint64(end - first) * sectorSize());
        first = end;
    }
    return bytes;
}

quint64 SectorFile::bytesInFile(quint64 offset, quint64 count) const
{
    // Tolerance: the format stores whole sectors, but five of our real caches (Windows XP
    // caches of hundreds of pictures and more, copied into source repositories) end
    // inside their last sector, cut by whatever copied them. Their data is complete: the missing
    // tail is the sector's unused padding, so it reads as the zeros a writer pads with. Callers only ask for
    // sectors that start inside the file (checkInFile), so at most the end of one sector is made up here.
    const quint64 size = fileSize();
    return offset >= size ? 0 : std::min(count, size - offset);
}

void SectorFile::readAt(quint64 offset, char* destination, quint64 count) const
{
    const quint64 available = bytesInFile(offset, count);
    if (available > 0)
        m_source->readAt(offset, destination, available);
    std::memset(destination + available, 0, count - available);
}

SectorReader::SectorReader(const SectorFile& file, ReadAheadSize size)
    : m_file(file)
    , m_windows(file.source(), size)
{
}

void SectorReader::readAt(quint64 offset, char* destination, quint64 count)
{
    const quint64 available = m_file.bytesInFile(offset, count);
    if (available > 0)
        m_windows.readAt(offset, destination, available);
    std::memset(destination + available, 0, count - available);
}
