// Thumbnails of Windows 2000 and Me: after the usual 12-byte stream header, 16 more bytes
// (u32 1, u32 JPEG length, u32 width, u32 height), then a JPEG that carries no quantisation or
// Huffman tables, with four components named 'R', 'G', 'B' and 'A'.
#pragma once

#include <QByteArray>

constexpr int Type1HeaderSize = 16;

// Whether the bytes after the 12-byte stream header are laid out as above.
bool isType1Thumbnail(QByteArrayView afterStreamHeader);

// A decodable JPEG made from such bytes: the tables these thumbnails were written with (the
// standard ones at quality 75) put in after the start-of-image marker; the rest unchanged.
// Empty when the bytes hold no JPEG.
QByteArray rebuildType1Jpeg(const QByteArray& afterStreamHeader);
