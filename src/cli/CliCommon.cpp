// What the commands of vistrel-cli share.
#include "cli/CliCommon.h"

#include <QDate>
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

std::unique_ptr<TAxThumbsDB> openCache(const QString& path, TAxThumbsDB::Pictures pictures)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        auto database = std::make_unique<TAxThumbsDB>(path, TAxThumbsDB::Source::Folder, pictures);
        if (database->GetFileName().isEmpty())
            throw EThumbsDBError(
                QStringLiteral("%1: the folder holds no thumbs.db").arg(QDir::toNativeSeparators(path)));
        return database;
    }
    if (!info.exists())
        throw EThumbsDBError(
            QStringLiteral("%1: no such file or folder").arg(QDir::toNativeSeparators(path)));
    return std::make_unique<TAxThumbsDB>(path, TAxThumbsDB::Source::CacheFile, pictures);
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
    const std::optional<qint64> milliseconds = entry.modifiedMSecsSinceEpoch();
    if (!milliseconds)
        return {};
    // Times from year 10000 on keep Qt's own form.
    constexpr qint64 MSecsOfYear10000 = 253402300800000;
    if (*milliseconds >= MSecsOfYear10000)
        return entry.modifiedUtc().toString(Qt::ISODate);
    // Written from the date's parts: QDateTime's conversion and toString were a sixth of a long
    // listing.
    constexpr qint64 MSecsPerDay = 86400000;
    constexpr qint64 JulianDayOf1970 = 2440588;
    qint64 days = *milliseconds / MSecsPerDay;
    qint64 intoDay = *milliseconds % MSecsPerDay;
    if (intoDay < 0) { // before 1970: the day before, counted from its start
        --days;
        intoDay += MSecsPerDay;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    QDate::fromJulianDay(JulianDayOf1970 + days).getDate(&year, &month, &day);
    const int seconds = int(intoDay / 1000);
    char text[] = "yyyy-MM-ddTHH:mm:ssZ";
    const auto put = [&text](int offset, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[offset + i] = char('0' + value % 10);
    };
    put(0, year, 4); // 1601 to 9999 here
    put(5, month, 2);
    put(8, day, 2);
    put(11, seconds / 3600, 2);
    put(14, seconds / 60 % 60, 2);
    put(17, seconds % 60, 2);
    return QString::fromLatin1(text, qsizetype(sizeof text - 1));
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
