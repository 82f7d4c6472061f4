// decoded-pictures CACHE OUTDIR
//
// Writes the picture of every entry of CACHE as our own decoder shows it (the bitmap the window
// and the report show), losslessly as OUTDIR/<position>.png, and OUTDIR/index.tsv naming each
// entry. Those PNGs are the reference the files written for other programs are judged against.
//
// index.tsv, one header line then one line per entry, tab-separated:
//   position   the entry's place in the database (0-based), as TAxThumbsDB::entry() takes it
//   index      its catalog number (dwIndex)
//   storedName the name as stored (the stream's name where no catalog names it)
//   streamName the stream that holds the picture
//   fileName   the name an extracted file takes, made safe as the writer makes it
//   format     None, Jpeg, Type1 or Png
//   status     Ok, Missing, Undecodable or Orphan, or DecodeFailed when our decoder refused it
//   width, height  of the decoded picture
//   reference  the PNG written (relative to OUTDIR), empty when there is no picture
// Tabs, line breaks and other control characters in names are written as '?': the writer
// replaces them on saving anyway, so no file name can hold them.
#include "AppError.h"
#include "AxThumbsDB.h"
#include "Jpeg.h"
#include "ThumbExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <cstdio>

namespace {

QString cell(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    return text;
}

QString formatName(TAxThumbsDBFileInfo::Format format)
{
    switch (format) {
    case TAxThumbsDBFileInfo::Format::None:
        return QStringLiteral("None");
    case TAxThumbsDBFileInfo::Format::Jpeg:
        return QStringLiteral("Jpeg");
    case TAxThumbsDBFileInfo::Format::Type1:
        return QStringLiteral("Type1");
    case TAxThumbsDBFileInfo::Format::Png:
        return QStringLiteral("Png");
    case TAxThumbsDBFileInfo::Format::Bmp:
        return QStringLiteral("Bmp");
    }
    return QStringLiteral("?");
}

QString statusName(TAxThumbsDBFileInfo::Status status)
{
    switch (status) {
    case TAxThumbsDBFileInfo::Status::Ok:
        return QStringLiteral("Ok");
    case TAxThumbsDBFileInfo::Status::Missing:
        return QStringLiteral("Missing");
    case TAxThumbsDBFileInfo::Status::Undecodable:
        return QStringLiteral("Undecodable");
    case TAxThumbsDBFileInfo::Status::Orphan:
        return QStringLiteral("Orphan");
    case TAxThumbsDBFileInfo::Status::Damaged:
        return QStringLiteral("Damaged");
    case TAxThumbsDBFileInfo::Status::StreamTooLarge:
        return QStringLiteral("StreamTooLarge");
    }
    return QStringLiteral("?");
}

int run(const QString& cachePath, const QString& outputFolder)
{
    if (!QDir().mkpath(outputFolder)) {
        std::fprintf(stderr, "decoded-pictures: cannot create %s\n", qPrintable(outputFolder));
        return 1;
    }
    TAxThumbsDB database(cachePath, TAxThumbsDB::Source::CacheFile);
    QStringList lines = {QStringLiteral(
        "position\tindex\tstoredName\tstreamName\tfileName\tformat\tstatus\twidth\theight\treference")};
    int written = 0;
    int refused = 0;
    for (int position = 0; position < database.GetThumbnailCount(); ++position) {
        TAxThumbsDBFileInfo& entry = *database.entry(position);
        QString status = statusName(entry.status());
        QString reference;
        QImage bitmap;
        if (entry.picture == TAxThumbsDBFileInfo::PictureState::Readable) {
            try {
                bitmap = entry.jpgThumb.ToBitmap();
            } catch (const EPictureError& e) {
                status = QStringLiteral("DecodeFailed");
                bitmap = QImage();
                std::fprintf(stderr, "decoded-pictures: entry %d: %s\n", position, qPrintable(e.message()));
                ++refused;
            }
        }
        if (!bitmap.isNull()) {
            reference = QStringLiteral("%1.png").arg(position);
            if (!bitmap.save(QDir(outputFolder).filePath(reference), "PNG")) {
                std::fprintf(stderr, "decoded-pictures: cannot write %s\n", qPrintable(reference));
                return 1;
            }
            ++written;
        }
        lines << QStringList{QString::number(position),
                             QString::number(entry.dwIndex),
                             cell(entry.storedName),
                             cell(entry.streamName),
                             cell(safeFileName(entry.saveName(), entry.fallbackSaveName())),
                             formatName(entry.format),
                             status,
                             QString::number(bitmap.width()),
                             QString::number(bitmap.height()),
                             reference}
                     .join(QLatin1Char('\t'));
    }
    QFile index(QDir(outputFolder).filePath(QStringLiteral("index.tsv")));
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        index.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        std::fprintf(stderr, "decoded-pictures: cannot write %s\n", qPrintable(index.fileName()));
        return 1;
    }
    std::printf("%s: %d entries, %d pictures written, %d refused by our decoder\n", qPrintable(cachePath),
                database.GetThumbnailCount(), written, refused);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: decoded-pictures CACHE OUTDIR\n");
        return 2;
    }
    try {
        return run(arguments.at(1), arguments.at(2));
    } catch (const AppError& e) {
        std::fprintf(stderr, "decoded-pictures: %s\n", qPrintable(e.message()));
        return 1;
    }
}
