// list for Explorer's central caches read together: one table row per thumbnail, and what the
// index says of each in its JSON.
#pragma once

#include "ExplorerCacheSet.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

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

// Reads every member of `group` (pictures not kept: the listing shows none) and joins them.
// A member that cannot be read is told to `failed` (with its position in `paths`, from inside
// the handler, so that `failed` may rethrow it) and left out.
ReadExplorerCacheGroup readExplorerCacheGroup(const QStringList& paths, const ExplorerCacheGroup& group,
                                              const std::function<void(qsizetype, const AppError&)>& failed);

// The joined table: Item, Hash, Buckets, Largest, Format, Index (when one was given), Checksums.
void printJoinedExplorerCaches(const ReadExplorerCacheGroup& group, FILE* out);

// For the JSON of an index read with its caches: per hash, the buckets whose given files hold it,
// and those where the index names another offset than where the entry is.
struct IndexJoinFacts
{
    QStringList caches;            // the files joined
    std::vector<QString> bucketOf; // per cache joined: its bucket
    QHash<quint64, QStringList> heldIn;
    QHash<quint64, QStringList> offsetDiffers;
    std::vector<const JoinedThumbnail*> notInIndex; // held by a cache, not listed by the index
};
IndexJoinFacts indexJoinFacts(const ReadExplorerCacheGroup& group);
