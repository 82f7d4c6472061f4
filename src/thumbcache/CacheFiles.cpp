// Cache files; see CacheFiles.h.
#include "CacheFiles.h"

#include "AxThumbsDB.h"
#include "ExplorerCache.h"
#include "ExplorerCacheIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Tells cache files apart by at most their first eight bytes, and loads one whole into memory
// under a size limit. The two functions share no state; each opens the path itself.
CacheFileKind cacheFileKindOf(const QString& path)
{
    QFile file(path);
    // A regular file that cannot be opened, for lack of permission say, also comes back as
    // NotRegular.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return CacheFileKind::NotRegular;
    const QByteArray start = file.read(8);
    // A failed read gives no bytes either, so the size must be 0 too.
    if (start.isEmpty() && file.size() == 0)
        return CacheFileKind::Empty;
    if (looksLikeExplorerCacheIndex(start))
        return CacheFileKind::ExplorerCacheIndex;
    if (looksLikeExplorerCache(start))
        return CacheFileKind::ExplorerCache;
    return CacheFileKind::Other;
}

QByteArray readWholeCacheFile(const QString& path, qint64 maxSize, const QString& what)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EThumbsDBError(QStringLiteral("%1 could not be opened: %2").arg(shown, file.errorString()));
    // Checked before readAll() so that an oversized file never fills memory; exactly `maxSize`
    // bytes still pass.
    if (file.size() > maxSize)
        throw EThumbsDBError(QStringLiteral("%1: %2 of %3 bytes is larger than any Windows writes; it was "
                                            "not read")
                                 .arg(shown, what, QString::number(file.size())));
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own, so a failure part-way shows only as a differing
    // length.
    if (bytes.size() != file.size())
        throw EThumbsDBError(QStringLiteral("%1 could not be read: %2").arg(shown, file.errorString()));
    return bytes;
}
