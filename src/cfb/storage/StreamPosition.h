// IStream::Seek arithmetic shared by the read-only and the writable streams.
#pragma once

#include "StorageCall.h"

// The position after moving `move` bytes from `origin`; a position before the start, or an
// origin other than the three, is STG_E_INVALIDFUNCTION as the system has it.
inline quint64 seekTarget(quint64 position, quint64 size, qint64 move, quint32 origin)
{
    qint64 base;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = qint64(position);
        break;
    case STREAM_SEEK_END:
        base = qint64(size);
        break;
    default:
        failWith(STG_E_INVALIDFUNCTION, QStringLiteral("seek origin %1 (0, 1 or 2 allowed)").arg(origin));
    }
    qint64 target;
    if (__builtin_add_overflow(base, move, &target) || target < 0)
        failWith(
            STG_E_INVALIDFUNCTION,
            QStringLiteral("seek by %1 from %2 ends before the start of the stream").arg(move).arg(base));
    return quint64(target);
}
