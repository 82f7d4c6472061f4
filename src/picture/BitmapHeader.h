// Reading Windows bitmap files (.bmp) as the central Explorer caches store small thumbnails:
// 24 or 32 bits per pixel, uncompressed or with bit fields, bottom-up or top-down. Everything
// else (palettes, 16 bits, RLE, embedded JPEG/PNG, OS/2 headers) is refused.
//
// Alpha: the 32-bit thumbnails Windows writes carry straight (not premultiplied) alpha. In the
// shared real caches 45,081 partly transparent pixels have a colour byte above their alpha,
// which premultiplied data cannot hold, and blending them as straight alpha gives the clean
// anti-aliased edges Explorer shows. A 32-bit bitmap whose alpha bytes are all 0 is opaque:
// many writers leave the fourth byte 0, and an entirely transparent thumbnail means nothing.
#pragma once

#include <QByteArrayView>
#include <optional>

struct BitmapHeader
{
    int width = 0;
    int height = 0; // rows, whichever way they are stored
    bool topDown = false;
    int bitsPerPixel = 0;    // 24 or 32
    quint32 compression = 0; // 0 uncompressed, 3 bit fields
};

// Where each channel sits in a 32-bit pixel, as a shift; no alpha shift for a picture without.
struct ChannelShifts
{
    int red = 16;
    int green = 8;
    int blue = 0;
    std::optional<int> alpha = 24;
};

// The header with where the pixels are and how a 32-bit pixel holds its channels.
struct BitmapLayout
{
    BitmapHeader header;
    qsizetype headersEnd = 0;  // the first byte after the headers and masks
    qsizetype pixelOffset = 0; // as stored
    ChannelShifts shifts;
};

// Whether the bytes start like a bitmap file ("BM").
bool looksLikeBitmap(QByteArrayView bytes);

// Reads and checks the file and info headers and the bit masks. Raises EPictureError for a
// header cut short or a kind of bitmap this reader does not take. The pixel data is not looked
// at: a bitmap too large to decode, or whose pixels are missing, still gives its size.
BitmapHeader readBitmapHeader(QByteArrayView bytes);
// The same, with the layout of the pixels.
BitmapLayout readBitmapLayout(QByteArrayView bytes);
