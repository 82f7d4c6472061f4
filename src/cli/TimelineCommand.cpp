// timeline: the entries of the caches given as a Sleuth Kit body file, one line per entry
//   MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|crtime
// that mactime and the timeline tools built on the format take as it is. The catalog date is
// the time of the entry (mtime, whole seconds since 1970); the other times are unknown (0).
#include "CliCommands.h"
#include "CliCommon.h"
#include "Digests.h"

#include <QDir>

namespace {

// The format has no quoting: a '|' in a name would shift every field after it, and a line
// break would start a line of its own. Both, and every control character, are escaped.
QString bodyFileName(const QString& text)
{
    QString name = escapedText(text);
    name.replace(QLatin1Char('|'), QStringLiteral("\\x7c"));
    return name;
}

// `digests` holds the MD5 of the entry's stored bytes; none without a picture.
QByteArray bodyLine(const QString& cache, const TAxThumbsDBFileInfo& entry, const QList<QByteArray>& digests)
{
    const QByteArray md5 = digests.isEmpty() ? QByteArray("0") : digests.constFirst();
    const QString shownName = entry.cacheEntry ? entry.streamName : entry.storedName;
    const QString name = QStringLiteral("%1 [entry %2] %3")
                             .arg(QDir::toNativeSeparators(cache), entryIdText(entry), shownName);
    qint64 seconds = 0;
    if (const quint64 ticks = entry.fileTime(); ticks != 0) {
        // Whole seconds before the time, also before 1970: FILETIME counts from a whole second.
        constexpr qint64 SecondsFrom1601To1970 = 11644473600;
        seconds = qint64(ticks / 10000000) - SecondsFrom1601To1970;
    }
    return md5 + '|' + bodyFileName(name).toUtf8() + "|0|0|0|0|" +
           QByteArray::number(entry.hasPicture() ? entry.storedBytes.size() : 0) + "|0|" +
           QByteArray::number(seconds) + "|0|0\n";
}

} // namespace

int runTimeline(const CliOptions& options, FILE* out, FILE* err)
{
    bool failed = false;
    const QStringList paths = cachePaths(options, err, failed);
    for (qsizetype position = 0; position < paths.size(); ++position) {
        const QString& path = paths.at(position);
        // An index or an empty thumbs.db has no entries to give a line.
        if (noPicturesThere(options, paths, position) != NoPictures::No)
            continue;
        try {
            // No picture is kept: each is hashed as it is read.
            const std::unique_ptr<CacheReader> reader = openCacheReader(
                path, {recoveryOf(options), hexDigestsOf({DigestKind::Md5}), CacheReader::usefulHelpers()});
            QByteArray lines;
            while (const std::optional<CacheReader::Entry> entry = reader->next())
                lines += bodyLine(path, *entry->info, entry->digests);
            print(out, lines);
        } catch (const AppError& e) {
            print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
            failed = true;
        }
    }
    return failed ? ExitFailed : ExitDone;
}
