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

namespace {

constexpr qint64 TicksPerMillisecond = 10000;
constexpr qint64 MillisecondsPerDay = 86400000;
constexpr quint64 FileTimeOfUnixEpoch = 116444736000000000ULL; // 1970-01-01 in FILETIME ticks
constexpr quint64 FileTimeOfYear10000 = 2650467744000000000ULL;

// Year, month and day of a day counted from 1970-01-01 in the proleptic Gregorian calendar
// (as QDate counts): whole 400-year eras, then the day within its era, with years taken to
// start on 1 March so that the leap day falls at the end.
void civilDate(qint64 daysSince1970, int& year, int& month, int& day)
{
    const qint64 shifted = daysSince1970 + 719468; // days since 0000-03-01
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 dayOfEra = shifted - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    month = int(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

QString modifiedText(const TAxThumbsDBFileInfo& entry)
{
    const quint64 ticks = entry.fileTime();
    if (ticks == 0)
        return {};
    // Written by hand: QDateTime's conversion and toString were a sixth of a long listing.
    // Times from year 10000 on keep Qt's own form.
    if (ticks >= FileTimeOfYear10000)
        return entry.modifiedUtc().toString(Qt::ISODate);
    // As modifiedUtc(): whole milliseconds, cut toward zero, on either side of 1970.
    const qint64 milliseconds = (qint64(ticks) - qint64(FileTimeOfUnixEpoch)) / TicksPerMillisecond;
    qint64 days = milliseconds / MillisecondsPerDay;
    qint64 intoDay = milliseconds % MillisecondsPerDay;
    if (intoDay < 0) {
        --days;
        intoDay += MillisecondsPerDay;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    civilDate(days, year, month, day);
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
