// Packing pictures into shared blocks.
#include "PictureBlocks.h"

#include <QtGlobal>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

constexpr quintptr LargePage = quintptr(2) * 1024 * 1024;

#ifdef Q_OS_LINUX
// Asks the kernel to back the block with 2 MB pages where it can: one page fault per 2 MB
// instead of one per 4 kB, which was a fifth of reading a large cache. A refusal changes
// nothing but the speed.
void preferLargePages(char* alignedStart, qsizetype sizeInBytes)
{
    madvise(alignedStart, size_t(sizeInBytes), MADV_HUGEPAGE);
}
#else
void preferLargePages(char*, qsizetype)
{
}
#endif

} // namespace

char* PictureBlocks::reserve(qsizetype sizeInBytes)
{
    Q_ASSERT(sizeInBytes >= 0);
    m_reserved = sizeInBytes;
    if (sizeInBytes > LargestShared) {
        m_own = QByteArray(sizeInBytes, Qt::Uninitialized);
        return m_own.data();
    }
    // Each picture is followed by a '\0', as QByteArray keeps after the bytes it owns.
    if (m_blockStart == nullptr || BlockSize - m_used < sizeInBytes + 1)
        startBlock();
    return m_blockStart + m_used;
}

QByteArray PictureBlocks::take(qsizetype offset, qsizetype sizeInBytes)
{
    Q_ASSERT(offset >= 0 && sizeInBytes >= 0 && offset + sizeInBytes <= m_reserved);
    if (m_reserved > LargestShared) {
        m_own.remove(0, offset); // moves the start, copies nothing
        m_own.truncate(sizeInBytes);
        return std::exchange(m_own, QByteArray());
    }
    char* start = m_blockStart + m_used + offset;
    start[sizeInBytes] = '\0';
    m_used += offset + sizeInBytes + 1;
    // A new reference to the block, seeing only this picture's bytes; detaching (on a write
    // while the block is shared) copies just these bytes.
    QByteArray::DataPointer picture(m_block.data_ptr().d_ptr(), start, sizeInBytes);
    picture.ref();
    return QByteArray(std::move(picture));
}

void PictureBlocks::startBlock()
{
    // Only whole 2 MB pages on a 2 MB boundary can be large pages, so the block is allocated
    // one such page longer and used from the first boundary in it; the bytes before it are
    // never touched and so never take memory.
    auto [header, start] = QTypedArrayData<char>::allocate(BlockSize + qsizetype(LargePage));
    Q_CHECK_PTR(start);
    // Our own reference; pictures taken from the block add theirs.
    m_block = QByteArray(QByteArray::DataPointer(header, start, 0));
    m_blockStart = reinterpret_cast<char*>((quintptr(start) + LargePage - 1) & ~(LargePage - 1));
    m_used = 0;
    preferLargePages(m_blockStart, BlockSize);
}
