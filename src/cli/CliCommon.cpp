// What the commands of vistrel-cli share.
#include "CliCommon.h"

#include "LockedFile.h"

#include <QDate>
#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

void print(FILE* stream, const QString& text)
{
    print(stream, (stream == stderr ? terminalText(text, NewLines::Keep) : text).toUtf8());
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
    if (std::none_of(text.begin(), text.end(), escaped))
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

std::unique_ptr<TAxThumbsDB> openCache(const QString& path, TAxThumbsDB::Pictures pictures)
{
    // By the name's bytes: a path found by -r need not be UTF-8.
    struct stat status
    {
    };
    const bool exists = ::stat(encodeFileName(path).constData(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        auto database = std::make_unique<TAxThumbsDB>(path, TAxThumbsDB::Source::Folder, pictures);
        if (database->GetFileName().isEmpty())
            throw EThumbsDBError(
                QStringLiteral("%1: the folder holds no thumbs.db").arg(QDir::toNativeSeparators(path)));
        return database;
    }
    if (!exists)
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
    case TAxThumbsDBFileInfo::Status::Damaged:
        return QStringLiteral("damaged");
    case TAxThumbsDBFileInfo::Status::StreamTooLarge:
        return QStringLiteral("too large");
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

namespace {

// Every thumbs.db (any case of the name) in the tree below `root`, as the bytes of their paths.
// The walk goes by bytes, not through QString: a folder whose name is not UTF-8 (Latin-1 from an
// old disk) has no QString form that opens it, and Qt's own walk passes it over without a word.
// Links are not followed, so a link back up the tree cannot make the walk go round. Anything
// named thumbs.db that is no folder is taken, also a FIFO or a device: opening it says what it
// is. A folder that cannot be read is reported and the walk goes on.
std::vector<QByteArray> findCaches(const QByteArray& root, FILE* err, bool& failed)
{
    std::vector<QByteArray> found;
    std::vector<QByteArray> folders{root};
    while (!folders.empty()) {
        QByteArray folder = std::move(folders.back());
        folders.pop_back();
        if (!folder.endsWith('/'))
            folder += '/';
        DIR* dir = ::opendir(folder.constData());
        if (dir == nullptr) {
            const int error = errno;
            print(err, QStringLiteral("vistrel-cli: %1: the folder cannot be read: %2\n")
                           .arg(QDir::toNativeSeparators(decodeFileName(folder.chopped(1))),
                                QString::fromLocal8Bit(std::strerror(error))));
            failed = true;
            continue;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (const int error = errno) {
                    print(err,
                          QStringLiteral("vistrel-cli: %1: the folder could not be read to its end: %2\n")
                              .arg(QDir::toNativeSeparators(decodeFileName(folder.chopped(1))),
                                   QString::fromLocal8Bit(std::strerror(error))));
                    failed = true;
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
            } else if (::strcasecmp(name, "thumbs.db") == 0) {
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

QStringList cachePaths(const CliOptions& options, FILE* err, bool& failed)
{
    if (!options.recursive)
        return options.paths;
    QStringList found;
    for (const QString& path : options.paths) {
        const QByteArray root = encodeFileName(path);
        struct stat status
        {
        };
        if (::stat(root.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            found << path; // a file is read as given; a missing one fails when it is opened
            continue;
        }
        QStringList inTree;
        for (const QByteArray& cache : findCaches(root, err, failed))
            inTree << decodeFileName(cache);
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
