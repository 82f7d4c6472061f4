// Large pages for the heap of glibc on Linux (transparent huge pages on request).
#include "MemoryPages.h"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library

#if defined(__linux__) && defined(__GLIBC__)
#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

void preferLargeMemoryPages()
{
    constexpr std::size_t LargePage = std::size_t(2) << 20;
    // The heap is grown once, well ahead, and kept: the main thread's allocations of every size
    // come from this one stretch, which is then marked as wanting large pages. Untouched, the
    // stretch costs address space only; what is touched is what any heap would hold. Other
    // threads keep arenas of their own: the readers of a large cache make and let go of entries
    // by the thousand, and with one arena for all they spent more time waiting for its lock than
    // reading.
    constexpr int Ahead = 96 << 20;
    constexpr int LargestFromHeap = 32 << 20; // the most glibc allows
    mallopt(M_MMAP_THRESHOLD, LargestFromHeap);
    mallopt(M_TRIM_THRESHOLD, 2 * Ahead);
    mallopt(M_TOP_PAD, Ahead);
    // More than the heap holds yet, so that it grows now, by the padding. glibc writes a
    // header before each block and one after it, where the rest of the heap starts.
    constexpr std::uintptr_t ChunkHeader = 2 * sizeof(std::size_t);
    void* const first = std::malloc(LargePage);
    if (first == nullptr)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    std::free(first);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // A block from elsewhere (another allocator took over malloc, say) leaves the heap alone.
    if (start >= end || end - start > std::uintptr_t(2) * Ahead)
        return;
    // Large pages start past the header written after the first block: a 2 MB stretch with a
    // page already in place is made of small pages for good.
    const std::uintptr_t alignedStart = (start + LargePage + ChunkHeader + LargePage - 1) & ~(LargePage - 1);
    const std::uintptr_t alignedEnd = end & ~(LargePage - 1);
    if (alignedEnd <= alignedStart)
        return;
    madvise(reinterpret_cast<void*>(alignedStart), alignedEnd - alignedStart, MADV_HUGEPAGE);
    // Below the first large page the heap has small pages only: 2 to 4 MB of them, each a page
    // fault when first touched, a tenth of a listing's time. That stretch is taken once, whole,
    // and never touched, so that what the program allocates from here on starts at the large
    // page.
    void* const below = std::malloc(alignedStart - start - ChunkHeader);
    if (reinterpret_cast<std::uintptr_t>(below) != start) // placed elsewhere: no use
        std::free(below);
}

#else

void preferLargeMemoryPages()
{
}

#endif
