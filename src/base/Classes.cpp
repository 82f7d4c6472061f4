// The generic byte stream and its memory and file implementations.
#include "Classes.h"

#include <QDir>
#include <cstring>

qint32 TStream::GetSize()
{
    const qint32 position = Seek(0, soFromCurrent);
    const qint32 size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

// Loops because Read may deliver less than asked. With 6 bytes left and 10 wanted, the first pass
// copies 6 and the second gets 0 and raises, so the buffer is then partly filled and the position
// has moved.
void TStream::ReadBuffer(void* buffer, qint32 count)
{
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        const qint32 got = Read(out, count);
        if (got <= 0)
            throw EReadError(QStringLiteral("Stream read error"));
        out += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, qint32 count)
{
    // A count of zero or less does nothing. Unlike ReadBuffer, a short write is not continued but
    // raises at once.
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError(QStringLiteral("Stream write error"));
}

qint32 TMemoryStream::Read(void* buffer, qint32 count)
{
    if (count <= 0 || m_position >= m_bytes.size())
        return 0;
    // The minimum is taken in 64 bits and cannot exceed count, so the narrowing is lossless: 10
    // bytes at position 8 with count 5 give 2.
    const auto part = qint32(qMin<qint64>(count, m_bytes.size() - m_position));
    std::memcpy(buffer, m_bytes.constData() + m_position, size_t(part));
    m_position += part;
    return part;
}

qint32 TMemoryStream::Write(const void* buffer, qint32 count)
{
    if (count <= 0)
        return 0;
    const qint64 end = m_position + count;
    // Grows only when the write passes the end, so overwriting in the middle keeps the tail.
    if (end > m_bytes.size())
        m_bytes.resize(end);
    std::memcpy(m_bytes.data() + m_position, buffer, size_t(count));
    m_position = end;
    return count;
}

qint32 TMemoryStream::Seek(qint32 offset, quint16 origin)
{
    qint64 base = 0;
    if (origin == soFromCurrent)
        base = m_position;
    else if (origin == soFromEnd)
        base = m_bytes.size();
    // Clamped at the start but not at the end: with 10 bytes, soFromEnd and -3 give 7, -12 gives
    // 0. Past the end, Read returns 0.
    m_position = qMax<qint64>(0, base + offset);
    return qint32(m_position);
}

void TMemoryStream::SetSize(qint32 newSize)
{
    m_bytes.resize(qMax(0, newSize));
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    m_position = qMin<qint64>(m_position, m_bytes.size());
}

TFileStream::TFileStream(const QString& fileName, Mode mode)
    : m_fileName(fileName)
    , m_file(fileName)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    switch (mode) {
    case Mode::Create:
        if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate))
            throw EFCreateError(
                QStringLiteral("Cannot create file \"%1\". %2").arg(shown, m_file.errorString()));
        break;
    }
}

qint32 TFileStream::Read(void* buffer, qint32 count)
{
    if (count <= 0)
        return 0;
    // QFile reports an error as -1; as 0 it makes ReadBuffer raise.
    return qint32(qMax<qint64>(0, m_file.read(static_cast<char*>(buffer), count)));
}

qint32 TFileStream::Write(const void* buffer, qint32 count)
{
    if (count <= 0)
        return 0;
    return qint32(qMax<qint64>(0, m_file.write(static_cast<const char*>(buffer), count)));
}

qint32 TFileStream::Seek(qint32 offset, quint16 origin)
{
    qint64 base = 0;
    if (origin == soFromCurrent)
        base = m_file.pos();
    else if (origin == soFromEnd)
        base = m_file.size();
    m_file.seek(qMax<qint64>(0, base + offset));
    // Asks the file, so a failed seek reports where it really stands.
    return qint32(m_file.pos());
}

void TFileStream::SetSize(qint32 newSize)
{
    m_file.resize(qMax(0, newSize));
}
