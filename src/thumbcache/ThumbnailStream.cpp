// Thumbnail stream headers; see ThumbnailStream.h.
#include "ThumbnailStream.h"

#include "Type1Jpeg.h"

#include <QtEndian>
#include <algorithm>

namespace {

constexpr qint32 CatalogHeaderSize = 12;
constexpr qint32 Win7HeaderSize = 24;

// The word at `offset` from as many of its bytes as `bytes` holds; missing bytes count as 0.
quint32 wordAt(QByteArrayView bytes, qsizetype offset)
{
    quint32 value = 0;
    // An offset past the end gives a negative difference, clamped to 0 so nothing is read; with 10
    // bytes, the word at 8 takes two.
    const qsizetype available = std::clamp<qsizetype>(bytes.size() - offset, 0, 4);
    for (qsizetype i = 0; i < available; ++i)
        value |= quint32(quint8(bytes[offset + i])) << (8 * i);
    return value;
}

} // namespace

ThumbnailStreamHeader parseThumbnailStreamHeader(QByteArrayView bytes, ThumbnailStreamLayout layout,
                                                 qint64 streamSize)
{
    ThumbnailStreamHeader header;
    header.word0 = wordAt(bytes, 0);
    header.word1 = wordAt(bytes, 4);
    header.pictureSize = wordAt(bytes, 8);
    qint64 headerSize = CatalogHeaderSize;
    // A first word of 28 is taken if the stream claims at least 28 bytes; 8, which would end
    // inside the three words, falls back to 24.
    if (layout == ThumbnailStreamLayout::Win7)
        headerSize = header.word0 >= 12 && header.word0 <= streamSize ? qint64(header.word0) : Win7HeaderSize;
    // The length was checked against the claimed size, not the bytes at hand: a 28-byte header
    // with 20 bytes read starts the picture at 20, leaving it empty.
    header.pictureStart = qint32(std::min<qint64>(headerSize, bytes.size()));
    return header;
}

StoredPicture sniffStoredPicture(QByteArrayView afterHeader)
{
    if (isType1Thumbnail(afterHeader))
        return StoredPicture::Type1;
    // All eight signature bytes must match, so a PNG cut inside them, like empty input, comes out
    // as Jpeg.
    if (afterHeader.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return StoredPicture::Png;
    return StoredPicture::Jpeg;
}
