// Byte sources of the engine: a buffer, or a file read with pread.
#include "platform/cfb/ByteSource.h"

#include "platform/cfb/CompoundFileError.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

void MemoryByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    // The range test subtracts because offset + count could wrap past 64 bits; the left half runs
    // first, so the subtraction cannot go below zero.
    Q_ASSERT(offset <= sizeInBytes() && count <= sizeInBytes() - offset);
    std::memcpy(destination, m_bytes.constData() + offset, count);
}

void FileByteSource::readAt(quint64 offset, char* destination, quint64 count) const
{
    Q_ASSERT(offset <= m_sizeInBytes && count <= m_sizeInBytes - offset);
    // A read may return fewer bytes than asked, so the loop goes on from where it stopped: 4096
    // bytes wanted at offset 512 with 1000 delivered leaves 3096 to read at 1512.
    while (count > 0) {
        // pread takes the offset as an argument and leaves the descriptor's own file position
        // untouched.
        const ssize_t got = ::pread(m_descriptor, destination, count, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CompoundFileError(STG_E_READFAULT,
                                    QStringLiteral("reading %1 bytes at offset %2 failed: %3")
                                        .arg(count)
                                        .arg(offset)
                                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
        // Without this throw the loop would never end, since zero bytes leave count unchanged.
        if (got == 0) // the file shrank under us since it was opened
            throw CompoundFileError(
                STG_E_READFAULT, QStringLiteral("the file ends at offset %1, before the %2 bytes asked for")
                                     .arg(offset)
                                     .arg(count));
        destination += got;
        offset += quint64(got);
        count -= quint64(got);
    }
}
