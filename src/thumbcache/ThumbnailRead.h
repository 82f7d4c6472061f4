// Reading one thumbnail into its entry: a thumbs.db stream's bytes, header words and damage,
// then what those bytes hold; and the memory the pictures read are kept in.
#pragma once

#include "AxThumbsDB.h"
#include "ThumbnailStream.h"

#include <QByteArray>
#include <optional>
#include <utility>

class CompoundFileStreamReader;

// How a cache's streams are opened: read-only, denying others all access while open.
constexpr quint32 ReadShareExclusive = 0x10; // STGM_READ | STGM_SHARE_EXCLUSIVE

// The pictures read, packed into blocks of memory: tens of thousands of pictures of a few
// kilobytes, an allocation each, cost more to allocate and give back than to read. Each picture
// is an ordinary QByteArray sharing its block, which goes when its last picture does.
class PictureMemory
{
public:
    // Room for `size` bytes, valid until the next call.
    char* room(qsizetype size)
    {
        m_size = size;
        if (size > LargestShared) {
            m_own = QByteArray(size, Qt::Uninitialized);
            return m_own.data();
        }
        // Each picture is followed by a '\0', as QByteArray keeps after the bytes it owns.
        if (m_block.isNull() || BlockSize - m_used < size + 1) {
            auto [header, start] = QTypedArrayData<char>::allocate(BlockSize);
            Q_CHECK_PTR(start);
            m_block = QByteArray(QByteArray::DataPointer(header, start, 0));
            m_used = 0;
        }
        return m_block.data_ptr().data() + m_used;
    }
    // The `count` bytes from `offset` of the room given last.
    QByteArray take(qsizetype offset, qsizetype count)
    {
        Q_ASSERT(offset >= 0 && count >= 0 && offset + count <= m_size);
        if (m_size > LargestShared) {
            m_own.remove(0, offset); // moves the start, copies nothing
            m_own.truncate(count);
            return std::exchange(m_own, QByteArray());
        }
        char* const start = m_block.data_ptr().data() + m_used + offset;
        start[count] = '\0';
        m_used += offset + count + 1;
        // A new reference to the block, seeing only this picture's bytes.
        QByteArray::DataPointer picture(m_block.data_ptr().d_ptr(), start, count);
        picture.ref();
        return QByteArray(std::move(picture));
    }

private:
    static constexpr qsizetype BlockSize = qsizetype(1) << 20;
    static constexpr qsizetype LargestShared = BlockSize / 8;
    QByteArray m_block; // holds the current block; its size is 0, its room the block
    qsizetype m_used = 0;
    qsizetype m_size = 0; // of the room given last
    QByteArray m_own;
};

// Reads the stream `entry` names (through `streams`, whose stream `entryIndex` is, where known)
// into `memory`, and fills in its header words, stored bytes and damage. Damage that costs this
// thumbnail only is kept with it; anything else is raised. What the bytes hold is looked at
// after, by lookAtPicture().
void readThumbnail(TAxThumbsDBFileInfo& entry, ThumbnailStreamLayout layout,
                   std::optional<quint32> entryIndex, CompoundFileStreamReader& streams,
                   PictureMemory& memory);
// What the bytes readThumbnail() read hold: the kind of picture, and whether its header reads.
void lookAtPicture(TAxThumbsDBFileInfo& entry);
// Reads the header of an Explorer cache entry's picture, whose bytes it holds already.
void loadCachedPicture(TAxThumbsDBFileInfo& entry);
