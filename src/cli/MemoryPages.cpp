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
    // The heap is grown once, well ahead, and kept: allocations of every size and from every
    // thread come from this one stretch, which is then marked as wanting large pages. Untouched,
    // the stretch costs address space only; what is touched is what any heap would hold.
    constexpr int Ahead = 96 << 20;
    constexpr int LargestFromHeap = 32 << 20; // the most glibc allows
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, LargestFromHeap);
    mallopt(M_TRIM_THRESHOLD, 2 * Ahead);
    mallopt(M_TOP_PAD, Ahead);
    // More than the heap holds yet, so that it grows now, by the padding.
    void* const first = std::malloc(LargePage);
    if (first == nullptr)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    std::free(first);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // A block from elsewhere (another allocator took over malloc, say) leaves the heap alone.
    if (start >= end || end - start > std::uintptr_t(2) * Ahead)
        return;
    const std::uintptr_t alignedStart = (start + LargePage - 1) & ~(LargePage - 1);
    const std::uintptr_t alignedEnd = end & ~(LargePage - 1);
    if (alignedEnd > alignedStart)
        madvise(reinterpret_cast<void*>(alignedStart), alignedEnd - alignedStart, MADV_HUGEPAGE);
}

#else

void preferLargeMemoryPages()
{
}

#endif
