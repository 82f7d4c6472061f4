// Memory for the pictures of one cache. A cache holds tens of thousands of pictures of a few
// kilobytes; with an allocation each, allocating, first touching and freeing them cost more
// than reading the file. They are packed into large blocks instead, each picture an ordinary
// QByteArray that shares its block: a block is freed when the last picture in it goes, so a
// picture kept after its database is gone stays valid (and keeps its block alive, at most
// BlockSize bytes). Pictures too large to share a block well get an allocation of their own.
#pragma once

#include <QByteArray>

class PictureBlocks
{
public:
    static constexpr qsizetype BlockSize = qsizetype(8) * 1024 * 1024;
    static constexpr qsizetype LargestShared = BlockSize / 8;

    // Room for `sizeInBytes` bytes of the next picture, valid until take().
    char* reserve(qsizetype sizeInBytes);
    // The next picture: `sizeInBytes` bytes from `offset` of the room reserve() gave (which
    // may hold a header in front of the picture).
    QByteArray take(qsizetype offset, qsizetype sizeInBytes);

private:
    void startBlock();

    QByteArray m_block; // holds the current block; its size is 0, its room the block
    char* m_blockStart = nullptr;
    qsizetype m_used = 0; // bytes of the block given to pictures (each with a '\0' after it)
    QByteArray m_own;     // the room of a large picture, until taken
    qsizetype m_reserved = 0;
};
