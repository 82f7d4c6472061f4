// Decoding the Windows bitmap files of BitmapHeader.h into a QImage.
#pragma once

#include "BitmapHeader.h"

#include <QByteArrayView>
#include <QImage>

// The whole picture: Format_ARGB32 (straight alpha) when it carries alpha, else Format_RGB32.
// Raises EPictureError as readBitmapHeader does, for more than MaxPicturePixels pixels, and for
// pixel data that lies inside the headers or runs past the end of the bytes.
QImage decodeBitmap(QByteArrayView bytes);
