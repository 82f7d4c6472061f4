// libjpeg behind a small interface. libjpeg ends a fatal error in a callback that must not
// return, so each phase is one small function that sets a jump target, makes its calls and
// returns the message number; the jump skips only libjpeg's own frames and locals without
// destructors, and the callers turn the number into an exception afterwards.
#include "JpegRead.h"

#include "JpegDecompressor.h"
#include "JpegHeaderScan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <jerror.h>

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

void countWarning(j_common_ptr common, int level)
{
    if (level < 0)
        ++common->err->num_warnings;
}

} // namespace

void Decompressor::limitScans()
{
    m_progress.progress_monitor = stopPastScanLimit;
    info.progress = &m_progress;
}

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

int startDecompress(Decompressor& decompressor)
{
    jpeg_decompress_struct& info = decompressor.info;
    if (setjmp(decompressor.trap.jump))
        return decompressor.trap.base.msg_code;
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

int readRows(Decompressor& decompressor, JpegRowTarget rowTarget, void* context)
{
    jpeg_decompress_struct& info = decompressor.info;
    if (setjmp(decompressor.trap.jump))
        return decompressor.trap.base.msg_code;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rowTarget(context, static_cast<int>(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) == 0)
            break;
    }
    jpeg_finish_decompress(&info);
    return 0;
}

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

bool decodesCleanly(const QByteArray& bytes)
{
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    decompressor.trap.base.emit_message = countWarning;
    if (readHeader(decompressor, bytes) != 0 ||
        quint64(info.image_width) * info.image_height > MaxPicturePixels)
        return false;
    decompressor.limitScans();
    if (startDecompress(decompressor) != 0)
        return false;
    // Every row lands in one scratch row: only whether they all decode matters.
    std::vector<unsigned char> scratch(size_t(info.output_width) * size_t(info.output_components));
    const auto intoScratch = [](void* context, int) {
        return static_cast<std::vector<unsigned char>*>(context)->data();
    };
    if (readRows(decompressor, intoScratch, &scratch) != 0)
        return false;
    return info.output_scanline == info.output_height && decompressor.trap.base.num_warnings == 0;
}

int beginWholeDecode(Decompressor& decompressor, const QByteArray& bytes)
{
    if (const int code = readHeader(decompressor, bytes))
        return code;
    // libjpeg allows 65500 x 65500; a thumbnail claiming gigapixels is damaged, and decoding
    // it would allocate gigabytes before finding out.
    const jpeg_decompress_struct& info = decompressor.info;
    if (quint64(info.image_width) * info.image_height > MaxPicturePixels)
        return JERR_IMAGE_TOO_BIG;
    // A progressive picture is read in full while the decode starts; the monitor stops it once
    // it has begun more scans than a picture needs.
    decompressor.limitScans();
    return startDecompress(decompressor);
}

int decodeJpegToRgb(const QByteArray& bytes, RgbPicture& picture)
{
    picture = RgbPicture();
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    if (const int code = beginWholeDecode(decompressor, bytes))
        return code;

    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;
    Q_ASSERT(components == (info.out_color_space == JCS_GRAYSCALE ? 1
                            : info.out_color_space == JCS_CMYK    ? 4
                                                                  : 3));
    const size_t rowSize = size_t(width) * size_t(components);
    // Read before the rows: finishing the decode frees the component table this looks at.
    const bool windows2000 = info.out_color_space == JCS_CMYK && isWindows2000Layout(info);
    const bool adobeInverted = info.saw_Adobe_marker;
    const J_COLOR_SPACE space = info.out_color_space;

    struct Rows
    {
        std::vector<unsigned char> samples;
        size_t rowSize;
    } rows{std::vector<unsigned char>(rowSize * size_t(height)), rowSize};
    const auto intoRows = [](void* context, int row) {
        Rows& target = *static_cast<Rows*>(context);
        return target.samples.data() + size_t(row) * target.rowSize;
    };
    const int code = readRows(decompressor, intoRows, &rows);
    const int rowsDecoded = static_cast<int>(info.output_scanline);

    picture.width = width;
    picture.height = height;
    // Rows the decoder never reached show mid-grey, as libjpeg shows data missing from the file;
    // a Windows 2000 picture misses its top rows, stored last.
    picture.pixels = QByteArray(qsizetype(width) * height * 3, char(128));
    for (int y = 0; y < rowsDecoded; ++y) {
        const unsigned char* source = rows.samples.data() + size_t(y) * rowSize;
        // A Windows 2000 picture's rows are stored from the bottom up.
        const int shownRow = windows2000 ? height - 1 - y : y;
        auto* target = reinterpret_cast<unsigned char*>(picture.pixels.data()) + size_t(shownRow) * width * 3;
        for (int x = 0; x < width; ++x, target += 3) {
            if (space == JCS_GRAYSCALE) {
                const auto grey = static_cast<unsigned char>(greyOfLevel(greyLevelOf(source[x])));
                std::fill_n(target, 3, grey);
            } else if (windows2000) {
                const unsigned char* pixel = source + size_t(x) * 4;
                target[0] = pixel[2];
                target[1] = pixel[1];
                target[2] = pixel[0];
            } else if (space == JCS_CMYK) {
                int rgb[3];
                cmykToRgb(source + size_t(x) * 4, adobeInverted, rgb);
                std::copy_n(rgb, 3, target);
            } else {
                std::copy_n(source + size_t(x) * 3, 3, target);
            }
        }
    }
    return code;
}
