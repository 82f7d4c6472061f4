// Finding a folder's thumbs.db; see ThumbsDbFile.h.
#include "ThumbsDbFile.h"

#include "LockedFile.h"

#include <algorithm>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

bool isThumbsDbName(QStringView name)
{
    return name.compare(QLatin1String("thumbs.db"), Qt::CaseInsensitive) == 0;
}

bool isThumbsDbName(const char* name)
{
    return ::strcasecmp(name, "thumbs.db") == 0;
}

QString findThumbsDbIn(const QString& folder)
{
    // Windows finds thumbs.db whatever the case of its name; so do we, preferring the usual
    // spellings when a folder copied from elsewhere holds more than one, and a regular file to
    // anything else. A FIFO or device of that name is still taken when nothing better is there:
    // opening it says that it is not a regular file, where passing it over would say the folder
    // holds no cache. The folder is read by the bytes of its name: one that is not UTF-8 (Latin-1
    // from an old disk) has no QDir that opens it.
    QByteArray root = encodeFileName(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (!root.endsWith('/'))
        root += '/';
    QByteArray other;
    const auto consider = [&other](const QByteArray& path) {
        struct stat status
        {
        };
        if (::stat(path.constData(), &status) != 0)
            return false;
        if (S_ISREG(status.st_mode))
            return true;
        if (other.isEmpty() && !S_ISDIR(status.st_mode))
            other = path;
        return false;
    };
    for (const char* name : {"thumbs.db", "Thumbs.db"}) {
        if (consider(root + name))
            return decodeFileName(root + name);
    }
    std::vector<QByteArray> candidates;
    if (DIR* dir = ::opendir(root.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isThumbsDbName(entry->d_name))
                candidates.push_back(root + entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const QByteArray& path : candidates) {
        if (consider(path))
            return decodeFileName(path);
    }
    return decodeFileName(other);
}
