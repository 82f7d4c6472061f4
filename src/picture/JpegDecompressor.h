// The libjpeg decompressor as the JPEG readers share it: one owner for the library's state, the
// phases that may fail each behind their own jump target (see JpegTrap.h), and the pixel rules
// every decode follows. Internal to the JPEG code.
#pragma once

#include "JpegRead.h"
#include "JpegTrap.h"

#include <QtGlobal>

// Owns one decompressor and destroys it on every path. The zeroed struct makes the destroy
// safe even when creating it failed.
class Decompressor
{
public:
    Decompressor() { info.err = armJpegTrap(trap); }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Back to the state of a new object, as after construction.
    void reset()
    {
        jpeg_destroy_decompress(&info);
        info = jpeg_decompress_struct{};
        info.err = &trap.base;
    }

    // Stops a decode that begins more than MaxJpegScans scans, with JpegTooManyScans. A
    // progressive picture is read in full while the decode starts.
    void limitScans();

    jpeg_decompress_struct info{};
    JpegTrap trap{};

private:
    jpeg_progress_mgr m_progress{};
};

// 0 on success, else libjpeg's message number. Setting the source fails too, on no bytes.
// Creates the decompressor unless it is in use already (see readJpegHeaderWithLibjpeg).
int readHeader(Decompressor& decompressor, const QByteArray& bytes);

// 0 on success, else libjpeg's message number: starts a full-size decode at the best quality the
// library offers, into grey, CMYK (also for YCCK) or RGB as the picture is stored.
int startDecompress(Decompressor& decompressor);

// readHeader, then startDecompress, for a whole decode: refuses more than MaxPicturePixels pixels
// (JERR_IMAGE_TOO_BIG) and limits the scans. 0 when the decode has started.
int beginWholeDecode(Decompressor& decompressor, const QByteArray& bytes);

// Where row `row` of the output goes; `context` is the caller's.
using JpegRowTarget = unsigned char* (*)(void* context, int row);

// 0 on success, else libjpeg's message number; info.output_scanline tells how many rows
// arrived. The memory source never suspends, so a read that returns no row means the
// library has nothing more to give; finishing then reports what is wrong.
int readRows(Decompressor& decompressor, JpegRowTarget rowTarget, void* context);

// Windows 2000 and Me wrote thumbnails with four components named 'R', 'G', 'B' and 'A' and
// no colour transform. Despite the names the samples are a Windows bitmap's: blue, green, red,
// then an unused fourth (always 0), with the rows from the bottom up. Checked by eye on real
// caches (smileys, a red heart, photographs). Valid until the decode finishes.
bool isWindows2000Layout(const jpeg_decompress_struct& info);

// Level i of the grey levels is grey round(i * 255 / 235), so 0 is black and 235 white. Grey
// value v shows as level round(v * 235 / 255), which is always the nearest level; a value moves
// by at most 1 (128 stays 128).
constexpr int greyLevelOf(int value)
{
    return (value * (GreyLevelCount - 1) + 127) / 255;
}

constexpr int greyOfLevel(int level)
{
    return (level * 255 + (GreyLevelCount - 1) / 2) / (GreyLevelCount - 1);
}

// libjpeg hands out CMYK (also when stored as YCCK) as the file means it, without inverting.
// Files with an Adobe APP14 marker (Photoshop, ImageMagick; all YCCK files) store inverted
// samples, 255 meaning no ink; plain CMYK stores the amount of ink. Writes red, green, blue.
inline void cmykToRgb(const unsigned char* cmyk, bool adobeInverted, int rgb[3])
{
    int cyan = cmyk[0], magenta = cmyk[1], yellow = cmyk[2], black = cmyk[3];
    if (!adobeInverted) {
        cyan = 255 - cyan;
        magenta = 255 - magenta;
        yellow = 255 - yellow;
        black = 255 - black;
    }
    rgb[0] = (cyan * black + 127) / 255;
    rgb[1] = (magenta * black + 127) / 255;
    rgb[2] = (yellow * black + 127) / 255;
}
