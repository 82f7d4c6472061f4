// Finding a folder's thumbs.db; see ThumbsDbFile.h.
#include "ThumbsDbFile.h"

#include <QDir>
#include <QFileInfo>
#include <strings.h>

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
    // holds no cache.
    const QDir dir(folder);
    QString other;
    const auto consider = [&other](const QFileInfo& info) {
        if (info.isFile())
            return true;
        if (other.isEmpty() && info.exists() && !info.isDir())
            other = info.filePath();
        return false;
    };
    for (const auto* name : {"thumbs.db", "Thumbs.db"}) {
        const QFileInfo info(dir.filePath(QLatin1String(name)));
        if (consider(info))
            return info.filePath();
    }
    const auto candidates = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : candidates) {
        if (isThumbsDbName(info.fileName()) && consider(info))
            return info.filePath();
    }
    return other;
}
