// The calls into libjpeg: reading a header and decoding a whole picture. A fatal error of the
// library comes back as its message number; nothing here throws.
#pragma once

#include <QByteArray>
#include <QImage>

struct JpegHeader
{
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool multipleScans = false;

    bool operator==(const JpegHeader&) const = default;
};

// 0 on success, else libjpeg's message number (42 for no bytes, 53 for bytes that do not
// start with a JPEG start-of-image marker).
// Plainly well-formed headers are read without libjpeg, with the same result.
int readJpegHeader(const QByteArray& bytes, JpegHeader& header);
// The same, always through libjpeg.
int readJpegHeaderWithLibjpeg(const QByteArray& bytes, JpegHeader& header);

// 0 on success, else libjpeg's message number. `bitmap` is null when the failure came before
// any row could be decoded, else it has the full size with the rows not reached in mid-grey.
int decodeJpeg(const QByteArray& bytes, QImage& bitmap);

// Grey pictures become 8-bit bitmaps with this many evenly spaced grey levels, black to white.
constexpr int GreyLevelCount = 236;
// Above this many pixels a picture is refused rather than allocated.
constexpr quint64 MaxJpegPixels = 64ull * 1024 * 1024;
