// Finding caches on disk and opening them, for both front-ends.
#pragma once

#include "AxThumbsDB.h"
#include "CacheReader.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// What is at `path`, by the bytes of its name (a name given or found need not be UTF-8), a link
// followed to what it names.
enum class PathKind { Missing, Folder, Other };
PathKind pathKindOf(const QString& path);

// Opens `path` as the window would: a folder's thumbs.db, or the given cache file itself.
// Raises EThumbsDBError for a missing path or a folder without one, and what TAxThumbsDB raises.
std::unique_ptr<TAxThumbsDB> openCache(const QString& path,
                                       TAxThumbsDB::Recovery recovery = TAxThumbsDB::Recovery::On);
// The same cache as a reader of its entries one after another, for whoever needs each only once
// (a listing, an extract), with what openCache raises.
std::unique_ptr<CacheReader> openCacheReader(const QString& path, CacheReader::Options options);

// Each of `paths` that is a file, as given; for each folder, every thumbs.db (any case of the
// name) and every Explorer cache (thumbcache_*.db, iconcache_*.db, any case) in the tree below it, sorted,
// also in folders whose names are not UTF-8 (their bytes as decodeFileName gives them). Links are not
// followed. A folder that cannot be read is told to `unreadable` in words naming it, and the walk goes on.
// `goOn`, when given, is asked before each folder is read, with that folder's path: false stops the
// walk, and what was found until then is returned.
QStringList findCachesBelow(const QStringList& paths,
                            const std::function<void(const QString& problem)>& unreadable,
                            const std::function<bool(const QString& folder)>& goOn = {});

// One cache a search found, as a quick read of its headers tells it (no pictures are kept).
struct FoundCache
{
    enum class Kind { ThumbsDb, ExplorerCache, ExplorerCacheIndex, Unreadable };
    QString path;
    Kind kind = Kind::Unreadable;
    quint32 explorerVersion = 0; // the format of an Explorer cache
    int entries = 0;             // not known for an index or an unreadable file
    QString problem;             // why an unreadable one cannot be read, naming the file
};
FoundCache describeCache(const QString& path);

// `paths` with each folder that holds no thumbs.db but Explorer's central caches (a copied
// Explorer folder: thumbcache_*.db, iconcache_*.db, any case) replaced by those files, sorted.
QStringList withExplorerFolders(const QStringList& paths);
