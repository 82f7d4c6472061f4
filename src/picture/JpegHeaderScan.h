// A quick read of a JPEG header for the common case: a cache holds thousands of thumbnails,
// and setting libjpeg up for each header costs more than the rest of reading the entry.
#pragma once

#include "JpegRead.h"

#include <QByteArrayView>
#include <optional>

// The header of a plainly well-formed JPEG: SOI, then only APPn, COM, DQT, DHT, DRI and one
// baseline, extended or progressive frame, each segment whole and as libjpeg requires it, up
// to the first scan. For those, the fields are exactly what libjpeg's header read gives.
// Anything else (other markers, fill bytes, garbage, a segment libjpeg would refuse or only
// warn about) gives nothing, and the caller asks libjpeg, which then decides and names the
// error.
std::optional<JpegHeader> scanPlainJpegHeader(QByteArrayView bytes);
