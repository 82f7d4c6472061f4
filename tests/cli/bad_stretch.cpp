// Preloaded into vistrel-cli by the tests: makes every pread that touches one stretch of bytes
// fail as a failing disk's reads do (EIO), so that a cache can be unreadable part way through.
// The stretch is VISTREL_BAD_FROM to VISTREL_BAD_TO (bytes, the end not included); other reads,
// and read() itself, are left alone.
#include <cerrno>
#include <cstdlib>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool touchesBadStretch(off_t offset, size_t count)
{
    const char* const from = std::getenv("VISTREL_BAD_FROM");
    const char* const to = std::getenv("VISTREL_BAD_TO");
    if (from == nullptr || to == nullptr)
        return false;
    return offset < std::atoll(to) && offset + off_t(count) > std::atoll(from);
}

} // namespace

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    if (touchesBadStretch(offset, count)) {
        errno = EIO;
        return -1;
    }
    return ssize_t(syscall(SYS_pread64, descriptor, buffer, count, offset));
}

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset)
{
    return pread(descriptor, buffer, count, offset);
}
