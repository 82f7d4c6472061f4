// Checked little-endian reads of on-disk fields at named offsets: no parser lays a struct over
// file bytes.
#pragma once

#include "AppError.h"

#include <QByteArrayView>
#include <QtEndian>

// Bytes that break the rules of the format being read.
class FormatError : public AppError
{
public:
    using AppError::AppError;
};

class ByteReader
{
public:
    explicit ByteReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    quint16 u16At(qsizetype offset) const { return qFromLittleEndian<quint16>(at(offset, 2)); }
    quint32 u32At(qsizetype offset) const { return qFromLittleEndian<quint32>(at(offset, 4)); }
    quint64 u64At(qsizetype offset) const { return qFromLittleEndian<quint64>(at(offset, 8)); }
    QByteArrayView bytesAt(qsizetype offset, qsizetype count) const { return {at(offset, count), count}; }

private:
    const char* at(qsizetype offset, qsizetype count) const
    {
        // A field past the end fails as a corrupt file rather than reading past it. The check
        // stays small enough to be compiled into each read: parsers read millions of fields.
        if (offset < 0 || offset > m_bytes.size() || m_bytes.size() - offset < count) [[unlikely]]
            failPastEnd(offset, count);
        return m_bytes.data() + offset;
    }

    [[noreturn]] Q_DECL_COLD_FUNCTION Q_NEVER_INLINE void failPastEnd(qsizetype offset, qsizetype count) const
    {
        throw FormatError(QStringLiteral("%1-byte read at offset %2 is past the end (%3 bytes)")
                              .arg(count)
                              .arg(offset)
                              .arg(m_bytes.size()));
    }

    QByteArrayView m_bytes;
};
