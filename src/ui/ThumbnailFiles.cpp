// Writing thumbnails out of the window; see ThumbnailFiles.h.
#include "ThumbnailFiles.h"

#include "platform/jpeg/JpegEncode.h"
#include "thumbcache/AxThumbsDB.h"
#include "thumbcache/ThumbExport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtEndian>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif
#include <limits>

namespace {
constexpr int FileHeaderSize = 14;      // BITMAPFILEHEADER
constexpr int InfoHeaderSize = 40;      // BITMAPINFOHEADER
constexpr qint32 PixelsPerMetre = 3780; // 96 dots per inch

QString shown(const QString& fileName)
{
    return QDir::toNativeSeparators(fileName);
}

void putU16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The picture in a format whose bytes go into the bitmap as they are, or after swapping
// red and blue: the depth follows what the decoder made of the thumbnail.
QImage inBitmapFormat(const QImage& picture)
{
    switch (picture.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return picture;
    default:
        return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                 : QImage::Format_RGB888);
    }
}

QByteArray bitmapBytes(const QImage& source)
{
    const QImage picture = inBitmapFormat(source);
    const int bitsPerPixel = picture.depth();
    const QList<QRgb> palette = bitsPerPixel == 8 ? picture.colorTable() : QList<QRgb>();
    // Rows are padded to whole 4-byte words and stored bottom row first.
    const qint64 rowBytes = (qint64(picture.width()) * bitsPerPixel + 31) / 32 * 4;
    const qint64 pixelBytes = rowBytes * picture.height();
    const qint64 pixelOffset = FileHeaderSize + InfoHeaderSize + 4 * qint64(palette.size());
    if (pixelOffset + pixelBytes > std::numeric_limits<qint32>::max())
        throw EExportError(QStringLiteral("a picture of %1 x %2 pixels is too large for a bitmap")
                               .arg(picture.width())
                               .arg(picture.height()));

    QByteArray out;
    out.reserve(int(pixelOffset + pixelBytes));
    out.append("BM", 2);
    putU32(out, quint32(pixelOffset + pixelBytes));
    putU32(out, 0); // two reserved words
    putU32(out, quint32(pixelOffset));
    putU32(out, InfoHeaderSize);
    putU32(out, quint32(picture.width()));
    putU32(out, quint32(picture.height())); // positive: bottom-up
    putU16(out, 1);                         // planes
    putU16(out, quint16(bitsPerPixel));
    putU32(out, 0); // BI_RGB, uncompressed
    putU32(out, quint32(pixelBytes));
    putU32(out, PixelsPerMetre);
    putU32(out, PixelsPerMetre);
    putU32(out, quint32(palette.size())); // colours used
    putU32(out, 0);                       // all of them important
    for (QRgb colour : palette) {
        const char entry[4] = {char(qBlue(colour)), char(qGreen(colour)), char(qRed(colour)), 0};
        out.append(entry, 4);
    }
    const qint64 usedBytes = qint64(picture.width()) * bitsPerPixel / 8;
    QByteArray row(int(rowBytes), '\0');
    for (int y = picture.height() - 1; y >= 0; --y) {
        const uchar* line = picture.constScanLine(y);
        if (picture.format() == QImage::Format_RGB888) {
            // The bitmap stores blue, green, red.
            for (qint64 x = 0; x < usedBytes; x += 3) {
                row[x] = char(line[x + 2]);
                row[x + 1] = char(line[x + 1]);
                row[x + 2] = char(line[x]);
            }
        } else {
            // 8-bit indexes, and 32-bit pixels kept in memory as blue, green, red, alpha.
            std::memcpy(row.data(), line, std::size_t(usedBytes));
        }
        out.append(row);
    }
    return out;
}

#ifdef Q_OS_UNIX
// Writes all of `bytes` to `descriptor`, or returns the error number.
int writeAll(int descriptor, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0)
            done += written;
        else if (written == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}
#endif

// Puts `bytes` in place of whatever `fileName` holds, whole or not at all: they go to a new
// file beside it first, which takes the name only once every byte is written and the file
// closed without an error. A disk that fills up leaves the old file as it was and no new one.
void writeWhole(const QString& fileName, const QByteArray& bytes)
{
#ifdef Q_OS_UNIX
    // Straight system calls: a buffered QFile reports a write that the disk cut short as done.
    const QByteArray target = QFile::encodeName(fileName);
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = target + ".vistrel-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        throw EExportError(QStringLiteral("cannot write %1: %2")
                               .arg(shown(fileName), QString::fromLocal8Bit(std::strerror(errno))));
    int error = writeAll(descriptor, bytes);
    if (::close(descriptor) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        throw EExportError(QStringLiteral("cannot write %1: %2")
                               .arg(shown(fileName), QString::fromLocal8Bit(std::strerror(error))));
    }
#else
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit() ||
        QFileInfo(fileName).size() != bytes.size())
        throw EExportError(QStringLiteral("cannot write %1: %2").arg(shown(fileName), file.errorString()));
#endif
}

QByteArray pngBytes(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture))
        throw EExportError(QStringLiteral("cannot make a PNG of the picture: %1").arg(writer.errorString()));
    return bytes;
}
} // namespace

QString listedSaveName(const TAxThumbsDB& database, int row)
{
    const TAxThumbsDBFileInfo& entry = *database.entry(row);
    if (entry.kind == TAxThumbsDBFileInfo::Kind::Catalog)
        return database.ThumbnailItems.Strings(row);
    // A stream's own name is listed; the file it becomes needs the extension of its content.
    return database.ThumbnailItems.Strings(row) + QLatin1Char('.') + entry.pictureExtension();
}

QString offeredSaveName(const TAxThumbsDB& database, int row)
{
    TAxThumbsDBFileInfo& entry = *database.entry(row);
    // A name read from a cache is outside input: were it a path, the dialog would open in its
    // folder with its file picked, and Enter would replace that file.
    const QString listed = safeFileName(database.ThumbnailItems.Strings(row), entry.fallbackSaveName());
    const QString extension = exportedExtension(entry);
    // A name that already says what it holds is offered as it is ("photo.jpeg", "b1.JPG").
    const QString current = QFileInfo(listed).suffix().toLower();
    const bool fits = extension == QLatin1String("png")
                          ? current == QLatin1String("png")
                          : QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                        QStringLiteral("jfif")}
                                .contains(current);
    return fits ? listed : withExtension(listed, extension);
}

void writeStoredBytesFile(const QString& fileName, const QByteArray& bytes)
{
    writeWhole(fileName, bytes);
}

SavedFileType savedFileTypeFor(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("bmp"))
        return SavedFileType::Bitmap;
    if (extension == QLatin1String("png"))
        return SavedFileType::Png;
    return SavedFileType::StoredBytes;
}

void writeBitmapFile(const QString& fileName, const QImage& picture)
{
    Q_ASSERT(!picture.isNull());
    writeWhole(fileName, bitmapBytes(picture));
}

void writePngFile(const QString& fileName, const QImage& picture)
{
    Q_ASSERT(!picture.isNull());
    writeWhole(fileName, pngBytes(picture));
}

void writeJpegFile(const QString& fileName, const QImage& picture)
{
    Q_ASSERT(!picture.isNull());
    // Made from a picture that was itself decoded from a JPEG, so a high quality loses little more.
    writeWhole(fileName, encodeJpeg(picture, 95));
}

SaveAllResult saveAllThumbnails(const TAxThumbsDB& database, const QString& folder,
                                const std::function<bool(int done)>& goOn)
{
    ThumbnailWriter writer(folder);
    writer.ensureFolder();
    SaveAllResult result;
    const int count = database.GetThumbnailCount();
    writer.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (!goOn(i)) {
            result.cancelled = true;
            return result;
        }
        TAxThumbsDBFileInfo& entry = *database.entry(i);
        if (!entry.hasPicture()) {
            ++result.withoutPicture;
            continue;
        }
        // The bytes `vistrel-cli extract` writes, under the name as the list shows it.
        const ExportedPicture picture = exportedPicture(entry, listedSaveName(database, i));
        writer.write(picture.name, picture.fallback, picture.bytes);
        ++result.written;
    }
    goOn(count);
    return result;
}
