// Reading JPEG pictures with libjpeg without a bitmap class: the header, whether a picture decodes
// whole, and its pixels as plain RGB rows. A fatal error of the library comes back as its message
// number; nothing here throws.
#pragma once

#include <QByteArray>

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

// Whether `bytes` decode whole with nothing amiss: no error, and none of the warnings libjpeg
// decodes past (corrupt data, a scan ending early, stray bytes before a marker). Tells a whole
// picture from one whose middle was overwritten, which decodeJpeg shows as far as it can.
bool decodesCleanly(const QByteArray& bytes);

// A decoded picture as 8-bit RGB, three bytes a pixel, rows from the top without padding.
struct RgbPicture
{
    int width = 0;
    int height = 0;
    QByteArray pixels;

    bool isNull() const { return pixels.isEmpty(); }
};

// The pixels decodeJpeg shows for `bytes` (JpegDecode.h), as RGB: the same colours for grey,
// CMYK and Windows 2000 pictures, rows not reached in mid-grey. 0 on success, else libjpeg's
// message number or JpegTooManyScans; `picture` is null when the failure came before any row.
int decodeJpegToRgb(const QByteArray& bytes, RgbPicture& picture);

// Grey pictures become 8-bit bitmaps with this many evenly spaced grey levels, black to white.
constexpr int GreyLevelCount = 236;
// Above this many pixels a picture is refused rather than allocated. A thumbs.db holds
// thumbnails of at most 256 x 256 (so does every cache we test against, some 15,000 pictures),
// and the largest Windows ever caches (thumbcache_2560) are 6.5 megapixels; 16 megapixels leaves
// room for those while bounding a decode at 64 MB. A file of a few hundred bytes can declare
// 65500 x 65500, which libjpeg would otherwise allocate before finding the data missing.
constexpr quint64 MaxPicturePixels = 4096ull * 4096;

// A progressive picture is decoded scan by scan over its whole coefficient buffer, so a scan
// that holds no data costs as much as one that does: 10,000 of them take minutes. libjpeg's own
// progressive script writes 10 scans and libjpeg-turbo's fuzz targets stop at 100; every real
// thumbnail we have has 1.
constexpr int MaxJpegScans = 100;
// decodeJpeg's result for a picture with more scans than that; not a libjpeg message number.
constexpr int JpegTooManyScans = 10000;
