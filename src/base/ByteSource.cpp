// Byte sources: a buffer, a file read with pread, and a range of another source.
#include "ByteSource.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

void MemoryByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= sizeInBytes() && count <= sizeInBytes() - offset);
    std::memcpy(destination, m_bytes.constData() + offset, count);
}

FileByteSource::FileByteSource(int descriptor, quint64 sizeInBytes, QString path, Descriptor descriptorIs)
    : m_descriptor(descriptor)
    , m_sizeInBytes(sizeInBytes)
    , m_path(std::move(path))
    , m_descriptorIs(descriptorIs)
{
}

FileByteSource::~FileByteSource()
{
    if (m_descriptorIs == Descriptor::Owned)
        ::close(m_descriptor);
}

void FileByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= m_sizeInBytes && count <= m_sizeInBytes - offset);
    while (count > 0) {
        const ssize_t got = ::pread(m_descriptor, destination, count, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ByteSourceError(QStringLiteral("%1: reading %2 bytes at offset %3 failed: %4")
                                      .arg(m_path)
                                      .arg(count)
                                      .arg(offset)
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0) // the file shrank under us since it was opened
            throw ByteSourceError(
                QStringLiteral("%1: the file ends at offset %2, before the %3 bytes asked for")
                    .arg(m_path)
                    .arg(offset)
                    .arg(count));
        destination += got;
        offset += quint64(got);
        count -= quint64(got);
    }
}

RegionByteSource::RegionByteSource(std::shared_ptr<const ByteSource> whole, quint64 offset, quint64 size)
    : m_whole(std::move(whole))
    , m_offset(offset)
    , m_size(size)
{
    const quint64 wholeSize = m_whole->sizeInBytes();
    if (offset > wholeSize || size > wholeSize - offset) // `offset + size` could wrap
        throw ByteSourceError(QStringLiteral("%1: %2 bytes from offset %3 run past its end (%4 bytes)")
                                  .arg(m_whole->name())
                                  .arg(size)
                                  .arg(offset)
                                  .arg(wholeSize));
}

void RegionByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= m_size && count <= m_size - offset);
    // A failure names the whole source and the offset there, where the fault lies.
    m_whole->readAt(m_offset + offset, destination, count);
}

QString RegionByteSource::name() const
{
    if (m_size == 0)
        return QStringLiteral("no bytes at offset %1 of %2").arg(m_offset).arg(m_whole->name());
    return QStringLiteral("bytes %1 to %2 of %3")
        .arg(m_offset)
        .arg(m_offset + m_size - 1)
        .arg(m_whole->name());
}
