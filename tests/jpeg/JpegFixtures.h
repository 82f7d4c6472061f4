// The JPEG test pictures in data/ (how each was made is in data/README.md), and finding a
// segment in one.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace jpegfixtures {

inline QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(VISTREL_SOURCE_DIR "/tests/jpeg/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Offset of the first segment with this marker, walking the segment lengths from the
// start-of-image marker (so bytes inside tables are never mistaken for a marker).
inline qsizetype segmentOffset(const QByteArray& jpeg, uchar marker)
{
    qsizetype offset = 2; // after FF D8
    while (offset + 4 <= jpeg.size() && uchar(jpeg[offset]) == 0xFF) {
        if (uchar(jpeg[offset + 1]) == marker)
            return offset;
        offset += 2 + (uchar(jpeg[offset + 2]) << 8 | uchar(jpeg[offset + 3]));
    }
    qFatal("marker %02x not found", marker);
}

} // namespace jpegfixtures
