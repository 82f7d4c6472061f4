// list and extract.
#include "cli/CliCommands.h"

#include "cli/JsonText.h"
#include "storage/Storages.h"
#include "thumbcache/AxThumbsDB.h"
#include "thumbcache/SizeText.h"
#include "thumbcache/ThumbExport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <unistd.h>

namespace {

void print(FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

void print(FILE* stream, const QString& text)
{
    print(stream, text.toUtf8());
}

// Opens PATH as the window would: a folder's thumbs.db, or the given cache file itself.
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

QString pictureText(const TAxThumbsDBFileInfo& entry)
{
    if (entry.status == TAxThumbsDBFileInfo::Status::Missing)
        return entry.dwIndex == 0 ? QStringLiteral("none: entry number 0 names no stream")
                                  : QStringLiteral("none: stream %1 missing").arg(entry.streamName);
    if (!entry.decodable)
        return QStringLiteral("none: not a readable picture");
    QString text = QStringLiteral("%1\u00D7%2").arg(entry.jpgThumb.Width()).arg(entry.jpgThumb.Height());
    if (entry.format == TAxThumbsDBFileInfo::Format::Png)
        text += QStringLiteral(" PNG");
    else if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
        text += QStringLiteral(" (Windows 2000)");
    if (entry.kind == TAxThumbsDBFileInfo::Kind::Orphan)
        text += QStringLiteral(", orphan");
    return text;
}

QString modifiedText(const TAxThumbsDBFileInfo& entry)
{
    const QDateTime modified = entry.modifiedUtc();
    return modified.isValid() ? modified.toString(Qt::ISODate) : QString();
}

void printTable(const TAxThumbsDB& database, FILE* out)
{
    const QStringList headings = {QStringLiteral("Item"), QStringLiteral("Name"), QStringLiteral("Size"),
                                  QStringLiteral("Modified (UTC)"), QStringLiteral("Picture")};
    std::vector<QStringList> rows;
    rows.reserve(size_t(database.GetThumbnailCount()));
    std::vector<qsizetype> widths;
    for (const QString& heading : headings)
        widths.push_back(heading.size());
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        QStringList row = {QString::number(entry.dwIndex), entry.storedName,
                           FormatByteSize(entry.dwSizeOfJPGStream), modifiedText(entry), pictureText(entry)};
        for (size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], row.at(qsizetype(column)).size());
        rows.push_back(std::move(row));
    }
    auto line = [&](const QStringList& cells) {
        QString text;
        for (qsizetype column = 0; column < cells.size(); ++column) {
            const bool last = column + 1 == cells.size();
            const QString& cell = cells.at(column);
            // Numbers and sizes read best right-aligned.
            if (column == 0 || column == 2)
                text += cell.rightJustified(widths[size_t(column)]);
            else
                text += last ? cell : cell.leftJustified(widths[size_t(column)]);
            if (!last)
                text += QStringLiteral("  ");
        }
        print(out, text + QLatin1Char('\n'));
    };
    line(headings);
    for (const QStringList& row : rows)
        line(row);
}

void printJson(const QString& path, const TAxThumbsDB& database, FILE* out)
{
    QByteArray json = "{\"file\": " + jsonString(path) + ", \"catalog\": ";
    if (database.HasCatalog()) {
        json += "{\"signature\": " + QByteArray::number(database.GetCatalogSignature()) +
                ", \"count\": " + QByteArray::number(database.GetCatalogItemCount()) +
                ", \"width\": " + QByteArray::number(database.GetThumbSize().cx) +
                ", \"height\": " + QByteArray::number(database.GetThumbSize().cy) + "}";
    } else {
        json += "null";
    }
    json += ", \"entries\": [";
    print(out, json);
    for (int i = 0; i < database.GetThumbnailCount(); ++i) {
        const TAxThumbsDBFileInfo& entry = *database.entry(i);
        const QByteArray& bytes = entry.storedBytes;
        const bool ok = entry.hasPicture() && entry.decodable;
        const QString modified = modifiedText(entry);
        QByteArray item = i == 0 ? "\n  {" : ",\n  {";
        item += "\"index\": " + QByteArray::number(entry.dwIndex);
        item += ", \"name\": " + jsonString(entry.storedName);
        item += ", \"kind\": " + jsonString(kindName(entry.kind));
        if (entry.format == TAxThumbsDBFileInfo::Format::Type1)
            item += ", \"format\": \"type1\"";
        item += ", \"size\": " + QByteArray::number(entry.dwSizeOfJPGStream);
        item += ", \"bytes\": " + QByteArray::number(bytes.size());
        item += ", \"sha256\": " +
                (entry.hasPicture()
                     ? '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + '"'
                     : QByteArray("null"));
        item += ", \"modified\": " + (modified.isEmpty() ? QByteArray("null") : jsonString(modified));
        item += ", \"width\": " + (ok ? QByteArray::number(entry.jpgThumb.Width()) : QByteArray("null"));
        item += ", \"height\": " + (ok ? QByteArray::number(entry.jpgThumb.Height()) : QByteArray("null"));
        item += ", \"status\": " + jsonString(statusName(entry.status)) + "}";
        print(out, item);
    }
    print(out, QByteArray(database.GetThumbnailCount() > 0 ? "\n]}\n" : "]}\n"));
}

// A one-line bar on a terminal, redrawn in place; nothing when stderr is a file or a pipe.
class ProgressBar
{
public:
    ProgressBar(FILE* stream, int total)
        : m_stream(stream)
        , m_total(total)
        , m_enabled(total > 0 && isatty(fileno(stream)))
    {
    }
    void show(int done)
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

private:
    FILE* m_stream;
    int m_total;
    bool m_enabled;
    int m_lastPercent = -1;
};

} // namespace

int runList(const CliOptions& options, FILE* out, FILE* err)
{
    const QString& path = options.paths.first();
    try {
        const auto database = openCache(path);
        if (options.json)
            printJson(path, *database, out);
        else
            printTable(*database, out);
        return ExitDone;
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        return ExitFailed;
    }
}

int runExtract(const CliOptions& options, FILE* out, FILE* err)
{
    const QString& path = options.paths.first();
    std::unique_ptr<TAxThumbsDB> database;
    try {
        database = openCache(path);
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        return ExitFailed;
    }

    ThumbnailWriter writer(options.outputFolder);
    try {
        writer.ensureFolder();
    } catch (const AppError& e) {
        print(err, QStringLiteral("vistrel-cli: %1\n").arg(e.message()));
        return ExitFailed;
    }

    int written = 0;
    int withoutPicture = 0;
    int failed = 0;
    const int count = database->GetThumbnailCount();
    ProgressBar progress(err, count);
    for (int i = 0; i < count; ++i) {
        const TAxThumbsDBFileInfo& entry = *database->entry(i);
        if (!entry.hasPicture()) {
            ++withoutPicture;
        } else {
            try {
                writer.write(
                    entry.saveName(),
                    QStringLiteral("thumbnail-%1.%2").arg(entry.dwIndex).arg(entry.pictureExtension()),
                    options.raw ? entry.storedBytes : entry.jpgThumb.Data());
                ++written;
            } catch (const AppError& e) {
                ++failed;
                print(err, QStringLiteral("\nvistrel-cli: %1\n").arg(e.message()));
            }
        }
        progress.show(i + 1);
    }
    print(out, QStringLiteral("%1: %2 written, %3 without picture, %4 failed\n")
                   .arg(QDir::toNativeSeparators(path))
                   .arg(written)
                   .arg(withoutPicture)
                   .arg(failed));
    return failed > 0 ? ExitFailed : ExitDone;
}

int runCommandLine(const QStringList& arguments, FILE* out, FILE* err)
{
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        print(err, QStringLiteral("vistrel-cli: %1\n\n%2").arg(parsed.error, usageText()));
        return ExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.help) {
        print(out, usageText());
        return ExitDone;
    }
    if (options.version) {
        print(out, QStringLiteral("vistrel-cli %1\n").arg(QStringLiteral(VISTREL_VERSION)));
        return ExitDone;
    }
    switch (options.command) {
    case CliOptions::Command::List:
        return runList(options, out, err);
    case CliOptions::Command::Extract:
        return runExtract(options, out, err);
    case CliOptions::Command::None:
        break;
    }
    return ExitUsage;
}
