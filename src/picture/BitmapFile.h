// Windows bitmap files (.bmp) made from a decoded picture.
#pragma once

#include <QByteArray>
#include <QImage>

// A whole .bmp file of `picture` in its own depth: 8 bits with its palette (236 greys for a grey
// JPEG), 24 bits for colour, 32 bits for CMYK and for pictures with alpha. Raises EPictureError
// for a picture too large for the format.
QByteArray bitmapBytes(const QImage& picture);
