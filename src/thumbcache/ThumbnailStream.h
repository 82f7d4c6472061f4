// The header of a thumbnail stream and the picture after it.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Streams named by the Catalog start with a 12-byte header; Windows 7's <size>_<id> streams
// with one of 24 bytes (28 in some), whose first word gives its length.
enum class ThumbnailStreamLayout { Catalog, Win7 };

struct ThumbnailStreamHeader
{
    // The three words every layout starts with; a stream cut inside them leaves the missing
    // bytes 0.
    quint32 word0 = 0;       // the header's length in Windows 7 streams; 12 or 1 in others
    quint32 word1 = 0;       // unknown
    quint32 pictureSize = 0; // the picture's length as the writer recorded it; not relied on
    qint32 pictureStart = 0; // where the picture begins: past the header, or at the end of a stream cut short
};

// Reads the header of `bytes`, all of a stream that could be read (which may end inside its
// header); `streamSize` is the size the stream claims (a Windows 7 header's length must fit it).
ThumbnailStreamHeader parseThumbnailStreamHeader(QByteArrayView bytes, ThumbnailStreamLayout layout,
                                                 qint64 streamSize);

enum class StoredPicture { Jpeg, Type1, Png };
// What the bytes after the header hold: a Windows 2000 picture (see Type1Jpeg.h), a PNG, or
// (anything else) a JPEG, which decoding then confirms or not.
StoredPicture sniffStoredPicture(QByteArrayView afterHeader);
