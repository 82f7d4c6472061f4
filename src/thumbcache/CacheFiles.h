// What a cache file is, by its first bytes and never by its name (a copy kept as evidence may be
// called anything), and reading one whole.
#pragma once

#include <QByteArray>
#include <QString>

enum class CacheFileKind {
    Empty,
    ExplorerCache,      // "CMMM": a central Explorer cache
    ExplorerCacheIndex, // "IMMM" at 0 or 4: their index, which holds no pictures
    Other,              // anything else, a compound file among them
    NotRegular,         // a folder, FIFO, device, or nothing: never opened here (a FIFO would wait)
};
CacheFileKind cacheFileKindOf(const QString& path);

// The whole of `path`, for the readers of flat files. Raises EThumbsDBError naming the file when
// it is larger than `maxSize` (`what` names it in the message: "a thumbnail cache") or cannot be
// read whole.
QByteArray readWholeCacheFile(const QString& path, qint64 maxSize, const QString& what);
