// PNG pictures without a bitmap class: the header facts, whether a picture decodes whole, and
// writing decoded RGB pixels as PNG. The chunks are read as libpng reads them; zlib inflates and
// deflates the pixel data.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct RgbPicture;

struct PngHeader
{
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colourType = 0; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGB and alpha
    bool interlaced = false;
    // 8-bit grey without a transparent grey (tRNS): shown as plain grey levels.
    bool grayscale = false;
};

// Whether the bytes start with the PNG signature.
bool looksLikePng(QByteArrayView bytes);

// Reads the signature, the IHDR chunk and the chunks up to the first IDAT, as libpng does before
// it decodes: a bad CRC of a critical chunk, a chunk type that is not four letters, a field
// outside the format, a width or height past libpng's limit of 1,000,000, a palette picture
// without PLTE or with a PLTE libpng refuses, a second PLTE, or bytes that end before IDAT raise
// EPictureError.
PngHeader readPngHeader(QByteArrayView bytes);

// Whether the picture decodes whole with nothing amiss: a header as above and at most
// MaxPicturePixels pixels, every chunk whole with its CRC, the IDAT chunks together, their data
// inflating to exactly the rows the header declares (each row with a known filter), and an IEND.
bool pngDecodesCleanly(QByteArrayView bytes);

// `picture` as an 8-bit RGB PNG, each row with the filter that suits it best.
QByteArray encodePng(const RgbPicture& picture);
