// Explorer's central caches read together. Explorer keeps each thumbnail in several bucket files
// at once (thumbcache_32.db, thumbcache_256.db, ...) and notes in its index which buckets hold it;
// joined by the thumbnail's hash, one row tells every size kept of one picture.
#pragma once

#include "AxThumbsDB.h"
#include "ExplorerCacheIndex.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// Files of one family (thumbcache_*, iconcache_*) in one folder.
struct ExplorerCacheGroup
{
    QString folder;           // as the paths give it
    QString family;           // the names' part before the bucket: "thumbcache", "iconcache"
    QList<qsizetype> members; // positions in the path list, in its order: caches and index
    qsizetype index = -1;     // the member that is the index, if any
};

// Which of `paths` are read together: Explorer caches and their index (told by content) that lie
// in one folder and whose names share the part before the last "_" (thumbcache_32.db and
// thumbcache_idx.db, not iconcache_32.db: the icon caches have an index of their own). Only
// groups of two files or more; every other path is read on its own, and so is a second index
// in one folder (a copy kept beside the first).
std::vector<ExplorerCacheGroup> explorerCacheGroups(const QStringList& paths);

// Reads an index file. Raises EThumbsDBError naming the file when it cannot be read or is no index.
ExplorerCacheIndex readExplorerCacheIndexFile(const QString& path);

// One bucket's copy of a thumbnail.
struct ExplorerCacheCopy
{
    qsizetype cache = 0; // position in the caches given to the join
    int entry = 0;       // the entry's position in that cache
    // The index names another offset for this bucket than where the entry is: one of the two is
    // stale (Explorer rewrites buckets and index apart).
    bool indexOffsetDiffers = false;
};

struct JoinedThumbnail
{
    quint64 hash = 0;
    QString idString;                                    // from the first copy; empty when no cache holds one
    std::vector<ExplorerCacheCopy> copies;               // in the order of the caches given
    const ExplorerCacheIndexEntry* indexEntry = nullptr; // null: not in the index (or none given)
    QStringList missingBuckets; // the index names them, no cache given holds it there
};

// One row per thumbnail hash: the index's entries in its order, then the hashes only the caches
// hold, in the order of the caches and their entries. `caches` are Explorer caches (sort them by
// bucket first to have each row's copies from small to large); `index` may be null.
std::vector<JoinedThumbnail> joinExplorerCaches(const std::vector<const TAxThumbsDB*>& caches,
                                                const ExplorerCacheIndex* index);

// Where a cache's bucket comes in its version's list (16, 32, 48, 96, 256, ..., sr, wide, ...):
// sorting by it puts small pictures first. Buckets not in the list come last.
qsizetype bucketRank(const TAxThumbsDB& cache);

// "ok", or per bucket which checksums of its copy do not match ("32: data differ"); empty for a
// thumbnail no cache given holds. `caches` as given to the join.
QString joinedChecksumsText(const std::vector<const TAxThumbsDB*>& caches, const JoinedThumbnail& row);

// What the index says of a thumbnail against the caches given: "not listed", "listed", or
// "listed; " with what differs: buckets it names whose file was not given ("also in 96 (not
// given)"), that were given and lack it ("names 48, not there"), and copies at another offset.
QString joinedIndexText(const std::vector<const TAxThumbsDB*>& caches, const JoinedThumbnail& row);

// The caches and the index of one group, read.
struct ReadExplorerCacheGroup
{
    QStringList cachePaths; // sorted by bucket, as `caches`
    std::vector<std::unique_ptr<TAxThumbsDB>> caches;
    std::vector<const TAxThumbsDB*> databases; // the same, as the join takes them
    QString indexPath;                         // empty when the group has no index, or it could not be read
    ExplorerCacheIndex index;
    std::vector<JoinedThumbnail> rows;
};

// Reads every member of `group` and joins them.
// A member that cannot be read is told to `failed` (with its position in `paths`, from inside
// the handler, so that `failed` may rethrow it) and left out.
ReadExplorerCacheGroup readExplorerCacheGroup(const QStringList& paths, const ExplorerCacheGroup& group,
                                              const std::function<void(qsizetype, const AppError&)>& failed);
