// Writing a picture as a baseline JPEG with libjpeg, for thumbnails whose stored bytes other
// programs cannot show as they are.
#pragma once

#include <QByteArray>
#include <QImage>

// A three-component (YCbCr) JPEG of `picture` at `quality` (1 to 100), without chroma
// subsampling. Raises EJPEG with libjpeg's message number when the library fails.
QByteArray encodeJpeg(const QImage& picture, int quality);
