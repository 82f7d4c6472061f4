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

void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

void print(FILE* stream, const QString& text)
{
    print(stream, terminalText(text, NewLines::Keep).toUtf8());
}

QString terminalText(const QString& text, NewLines newLines)
{
    const auto escaped = [&](QChar c) {
        const char16_t unit = c.unicode();
        if (unit == u'\n')
            return newLines == NewLines::Escape;
        // C0, DEL and C1 controls (ESC starts the terminal's sequences, and so does CSI, U+009B),
        // surrogates alone (the undecodable bytes of file names, see decodeFileName) and the
        // marks that reorder the text around them.
        return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C || unit == 0x200E ||
               unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069) ||
               c.isSurrogate();
    };
    // Printable ASCII, which nearly every name is, needs no closer look.
    const auto plain = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; };
    if (std::all_of(text.begin(), text.end(), plain) || std::none_of(text.begin(), text.end(), escaped))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            shown += c;
            shown += text.at(++i);
        } else if (!escaped(c)) {
            shown += c;
        } else if (c.unicode() < 0x100) {
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) { // a byte of a file name
            shown += QStringLiteral("\\x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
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

ProgressBar::ProgressBar(FILE* stream, int total)
    : m_stream(stream)
    , m_total(total)
    , m_enabled(stream != nullptr && total > 0 && isatty(fileno(stream)))
{
}

void ProgressBar::show(int done)
{
    if (!m_enabled || m_total <= 0)
        return;
    const int percent = int(qint64(done) * 100 / m_total);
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
