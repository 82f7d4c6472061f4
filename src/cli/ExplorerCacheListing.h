// list for Explorer's central caches read together: one table row per thumbnail, and what the
// index says of each in its JSON.
#pragma once

#include "ExplorerCacheSet.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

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
