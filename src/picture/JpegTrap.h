// How our libjpeg calls get out of a fatal error: libjpeg ends one in a callback that must not
// return, so it jumps back to the setjmp of the one small function that made the call, which
// returns the message number. Warnings and trace messages are dropped: a damaged thumbnail shows
// what could be decoded, and nothing is printed to stderr. Internal to the JPEG code.
#pragma once

#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers

#include <jpeglib.h>

struct JpegTrap
{
    jpeg_error_mgr base; // first member: libjpeg only knows this part
    std::jmp_buf jump;
};

[[noreturn]] inline void leaveOnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegTrap*>(info->err)->jump, 1);
}

inline void ignoreJpegMessage(j_common_ptr, int)
{
}

inline void ignoreJpegOutput(j_common_ptr)
{
}

// Sets `trap` up as the error manager of a compressor or decompressor to be created.
inline jpeg_error_mgr* armJpegTrap(JpegTrap& trap)
{
    jpeg_std_error(&trap.base);
    trap.base.error_exit = leaveOnJpegError;
    trap.base.emit_message = ignoreJpegMessage;
    trap.base.output_message = ignoreJpegOutput;
    return &trap.base;
}
