// What the commands of vistrel-cli share.
#include "cli/CliCommon.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

void print(FILE* stream, const QString& text)
{
    print(stream, text.toUtf8());
}

std::unique_ptr<TAxThumbsDB> openCache(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        auto database = std::make_unique<TAxThumbsDB>(path);
        if (database->GetFileName().isEmpty())
            throw EThumbsDBError(
                QStringLiteral("%1: the folder holds no thumbs.db").arg(QDir::toNativeSeparators(path)));
        return database;
    }
    if (!info.exists())
        throw EThumbsDBError(
            QStringLiteral("%1: no such file or folder").arg(QDir::toNativeSeparators(path)));
    return std::make_unique<TAxThumbsDB>(path, TAxThumbsDB::Source::CacheFile);
}

QString statusName(TAxThumbsDBFileInfo::Status status)
{
    switch (status) {
    case TAxThumbsDBFileInfo::Status::Ok:
        return QStringLiteral("ok");
    case TAxThumbsDBFileInfo::Status::Missing:
        return QStringLiteral("missing");
    case TAxThumbsDBFileInfo::Status::Undecodable:
        return QStringLiteral("undecodable");
    case TAxThumbsDBFileInfo::Status::Orphan:
        return QStringLiteral("orphan");
    }
    return {};
}

QString kindName(TAxThumbsDBFileInfo::Kind kind)
{
    switch (kind) {
    case TAxThumbsDBFileInfo::Kind::Catalog:
        return QStringLiteral("catalog");
    case TAxThumbsDBFileInfo::Kind::Win7:
        return QStringLiteral("win7");
    case TAxThumbsDBFileInfo::Kind::Orphan:
        return QStringLiteral("orphan");
    }
    return {};
}

QString modifiedText(const TAxThumbsDBFileInfo& entry)
{
    const QDateTime modified = entry.modifiedUtc();
    if (!modified.isValid())
        return {};
    // Written by hand: QDateTime::toString was a sixth of a long listing. Years outside 0..9999
    // keep Qt's own form.
    const QDate date = modified.date();
    const QTime time = modified.time();
    if (date.year() < 0 || date.year() > 9999)
        return modified.toString(Qt::ISODate);
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(), date.day(),
                  time.hour(), time.minute(), time.second());
    return QString::fromLatin1(text);
}

QStringList cachePaths(const CliOptions& options, FILE* err, bool& failed)
{
    if (!options.recursive)
        return options.paths;
    QStringList found;
    for (const QString& path : options.paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            found << path; // a file is read as given; a missing one fails when it is opened
            continue;
        }
        if (!info.isReadable()) {
            print(err, QStringLiteral("vistrel-cli: %1: the folder cannot be read\n")
                           .arg(QDir::toNativeSeparators(path)));
            failed = true;
            continue;
        }
        // Links are not followed, so a link back up the tree cannot make the walk go round.
        QStringList inTree;
        QDirIterator walk(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            walk.next();
            if (walk.fileName().compare(QLatin1String("thumbs.db"), Qt::CaseInsensitive) == 0)
                inTree << walk.filePath();
        }
        inTree.sort();
        found << inTree;
    }
    return found;
}

ProgressBar::ProgressBar(FILE* stream, int total)
    : m_stream(stream)
    , m_total(total)
    , m_enabled(total > 0 && isatty(fileno(stream)))
{
}

void ProgressBar::show(int done)
{
    if (!m_enabled)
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
