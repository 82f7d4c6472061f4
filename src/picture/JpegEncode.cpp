// JPEG writing with libjpeg; see JpegEncode.h. Fatal errors jump back into the one function
// that makes the library's calls, as in reading.
#include "JpegEncode.h"

#include "Jpeg.h"
#include "JpegTrap.h"

#include <cstdlib>

namespace {

// Owns one compressor and the memory libjpeg writes into; both are released on every path.
// The zeroed struct makes the destroy safe even when creating it failed.
struct Compressor
{
    Compressor() { info.err = armJpegTrap(trap); }
    ~Compressor()
    {
        jpeg_destroy_compress(&info);
        std::free(output);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct info{};
    JpegTrap trap{};
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
};

// 0 on success, else libjpeg's message number. `rgb` is in Format_RGB888.
int compress(Compressor& compressor, const QImage& rgb, int quality)
{
    jpeg_compress_struct& info = compressor.info;
    if (setjmp(compressor.trap.jump))
        return compressor.trap.base.msg_code;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &compressor.output, &compressor.outputSize);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Thumbnails are small: full colour resolution costs little and keeps edges clean.
    for (int component = 0; component < info.num_components; ++component) {
        info.comp_info[component].h_samp_factor = 1;
        info.comp_info[component].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes rows as writable pointers but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return 0;
}

} // namespace

QByteArray encodeJpeg(const QImage& picture, int quality)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    Compressor compressor;
    if (const int code = compress(compressor, rgb, quality))
        throw EJPEG(code);
    return QByteArray(reinterpret_cast<const char*>(compressor.output), qsizetype(compressor.outputSize));
}
