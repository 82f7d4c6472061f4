// Decoding a whole JPEG picture into a QImage with libjpeg. The reading that needs no bitmap
// class (headers, clean decodes, RGB rows) is in JpegRead.h.
#pragma once

#include "JpegRead.h"

#include <QByteArray>
#include <QImage>

// 0 on success, else libjpeg's message number or JpegTooManyScans. `bitmap` is null when the
// failure came before any row could be decoded, else it has the full size with the rows not
// reached in mid-grey.
int decodeJpeg(const QByteArray& bytes, QImage& bitmap);
