// Decoding into a QImage, through the decompressor phases of JpegRead.cpp.
#include "JpegDecode.h"

#include "JpegDecompressor.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

namespace {

// Entry i must be the grey that greyLevelOf maps to i, because decodeJpeg stores levels as the
// pixel indexes. Level 118 gives (118 * 255 + 117) / 235 = 128.
QList<QRgb> greyPalette()
{
    QList<QRgb> palette;
    for (int level = 0; level < GreyLevelCount; ++level) {
        const int grey = greyOfLevel(level);
        palette.append(qRgb(grey, grey, grey));
    }
    return palette;
}

// The pixel size must match the samples libjpeg writes, 1, 4 or 3 bytes, since rows are decoded
// straight into the scan lines.
QImage::Format bitmapFormatFor(J_COLOR_SPACE output)
{
    switch (output) {
    case JCS_GRAYSCALE:
        return QImage::Format_Indexed8;
    case JCS_CMYK:
        return QImage::Format_RGB32; // the four samples of a pixel land in its 32 bits
    default:
        return QImage::Format_RGB888;
    }
}

// Works in place: the result goes through `samples`, so a pixel's four bytes are overwritten only
// after all are read. With inverted samples 255, 0, 0, 255 the pixel becomes pure red.
void convertCmykRows(QImage& image, int rowCount, bool adobeInverted)
{
    for (int y = 0; y < rowCount; ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            int samples[3];
            cmykToRgb(pixel, adobeInverted, samples);
            const QRgb rgb = qRgb(samples[0], samples[1], samples[2]);
            std::memcpy(pixel, &rgb, sizeof rgb);
        }
    }
}

// Bytes 10, 20, 30, 0 become red 30, green 20, blue 10; the fourth is dropped and qRgb makes the
// pixel opaque. The row order stays as stored, and decodeJpeg flips it afterwards.
void convertBottomUpBgrRows(QImage& image, int rowCount)
{
    for (int y = 0; y < rowCount; ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            const QRgb rgb = qRgb(pixel[2], pixel[1], pixel[0]);
            std::memcpy(pixel, &rgb, sizeof rgb);
        }
    }
}

// Rows the decoder never reached show mid-grey, as libjpeg shows data missing from the file.
void fillMissingRows(QImage& image, int firstMissingRow)
{
    for (int y = firstMissingRow; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        switch (image.format()) {
        case QImage::Format_Indexed8:
            // Indexed rows hold levels, not greys: 128 is stored as level 118, which the palette
            // shows as 128 again.
            std::memset(row, greyLevelOf(128), size_t(image.width()));
            break;
        case QImage::Format_RGB32:
            std::fill_n(reinterpret_cast<QRgb*>(row), image.width(), qRgb(128, 128, 128));
            break;
        default:
            std::memset(row, 128, size_t(image.width()) * 3);
            break;
        }
    }
}

} // namespace

int decodeJpeg(const QByteArray& bytes, QImage& bitmap)
{
    // Cleared first, so the early returns below leave the caller a null image.
    bitmap = QImage();
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    if (const int code = beginWholeDecode(decompressor, bytes))
        return code;

    Q_ASSERT(info.output_components == (info.out_color_space == JCS_GRAYSCALE ? 1
                                        : info.out_color_space == JCS_CMYK    ? 4
                                                                              : 3));
    // QImage does not initialise its pixels, so each row has to be either decoded or filled before
    // the image is handed out.
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 bitmapFormatFor(info.out_color_space));
    if (image.isNull())
        return JERR_OUT_OF_MEMORY;
    // Read before the rows: finishing the decode frees the component table this looks at.
    const bool windows2000 = info.out_color_space == JCS_CMYK && isWindows2000Layout(info);
    const auto intoImage = [](void* context, int row) {
        return static_cast<QImage*>(context)->scanLine(row);
    };
    // A failure here does not return at once: the rows that arrived are still converted, the rest
    // filled, and the code is passed on at the end.
    const int code = readRows(decompressor, intoImage, &image);

    const int rowsDecoded = static_cast<int>(info.output_scanline);
    if (info.out_color_space == JCS_GRAYSCALE) {
        image.setColorTable(greyPalette());
        for (int y = 0; y < rowsDecoded; ++y) {
            uchar* row = image.scanLine(y);
            // Replaces each grey by its level, so 255 becomes 235, the last palette entry;
            // unconverted, values above 235 would index past the table.
            for (int x = 0; x < image.width(); ++x)
                row[x] = uchar(greyLevelOf(row[x]));
        }
    } else if (windows2000) {
        convertBottomUpBgrRows(image, rowsDecoded);
        // Filled before the flip, while the missing rows are still the last ones stored. With 60
        // of 100 rows decoded, rows 60 to 99 turn grey and end up as the top 40 of the picture.
        fillMissingRows(image, rowsDecoded);
        bitmap = image.mirrored(false, true);
        return code;
    } else if (info.out_color_space == JCS_CMYK) {
        convertCmykRows(image, rowsDecoded, info.saw_Adobe_marker);
    }
    fillMissingRows(image, rowsDecoded);
    bitmap = image;
    return code;
}
