// Joining Explorer's caches and their index; see ExplorerCacheSet.h.
#include "ExplorerCacheSet.h"

#include "ByteReader.h"
#include "CacheFiles.h"
#include "CacheSearch.h"

#include <QDir>
#include <QHash>
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace {

// "thumbcache" for ".../Thumbcache_32.db": the name's part before its last "_", in lower case;
// empty when the name has none.
QString familyOf(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype underscore = name.lastIndexOf(QLatin1Char('_'));
    // An underscore at position 0 gives no family either, since nothing stands before it.
    return underscore > 0 ? name.left(underscore).toLower() : QString();
}

QString folderOf(const QString& path)
{
    // "x.db" gives ".", "/x.db" gives "/" and "/a/x.db" gives "/a". The root needs its own case,
    // as left(0) would be empty.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

// Members and index are positions in `paths`, so a group is only meaningful with the same list,
// unchanged.
std::vector<ExplorerCacheGroup> explorerCacheGroups(const QStringList& paths)
{
    // Keyed by folder and family, in the order the first member comes.
    std::map<std::pair<QString, QString>, size_t> byKey;
    // The vector keeps the order of first members; the map, sorted by key, only tells a group's
    // position in it.
    std::vector<ExplorerCacheGroup> groups;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths.at(i);
        const QString family = familyOf(path);
        if (family.isEmpty())
            continue;
        const CacheFileKind kind = cacheFileKindOf(path);
        if (kind != CacheFileKind::ExplorerCache && kind != CacheFileKind::ExplorerCacheIndex)
            continue;
        // cleanPath makes "a/./b" and "a/b" one folder. It works on the text alone and does not
        // resolve links. The group itself keeps the folder as its first member spelled it.
        const auto key = std::pair{QDir::cleanPath(folderOf(path)), family};
        // groups.size() is the position the new group gets from the push_back below; for a known
        // key, try_emplace leaves the stored position alone.
        const auto [place, added] = byKey.try_emplace(key, groups.size());
        if (added)
            groups.push_back({folderOf(path), family, {}, -1});
        ExplorerCacheGroup& group = groups[place->second];
        if (kind == CacheFileKind::ExplorerCacheIndex) {
            // The first index wins; a further one in the same group does not become a member at
            // all.
            if (group.index >= 0)
                continue;
            group.index = i;
        }
        // The index is a member too, so an index and one cache are enough to form a group.
        group.members << i;
    }
    // Must wait until the loop is done, because erasing shifts the positions that byKey holds.
    std::erase_if(groups, [](const ExplorerCacheGroup& group) { return group.members.size() < 2; });
    return groups;
}

ExplorerCacheIndex readExplorerCacheIndexFile(const QString& path)
{
    // An index holds one small entry per thumbnail: tens of megabytes at most.
    constexpr qint64 MaxIndexSize = qint64(256) << 20;
    const QByteArray bytes =
        readWholeCacheFile(path, MaxIndexSize, QStringLiteral("a thumbnail cache index"));
    // Only parse errors are reworded here, to name the file; what readWholeCacheFile raises passes
    // through unchanged.
    try {
        return parseExplorerCacheIndex(bytes);
    } catch (const FormatError& e) {
        throw EThumbsDBError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), e.message()));
    }
}

// The rank is the bucket's position in its version's list. A name not in that list ranks behind
// all known ones.
qsizetype bucketRank(const TAxThumbsDB& cache)
{
    const QStringList buckets = explorerCacheBuckets(cache.GetExplorerCacheVersion().value_or(0));
    const qsizetype rank = buckets.indexOf(cache.GetExplorerCacheBucket());
    return rank < 0 ? std::numeric_limits<qsizetype>::max() : rank;
}

// Rows for the index come first, in its order, then hashes found only in caches. Rows point into
// `index` and hold positions in `caches`, so both must stay unchanged while the rows are in use.
std::vector<JoinedThumbnail> joinExplorerCaches(const std::vector<const TAxThumbsDB*>& caches,
                                                const ExplorerCacheIndex* index)
{
    std::vector<JoinedThumbnail> rows;
    QHash<quint64, size_t> rowOf;
    // The reference is good only until the next call, since push_back may move the rows; for the
    // same reason rowOf keeps positions instead of pointers.
    const auto rowFor = [&](quint64 hash) -> JoinedThumbnail& {
        const auto place = rowOf.constFind(hash);
        if (place != rowOf.constEnd())
            return rows[*place];
        rowOf.insert(hash, rows.size());
        rows.push_back({hash, {}, {}, nullptr, {}});
        return rows.back();
    };
    if (index != nullptr) {
        for (const ExplorerCacheIndexEntry& entry : index->entries) {
            JoinedThumbnail& row = rowFor(entry.hash);
            // A hash listed twice is damage in the index; the first entry is the one shown.
            if (row.indexEntry == nullptr)
                row.indexEntry = &entry;
        }
    }
    for (size_t c = 0; c < caches.size(); ++c) {
        const TAxThumbsDB& cache = *caches[c];
        for (int i = 0; i < cache.GetThumbnailCount(); ++i) {
            const TAxThumbsDBFileInfo& entry = *cache.entry(i);
            // Without a cache entry there is no hash to join by.
            if (!entry.cacheEntry)
                continue;
            JoinedThumbnail& row = rowFor(entry.cacheEntry->hash);
            // The ID string comes from the first copy found, so the order of `caches` decides
            // which one is shown.
            if (row.copies.empty())
                row.idString = entry.cacheEntry->idString;
            // The offset flag stays false unless the index names this copy's bucket and the
            // comparison below finds a difference.
            row.copies.push_back({qsizetype(c), i, false});
        }
    }
    if (index == nullptr)
        return rows;

    // What the index says of each bucket, against what the caches hold.
    for (JoinedThumbnail& row : rows) {
        if (row.indexEntry == nullptr)
            continue;
        const ExplorerCacheIndexEntry& entry = *row.indexEntry;
        for (qsizetype bucket = 0; bucket < entry.bucketOffsets.size(); ++bucket) {
            if (!entry.inBucket(bucket))
                continue;
            // A bucket beyond the known names goes by its number, such as "14".
            const QString name =
                bucket < index->buckets.size() ? index->buckets.at(bucket) : QString::number(bucket);
            bool held = false;
            // The loop does not stop at the first match: several copies can belong to one bucket,
            // and each gets its own offset check.
            for (ExplorerCacheCopy& copy : row.copies) {
                const TAxThumbsDB& cache = *caches[size_t(copy.cache)];
                if (cache.GetExplorerCacheBucket() != name)
                    continue;
                held = true;
                copy.indexOffsetDiffers =
                    cache.entry(copy.entry)->cacheEntry->offset != qsizetype(entry.bucketOffsets[bucket]);
            }
            if (!held)
                row.missingBuckets << name;
        }
    }
    return rows;
}

// Gives an empty text for a row without copies, "ok" when all checksums hold, and otherwise one
// note per failing copy, such as "256: data differ". `caches` must be the list the row was joined
// from, because copy.cache is a position in it.
QString joinedChecksumsText(const std::vector<const TAxThumbsDB*>& caches, const JoinedThumbnail& row)
{
    QStringList differ;
    for (const ExplorerCacheCopy& copy : row.copies) {
        const TAxThumbsDB& cache = *caches[size_t(copy.cache)];
        const ExplorerCacheEntry& stored = *cache.entry(copy.entry)->cacheEntry;
        if (stored.headerChecksumOk && stored.dataChecksumOk)
            continue;
        // Copies with both checksums right are already skipped, so a good header here means that
        // the data differ.
        const QString what = !stored.headerChecksumOk && !stored.dataChecksumOk
                                 ? QStringLiteral("header and data")
                             : stored.headerChecksumOk ? QStringLiteral("data")
                                                       : QStringLiteral("header");
        differ << QStringLiteral("%1: %2 differ").arg(cache.GetExplorerCacheBucket(), what);
    }
    return row.copies.empty() ? QString()
           : differ.isEmpty() ? QStringLiteral("ok")
                              : differ.join(QStringLiteral("; "));
}

// Rows joined without an index read "not listed" as well, since their indexEntry is null. A full
// text could be "listed; also in 1024 (not given); other offset in 96".
QString joinedIndexText(const std::vector<const TAxThumbsDB*>& caches, const JoinedThumbnail& row)
{
    if (row.indexEntry == nullptr)
        return QStringLiteral("not listed");
    QStringList notes;
    if (!row.missingBuckets.isEmpty()) {
        // A bucket whose file was not given differs from one that was given and lacks it.
        QStringList notGiven;
        QStringList lacking;
        for (const QString& bucket : row.missingBuckets) {
            const bool given = std::any_of(caches.begin(), caches.end(), [&](const TAxThumbsDB* cache) {
                return cache->GetExplorerCacheBucket() == bucket;
            });
            (given ? lacking : notGiven) << bucket;
        }
        if (!notGiven.isEmpty())
            notes << QStringLiteral("also in %1 (not given)").arg(notGiven.join(QStringLiteral(", ")));
        if (!lacking.isEmpty())
            notes << QStringLiteral("names %1, not there").arg(lacking.join(QStringLiteral(", ")));
    }
    QStringList moved;
    for (const ExplorerCacheCopy& copy : row.copies) {
        if (copy.indexOffsetDiffers)
            moved << caches[size_t(copy.cache)]->GetExplorerCacheBucket();
    }
    if (!moved.isEmpty())
        notes << QStringLiteral("other offset in %1").arg(moved.join(QStringLiteral(", ")));
    return notes.isEmpty() ? QStringLiteral("listed")
                           : QStringLiteral("listed; ") + notes.join(QStringLiteral("; "));
}

// A member that raises an AppError is passed to `failed` by its position in `paths` and left out;
// the others are still joined. Other exceptions leave the function.
ReadExplorerCacheGroup readExplorerCacheGroup(const QStringList& paths, const ExplorerCacheGroup& group,
                                              const std::function<void(qsizetype, const AppError&)>& failed)
{
    ReadExplorerCacheGroup read;
    std::vector<std::pair<QString, std::unique_ptr<TAxThumbsDB>>> caches;
    for (const qsizetype member : group.members) {
        const QString& path = paths.at(member);
        try {
            if (member == group.index) {
                // indexPath is set only once the index has been read, so an empty path later means
                // that there is no index to join.
                read.index = readExplorerCacheIndexFile(path);
                read.indexPath = path;
            } else {
                caches.emplace_back(path, openCache(path));
            }
        } catch (const AppError& e) {
            failed(member, e);
        }
    }
    // Sorting comes before the lists are filled, because the joined rows refer to caches by
    // position. Caches of equal rank keep the order they were given in.
    std::stable_sort(caches.begin(), caches.end(), [](const auto& left, const auto& right) {
        return bucketRank(*left.second) < bucketRank(*right.second);
    });
    // The three lists run in parallel. Moving the unique_ptr does not move the cache itself, so
    // the plain pointer taken just before stays valid.
    for (auto& [path, cache] : caches) {
        read.cachePaths << path;
        read.databases.push_back(cache.get());
        read.caches.push_back(std::move(cache));
    }
    // The rows point into read.index, so it must not be replaced or changed after this.
    read.rows = joinExplorerCaches(read.databases, read.indexPath.isEmpty() ? nullptr : &read.index);
    return read;
}
