// The window's joined listing of Explorer's caches; see JoinedListing.h.
#include "JoinedListing.h"

#include "CacheFiles.h"
#include "CacheSearch.h"
#include "ExplorerCacheSet.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

struct FilesToJoin
{
    QStringList paths;
    ExplorerCacheGroup group;
    bool indexOpened = false; // the index itself was opened: its failure is the listing's
};

// A group of the one file `paths` holds, when nothing beside it joins it.
std::optional<FilesToJoin> aloneIn(const QStringList& paths, const QString& folder, bool indexOpened)
{
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const CacheFileKind kind = cacheFileKindOf(paths.at(i));
        if (kind == CacheFileKind::ExplorerCache || kind == CacheFileKind::ExplorerCacheIndex)
            return FilesToJoin{
                paths, {folder, {}, {i}, kind == CacheFileKind::ExplorerCacheIndex ? i : -1}, indexOpened};
    }
    return std::nullopt;
}

std::optional<FilesToJoin> filesToJoin(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QStringList paths = withExplorerFolders({path});
        if (paths == QStringList{path})
            return std::nullopt; // it holds a thumbs.db, or no cache at all
        const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
        if (groups.empty())
            return aloneIn(paths, path, false);
        const auto thumbnails =
            std::find_if(groups.begin(), groups.end(), [](const ExplorerCacheGroup& group) {
                return group.family == QLatin1String("thumbcache");
            });
        return FilesToJoin{paths, thumbnails != groups.end() ? *thumbnails : groups.front(), false};
    }
    if (cacheFileKindOf(path) != CacheFileKind::ExplorerCacheIndex)
        return std::nullopt;
    // The index first, so that it is the group's index whatever other index lies beside it.
    QStringList paths{info.absoluteFilePath()};
    const QString name = info.fileName();
    const qsizetype underscore = name.lastIndexOf(QLatin1Char('_'));
    if (underscore > 0) {
        const QString family = name.left(underscore + 1);
        const QFileInfoList siblings = QDir(info.absolutePath()).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& sibling : siblings) {
            if (sibling.fileName() != name && sibling.fileName().startsWith(family, Qt::CaseInsensitive))
                paths << sibling.absoluteFilePath();
        }
    }
    for (const ExplorerCacheGroup& group : explorerCacheGroups(paths)) {
        if (group.index == 0)
            return FilesToJoin{paths, group, true};
    }
    return aloneIn({paths.first()}, info.absolutePath(), true);
}

} // namespace

std::optional<JoinedListing> readJoinedListing(const QString& path)
{
    const std::optional<FilesToJoin> files = filesToJoin(path);
    if (!files)
        return std::nullopt;
    std::vector<ToleratedDamage> damage;
    ReadExplorerCacheGroup read =
        readExplorerCacheGroup(files->paths, files->group, [&](qsizetype member, const AppError& error) {
            if (files->indexOpened && member == files->group.index)
                throw;
            damage.push_back({ToleratedDamage::Kind::CacheEntryDamaged, -1, error.message()});
        });
    TSize thumbSize;
    for (size_t c = 0; c < read.caches.size(); ++c) {
        const TAxThumbsDB& cache = *read.caches[c];
        for (const ToleratedDamage& item : cache.toleratedDamage()) {
            if (item.entry < 0)
                damage.push_back({item.kind, -1,
                                  QStringLiteral("%1: %2").arg(
                                      QFileInfo(read.cachePaths.at(qsizetype(c))).fileName(), item.text)});
        }
        // A bucket that holds nothing (thumbcache_1024.db of 24 bytes) says nothing of the pictures.
        const TSize size = cache.GetThumbnailCount() > 0 ? cache.GetThumbSize() : TSize{};
        if (qint64(size.cx) * size.cy > qint64(thumbSize.cx) * thumbSize.cy)
            thumbSize = size;
    }

    // What each row says is taken from the caches before their entries are taken out of them.
    JoinedListing listing;
    std::vector<std::unique_ptr<TAxThumbsDBFileInfo>> entries;
    std::vector<std::pair<size_t, int>> shownCopies; // per row: cache and entry, or no cache
    // Among the copies with a picture the largest; of equals (Windows 7 keeps no sizes), the
    // larger bucket's, which comes later.
    const auto rank = [&](const ExplorerCacheCopy& copy) {
        const TAxThumbsDBFileInfo& entry = *read.caches[size_t(copy.cache)]->entry(copy.entry);
        return std::pair{entry.hasPicture(), quint64(entry.cacheEntry->width) * entry.cacheEntry->height};
    };
    for (const JoinedThumbnail& row : read.rows) {
        JoinedListing::Row facts;
        const ExplorerCacheCopy* shown = nullptr;
        for (const ExplorerCacheCopy& copy : row.copies) {
            const QString& bucket = read.caches[size_t(copy.cache)]->GetExplorerCacheBucket();
            if (!facts.buckets.contains(bucket))
                facts.buckets << bucket;
            if (shown == nullptr || rank(copy) >= rank(*shown))
                shown = &copy;
        }
        if (shown != nullptr)
            facts.shownBucket = read.caches[size_t(shown->cache)]->GetExplorerCacheBucket();
        if (!read.indexPath.isEmpty())
            facts.indexText = joinedIndexText(read.databases, row);
        shownCopies.emplace_back(shown != nullptr ? size_t(shown->cache) : read.caches.size(),
                                 shown != nullptr ? shown->entry : -1);
        listing.rows.push_back(std::move(facts));
    }
    for (size_t r = 0; r < read.rows.size(); ++r) {
        const auto [cache, position] = shownCopies[r];
        std::unique_ptr<TAxThumbsDBFileInfo> entry;
        if (cache < read.caches.size()) {
            entry = read.caches[cache]->takeEntry(position);
        } else {
            // Listed by the index, held by no bucket read: a row without a picture.
            entry = std::make_unique<TAxThumbsDBFileInfo>();
            entry->origin = TAxThumbsDBFileInfo::Origin::ExplorerCache;
            entry->streamName = cacheHashText(read.rows[r].hash);
            entry->storedName = entry->streamName;
        }
        entry->dwIndex = quint32(r + 1);
        entries.push_back(std::move(entry));
    }
    const QString folder = QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath();
    listing.database =
        std::make_unique<TAxThumbsDB>(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'),
                                      path, std::move(entries), std::move(damage), thumbSize);
    return listing;
}
