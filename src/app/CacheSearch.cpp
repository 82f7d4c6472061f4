// Finding and opening caches; see CacheSearch.h.
#include "CacheSearch.h"

#include "CacheFiles.h"
#include "LockedFile.h"
#include "ThumbsDbFile.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

PathKind pathKindOf(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(encodeFileName(path).constData(), &status) != 0)
        return PathKind::Missing;
    return S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Other;
}

namespace {

// What openCache() opens for `path`: the file itself, or a folder's thumbs.db.
QString cacheFileAt(const QString& path)
{
    const PathKind kind = pathKindOf(path);
    if (kind == PathKind::Missing)
        throw EThumbsDBError(
            QStringLiteral("%1: no such file or folder").arg(QDir::toNativeSeparators(path)));
    if (kind == PathKind::Other)
        return path;
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QLatin1Char('/');
    const QString file = findThumbsDbIn(folder);
    if (file.isEmpty())
        throw EThumbsDBError(
            QStringLiteral("%1: the folder holds no thumbs.db").arg(QDir::toNativeSeparators(path)));
    return file;
}

} // namespace

std::unique_ptr<TAxThumbsDB> openCache(const QString& path, TAxThumbsDB::Recovery recovery)
{
    const QString file = cacheFileAt(path);
    const TAxThumbsDB::Source source =
        file == path ? TAxThumbsDB::Source::CacheFile : TAxThumbsDB::Source::Folder;
    return std::make_unique<TAxThumbsDB>(path, source, recovery);
}

std::unique_ptr<CacheReader> openCacheReader(const QString& path, CacheReader::Options options)
{
    return CacheReader::open(cacheFileAt(path), std::move(options));
}

namespace {

// Explorer's central caches and their index by name: thumbcache_*.db and iconcache_*.db in any
// case. What each one is comes from its content when it is read.
bool isExplorerCacheName(const char* name)
{
    const QByteArray lower = QByteArray(name).toLower();
    return (lower.startsWith("thumbcache_") || lower.startsWith("iconcache_")) && lower.endsWith(".db");
}

// Every thumbs.db (any case of the name) and Explorer cache in the tree below `root`, as the bytes of their
// paths. The walk goes by bytes, not through QString: a folder whose name is not UTF-8 (Latin-1 from an old
// disk) has no QString form that opens it, and Qt's own walk passes it over without a word. Links are not
// followed, so a link back up the tree cannot make the walk go round. Anything named thumbs.db that is no
// folder is taken, also a FIFO or a device: opening it says what it is. A folder that cannot be read is
// reported and the walk goes on.
std::vector<QByteArray> findCaches(const QByteArray& root,
                                   const std::function<void(const QString&)>& unreadable,
                                   const std::function<bool(const QString&)>& goOn)
{
    std::vector<QByteArray> found;
    std::vector<QByteArray> folders{root};
    while (!folders.empty()) {
        QByteArray folder = std::move(folders.back());
        folders.pop_back();
        if (goOn && !goOn(decodeFileName(folder)))
            break;
        if (!folder.endsWith('/'))
            folder += '/';
        DIR* dir = ::opendir(folder.constData());
        if (dir == nullptr) {
            const int error = errno;
            unreadable(QStringLiteral("%1: the folder cannot be read: %2")
                           .arg(QDir::toNativeSeparators(decodeFileName(folder.chopped(1))),
                                QString::fromLocal8Bit(std::strerror(error))));
            continue;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (const int error = errno) {
                    unreadable(QStringLiteral("%1: the folder could not be read to its end: %2")
                                   .arg(QDir::toNativeSeparators(decodeFileName(folder.chopped(1))),
                                        QString::fromLocal8Bit(std::strerror(error))));
                }
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const QByteArray path = folder + name;
            struct stat status
            {
            };
            if (::lstat(path.constData(), &status) != 0)
                continue; // gone since the folder was read
            if (S_ISDIR(status.st_mode)) {
                folders.push_back(path);
            } else if (isThumbsDbName(name) || isExplorerCacheName(name)) {
                struct stat target
                {
                };
                if (S_ISLNK(status.st_mode) && ::stat(path.constData(), &target) == 0 &&
                    S_ISDIR(target.st_mode))
                    continue; // a link to a folder
                found.push_back(path);
            }
        }
        ::closedir(dir);
    }
    return found;
}

} // namespace

QStringList findCachesBelow(const QStringList& paths,
                            const std::function<void(const QString& problem)>& unreadable,
                            const std::function<bool(const QString& folder)>& goOn)
{
    QStringList found;
    for (const QString& path : paths) {
        if (goOn && !goOn(path))
            break;
        const QByteArray root = encodeFileName(path);
        struct stat status
        {
        };
        if (::stat(root.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            found << path; // a file is read as given; a missing one fails when it is opened
            continue;
        }
        QStringList inTree;
        for (const QByteArray& cache : findCaches(root, unreadable, goOn))
            inTree << decodeFileName(cache);
        inTree.sort();
        found << inTree;
    }
    return found;
}

FoundCache describeCache(const QString& path)
{
    FoundCache found;
    found.path = path;
    try {
        // An index names thumbnails but holds none: there is nothing of it to list.
        if (cacheFileKindOf(path) == CacheFileKind::ExplorerCacheIndex) {
            found.kind = FoundCache::Kind::ExplorerCacheIndex;
            return found;
        }
        const std::unique_ptr<CacheReader> reader =
            openCacheReader(path, {TAxThumbsDB::Recovery::Off, {}, 0});
        if (const std::optional<quint32> version = reader->facts().explorerVersion) {
            found.kind = FoundCache::Kind::ExplorerCache;
            found.explorerVersion = *version;
        } else {
            found.kind = FoundCache::Kind::ThumbsDb;
        }
        while (reader->next())
            ++found.entries;
    } catch (const AppError& error) {
        found.kind = FoundCache::Kind::Unreadable;
        found.problem = error.message();
    }
    return found;
}

QStringList withExplorerFolders(const QStringList& paths)
{
    QStringList expanded;
    for (const QString& path : paths) {
        const QByteArray folder = encodeFileName(path);
        struct stat status
        {
        };
        if (::stat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            !findThumbsDbIn(path).isEmpty()) {
            expanded << path;
            continue;
        }
        QStringList caches;
        if (DIR* dir = ::opendir(folder.constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                const QByteArray file = folder + '/' + entry->d_name;
                if (isExplorerCacheName(entry->d_name) && ::stat(file.constData(), &status) == 0 &&
                    S_ISREG(status.st_mode))
                    caches << decodeFileName(file);
            }
            ::closedir(dir);
        }
        caches.sort();
        if (caches.isEmpty())
            expanded << path; // opening it says that it holds no cache
        else
            expanded << caches;
    }
    return expanded;
}
