// What the commands of vistrel-cli share.
#include "CliCommon.h"

#include "CacheFiles.h"
#include "ExplorerCacheSet.h"
#include "ThumbnailRecovery.h"
#include "ThumbsDbFile.h"

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

// Gives the commands their text output, the list of caches to open, a name for an entry and a
// progress bar. Text is escaped, then handed as UTF-8 to the byte version, which writes by length
// and so passes zero bytes on. The path list has to come first, since a later question about one
// path goes by its position in that list.
void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

void print(FILE* stream, const QString& text)
{
    print(stream, escapedText(text, NewLines::Keep).toUtf8());
}

QStringList cachePaths(const CliOptions& options, FILE* err, bool& failed)
{
    if (!options.recursive)
        return withExplorerFolders(options.paths);
    return findCachesBelow(options.paths, [&](const QString& problem) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(problem));
        failed = true;
    });
}

NoPictures noPicturesThere(const CliOptions& options, const QStringList& paths, qsizetype position)
{
    const QString& path = paths.at(position);
    const CacheFileKind kind = cacheFileKindOf(path);
    if (kind == CacheFileKind::Empty && options.recursive &&
        isThumbsDbName(path.section(QLatin1Char('/'), -1)))
        return NoPictures::EmptyThumbsDb;
    if (kind != CacheFileKind::ExplorerCacheIndex)
        return NoPictures::No;
    if (options.recursive)
        return NoPictures::IndexOfItsCaches;
    // The groups refer to caches by position in `paths`, so `position` must count in this same
    // list, unchanged. An index that no group claims gives No.
    const std::vector<ExplorerCacheGroup> groups = explorerCacheGroups(paths);
    return std::any_of(groups.begin(), groups.end(),
                       [&](const ExplorerCacheGroup& group) { return group.index == position; })
               ? NoPictures::IndexOfItsCaches
               : NoPictures::No;
}

QString entryIdText(const TAxThumbsDBFileInfo& entry)
{
    if (entry.cacheEntry)
        return QString::number(entry.cacheEntry->offset);
    if (entry.recovered)
        return QStringLiteral("recovered-at-%1").arg(entry.recovered->offset);
    if (entry.origin == TAxThumbsDBFileInfo::Origin::Catalog)
        return QString::number(entry.dwIndex);
    return entry.streamName;
}

// Whether to draw is settled once, here: a bar begun with a total of 0 stays off even if setTotal
// raises it later.
ProgressBar::ProgressBar(FILE* stream, int total)
    : m_stream(stream)
    , m_total(total)
    , m_enabled(stream != nullptr && total > 0 && isatty(fileno(stream)))
{
}

void ProgressBar::show(int done)
{
    // setTotal may bring the total down to 0 when nothing was read, and the division below needs
    // it positive.
    if (!m_enabled || m_total <= 0)
        return;
    const int percent = int(qint64(done) * 100 / m_total);
    // Redraws only when the whole percent changes: 1 of 3 is 33%, so 13 of the 40 marks. A
    // repeated last call thus adds no second newline.
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    constexpr int Width = 40;
    const int filled = percent * Width / 100;
    std::fprintf(m_stream, "\r[%s%s] %3d%% (%d/%d)", QByteArray(filled, '#').constData(),
                 QByteArray(Width - filled, ' ').constData(), percent, done, m_total);
    if (done == m_total)
        std::fputc('\n', m_stream);
    std::fflush(m_stream);
}
