// libjpeg behind a small interface. libjpeg ends a fatal error in a callback that must not
// return, so each phase is one small function that sets a jump target, makes its calls and
// returns the message number; the jump skips only libjpeg's own frames and locals without
// destructors, and the callers turn the number into an exception afterwards.
#include "JpegDecode.h"

#include "JpegHeaderScan.h"
#include "JpegTrap.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Called by libjpeg as it reads the input; input_scan_number counts the scans begun so far. The
// way out is the error trap's, with our own number.
void stopPastScanLimit(j_common_ptr common)
{
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > MaxJpegScans) {
        common->err->msg_code = JpegTooManyScans;
        common->err->error_exit(common);
    }
}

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

    jpeg_decompress_struct info{};
    JpegTrap trap{};
};

// 0 on success, else libjpeg's message number. Setting the source fails too, on no bytes.
// Creates the decompressor unless it is in use already (see readJpegHeader).
int readHeader(Decompressor& decompressor, const QByteArray& bytes)
{
    jpeg_decompress_struct& info = decompressor.info;
    if (setjmp(decompressor.trap.jump))
        return decompressor.trap.base.msg_code;
    if (info.mem == nullptr)
        jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    return 0;
}

// 0 on success, else libjpeg's message number. Only valid after a successful readHeader.
int readScanCount(Decompressor& decompressor, bool& multipleScans)
{
    if (setjmp(decompressor.trap.jump))
        return decompressor.trap.base.msg_code;
    multipleScans = jpeg_has_multiple_scans(&decompressor.info);
    return 0;
}

J_COLOR_SPACE outputSpaceFor(J_COLOR_SPACE stored)
{
    switch (stored) {
    case JCS_GRAYSCALE:
        return JCS_GRAYSCALE;
    case JCS_CMYK:
    case JCS_YCCK: // libjpeg turns YCCK into CMYK; we turn that into RGB ourselves
        return JCS_CMYK;
    default: // anything libjpeg cannot turn into RGB fails in jpeg_start_decompress
        return JCS_RGB;
    }
}

// 0 on success, else libjpeg's message number. A progressive or multi-scan picture is read
// in full here.
int startDecompress(Decompressor& decompressor)
{
    jpeg_decompress_struct& info = decompressor.info;
    if (setjmp(decompressor.trap.jump))
        return decompressor.trap.base.msg_code;
    // Full size at the best quality the library offers.
    info.out_color_space = outputSpaceFor(info.jpeg_color_space);
    info.scale_num = 1;
    info.scale_denom = 1;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    info.do_block_smoothing = TRUE;
    info.quantize_colors = FALSE;
    jpeg_start_decompress(&info);
    return 0;
}

// 0 on success, else libjpeg's message number; info.output_scanline tells how many rows
// arrived. The memory source never suspends, so a read that returns no row means the
// library has nothing more to give; finishing then reports what is wrong.
int readRows(Decompressor& decompressor, QImage& image)
{
    jpeg_decompress_struct& info = decompressor.info;
    if (setjmp(decompressor.trap.jump))
        return decompressor.trap.base.msg_code;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) == 0)
            break;
    }
    jpeg_finish_decompress(&info);
    return 0;
}

// Level i of the 236 is grey round(i * 255 / 235), so 0 is black and 235 white. Grey value v
// shows as level round(v * 235 / 255), which is always the nearest level; a value moves by at
// most 1 (128 stays 128).
constexpr int greyLevelOf(int value)
{
    return (value * (GreyLevelCount - 1) + 127) / 255;
}

QList<QRgb> greyPalette()
{
    QList<QRgb> palette;
    for (int level = 0; level < GreyLevelCount; ++level) {
        const int grey = (level * 255 + (GreyLevelCount - 1) / 2) / (GreyLevelCount - 1);
        palette.append(qRgb(grey, grey, grey));
    }
    return palette;
}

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

// libjpeg hands out CMYK (also when stored as YCCK) as the file means it, without inverting.
// Files with an Adobe APP14 marker (Photoshop, ImageMagick; all YCCK files) store inverted
// samples, 255 meaning no ink; plain CMYK stores the amount of ink.
void convertCmykRows(QImage& image, int rowCount, bool adobeInverted)
{
    for (int y = 0; y < rowCount; ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            int cyan = pixel[0], magenta = pixel[1], yellow = pixel[2], black = pixel[3];
            if (!adobeInverted) {
                cyan = 255 - cyan;
                magenta = 255 - magenta;
                yellow = 255 - yellow;
                black = 255 - black;
            }
            const QRgb rgb =
                qRgb((cyan * black + 127) / 255, (magenta * black + 127) / 255, (yellow * black + 127) / 255);
            std::memcpy(pixel, &rgb, sizeof rgb);
        }
    }
}

// Windows 2000 and Me wrote thumbnails with four components named 'R', 'G', 'B' and 'A' and
// no colour transform. Despite the names the samples are a Windows bitmap's: blue, green, red,
// then an unused fourth (always 0), with the rows from the bottom up. Checked by eye on real
// caches (smileys, a red heart, photographs).
bool isWindows2000Layout(const jpeg_decompress_struct& info)
{
    if (info.num_components != 4)
        return false;
    static constexpr int Names[4] = {'R', 'G', 'B', 'A'};
    for (int i = 0; i < 4; ++i) {
        if (info.comp_info[i].component_id != Names[i])
            return false;
    }
    return true;
}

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

int readJpegHeader(const QByteArray& bytes, JpegHeader& header)
{
    if (const std::optional<JpegHeader> plain = scanPlainJpegHeader(bytes)) {
        header = *plain;
        return 0;
    }
    return readJpegHeaderWithLibjpeg(bytes, header);
}

int readJpegHeaderWithLibjpeg(const QByteArray& bytes, JpegHeader& header)
{
    header = JpegHeader();
    // Making a decompressor costs about as much as reading a thumbnail's header, and a cache
    // holds thousands, so the header reads of a thread share one. After a clean read,
    // jpeg_abort_decompress returns it to its starting state, which libjpeg provides for reuse;
    // what it keeps (the last picture's tables) only decoding would use, and decoding always
    // starts from a new decompressor. After a failure it is made anew, so no error's state
    // can reach the next picture.
    thread_local Decompressor decompressor;
    bool multipleScans = false;
    int code = readHeader(decompressor, bytes);
    if (code == 0)
        code = readScanCount(decompressor, multipleScans);
    if (code != 0) {
        decompressor.reset();
        return code;
    }
    header.width = static_cast<int>(decompressor.info.image_width);
    header.height = static_cast<int>(decompressor.info.image_height);
    header.grayscale = decompressor.info.jpeg_color_space == JCS_GRAYSCALE;
    header.multipleScans = multipleScans;
    jpeg_abort_decompress(&decompressor.info);
    return 0;
}

int decodeJpeg(const QByteArray& bytes, QImage& bitmap)
{
    bitmap = QImage();
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    if (const int code = readHeader(decompressor, bytes))
        return code;
    // libjpeg allows 65500 x 65500; a thumbnail claiming gigapixels is damaged, and decoding
    // it would allocate gigabytes before finding out.
    if (quint64(info.image_width) * info.image_height > MaxPicturePixels)
        return JERR_IMAGE_TOO_BIG;
    // A progressive picture is read in full while the decode starts; the monitor stops it once
    // it has begun more scans than a picture needs.
    jpeg_progress_mgr progress{};
    progress.progress_monitor = stopPastScanLimit;
    info.progress = &progress;
    if (const int code = startDecompress(decompressor))
        return code;

    Q_ASSERT(info.output_components == (info.out_color_space == JCS_GRAYSCALE ? 1
                                        : info.out_color_space == JCS_CMYK    ? 4
                                                                              : 3));
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 bitmapFormatFor(info.out_color_space));
    if (image.isNull())
        return JERR_OUT_OF_MEMORY;
    // Read before the rows: finishing the decode frees the component table this looks at.
    const bool windows2000 = info.out_color_space == JCS_CMYK && isWindows2000Layout(info);
    const int code = readRows(decompressor, image);

    const int rowsDecoded = static_cast<int>(info.output_scanline);
    if (info.out_color_space == JCS_GRAYSCALE) {
        image.setColorTable(greyPalette());
        for (int y = 0; y < rowsDecoded; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x)
                row[x] = uchar(greyLevelOf(row[x]));
        }
    } else if (windows2000) {
        convertBottomUpBgrRows(image, rowsDecoded);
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

namespace {

void countWarning(j_common_ptr common, int level)
{
    if (level < 0)
        ++common->err->num_warnings;
}

} // namespace

bool decodesCleanly(const QByteArray& bytes)
{
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    decompressor.trap.base.emit_message = countWarning;
    if (readHeader(decompressor, bytes) != 0 ||
        quint64(info.image_width) * info.image_height > MaxPicturePixels)
        return false;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = stopPastScanLimit;
    info.progress = &progress;
    if (startDecompress(decompressor) != 0)
        return false;
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 bitmapFormatFor(info.out_color_space));
    if (image.isNull() || readRows(decompressor, image) != 0)
        return false;
    return info.output_scanline == info.output_height && decompressor.trap.base.num_warnings == 0;
}
