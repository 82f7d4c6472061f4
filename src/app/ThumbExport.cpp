// Safe names and non-destructive writing of thumbnails.
#include "ThumbExport.h"

#include "AxThumbsDB.h"
#include "EntryText.h"
#include "FileTime.h"
#include "JpegRead.h"
#include "PngFile.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Longest name, in UTF-8 bytes, that common file systems take (ext4, NTFS in UTF-16 units).
constexpr qsizetype MaxNameBytes = 240;

bool isReservedDeviceName(const QString& name)
{
    // Windows reserves these names whatever the extension ("nul.jpg" is the null device too).
    const QStringView stemView = QStringView(name).left(name.indexOf(QLatin1Char('.'))).trimmed();
    if (stemView.size() < 3 || stemView.size() > 7) // CON, COM1, CONIN$, CONOUT$ and the like
        return false;
    const QString stem = stemView.toString().toUpper();
    static const QStringList reserved = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                         QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                         QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (reserved.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return stem.at(3).isDigit() || stem.at(3) == QChar(0xB9) || stem.at(3) == QChar(0xB2) ||
               stem.at(3) == QChar(0xB3);
    return false;
}

// Shortens `name` to the byte limit, keeping its extension.
QString shortened(const QString& name)
{
    // A UTF-16 unit never takes more than three bytes in UTF-8.
    if (name.size() * 3 <= MaxNameBytes || name.toUtf8().size() <= MaxNameBytes)
        return name;
    const QString suffix = QFileInfo(name).suffix();
    const QString extension = suffix.isEmpty() || suffix.size() > 16 ? QString() : QLatin1Char('.') + suffix;
    QString stem = name.left(name.size() - extension.size());
    while (!stem.isEmpty() && (stem + extension).toUtf8().size() > MaxNameBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + extension;
}

// The names of everything in `folder`, hidden ones included. On Unix read straight from the
// directory: QDir makes a QFileInfo of each entry to filter it, which took a tenth of an extract
// into a folder holding a large cache's pictures already.
QStringList namesIn(const QString& folder)
{
#ifdef Q_OS_UNIX
    QStringList names;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(QFile::encodeName(folder).constData()),
                                                        ::closedir);
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names << QFile::decodeName(name);
    }
    return names;
#else
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
#endif
}

#ifdef Q_OS_UNIX
// Writes all of `bytes` to `descriptor` and closes it; 0, or the first error number. Straight
// system calls: a buffered QFile reports a write the disk cut short as done, and QFile's own
// work is a large part of writing a picture of a few kilobytes (bench/thumbcache's extract
// against tar shows what is left).
int writeAll(int descriptor, const QByteArray& bytes, quint64 fileTime)
{
    qsizetype done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0)
            done += written;
        else if (written < 0 && errno != EINTR)
            error = errno;
        else if (written == 0)
            error = EIO;
    }
    if (error == 0 && fileTime != 0) {
        // On the descriptor: a second lookup of the path would cost about as much as the write.
        constexpr qint64 SecondsFrom1601To1970 = 11644473600;
        timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT; // the access time stays
        times[1].tv_sec = time_t(qint64(fileTime / 10000000) - SecondsFrom1601To1970);
        times[1].tv_nsec = long(fileTime % 10000000) * 100;
        ::futimens(descriptor, times); // a file system without the time keeps the file's own
    }
    return error;
}

// 0, or the error number closing `descriptor` met (EINTR is no failure).
int closeChecked(int descriptor)
{
    return ::close(descriptor) != 0 && errno != EINTR ? errno : 0;
}

int writeAllAndClose(int descriptor, const QByteArray& bytes, quint64 fileTime = 0)
{
    const int error = writeAll(descriptor, bytes, fileTime);
    const int closeError = closeChecked(descriptor);
    return error != 0 ? error : closeError;
}

// A new file named `prefix` and a random ending, made as a new picture is (O_EXCL, and the
// permissions the umask leaves): its descriptor, with its name in `path`; -1 with errno set
// when none can be made.
int createPassingFile(const QByteArray& prefix, QByteArray& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1; // errno is EEXIST: every name tried is taken
}
#endif

// The decoded picture of a Windows 2000 thumbnail, or a null picture when nothing of it decodes.
// A decode that fails part way keeps what it got, as the preview shows it. Decoded here rather
// than through the entry's bitmap, which only a program linked with Qt Gui can make.
RgbPicture decodedType1(const TAxThumbsDBFileInfo& entry)
{
    RgbPicture picture;
    decodeJpegToRgb(entry.jpgThumb.Data(), picture);
    return picture;
}

} // namespace

void replaceFileWhole(const QString& fileName, const QByteArray& bytes)
{
    const QString shown = QDir::toNativeSeparators(fileName);
#ifdef Q_OS_UNIX
    // The bytes go to a new file beside the target first, which takes its name only once every
    // byte is written and the file closed without an error.
    const QByteArray target = QFile::encodeName(fileName);
    QByteArray temporary;
    const int descriptor = createPassingFile(target + ".vistrel-", temporary);
    if (descriptor < 0)
        throw EExportError(QStringLiteral("Cannot create file %1: %2")
                               .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    int error = writeAllAndClose(descriptor, bytes);
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        throw EExportError(QStringLiteral("Cannot write file %1: %2")
                               .arg(shown, QString::fromLocal8Bit(std::strerror(error))));
    }
#else
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit() ||
        QFileInfo(fileName).size() != bytes.size())
        throw EExportError(QStringLiteral("Cannot write file %1: %2").arg(shown, file.errorString()));
#endif
}

QString copyName(const QString& name, int copy, NameKind kind)
{
    // Put together without QString::arg, which would also fill in a "%2" inside the name.
    const QString number = QStringLiteral(" (") + QString::number(copy) + QLatin1Char(')');
    const QString suffix = kind == NameKind::File ? QFileInfo(name).suffix() : QString();
    if (suffix.isEmpty() || suffix.size() == name.size() - 1)
        return name + number;
    const QString stem = name.left(name.size() - suffix.size() - 1);
    return stem + number + QLatin1Char('.') + suffix;
}

QString firstFreeName(const QString& name, NameKind kind, const std::function<bool(const QString&)>& taken)
{
    QString candidate = name;
    for (int copy = 2; taken(candidate); ++copy)
        candidate = copyName(name, copy, kind);
    return candidate;
}

QString withExtension(const QString& name, const QString& extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // A leading dot starts a hidden name rather than an extension.
    const QString stem = dot > separator + 1 ? name.left(dot) : name;
    return stem + QLatin1Char('.') + extension;
}

QString exportedExtension(TAxThumbsDBFileInfo& entry)
{
    if (entry.format == TAxThumbsDBFileInfo::Format::Type1 && !decodedType1(entry).isNull())
        return QStringLiteral("png");
    return entry.pictureExtension();
}

ExportedPicture exportedPicture(TAxThumbsDBFileInfo& entry, const QString& name)
{
    if (entry.format == TAxThumbsDBFileInfo::Format::Type1) {
        const RgbPicture picture = decodedType1(entry);
        if (!picture.isNull()) {
            const QString png = QStringLiteral("png");
            return {withExtension(name, png), withExtension(entry.fallbackSaveName(), png),
                    encodePng(picture)};
        }
    }
    return {name, entry.fallbackSaveName(), entry.jpgThumb.Data()};
}

QString safeFileName(const QString& name, const QString& fallback)
{
    // Only what follows the last separator of either kind, or a drive colon, is a file name.
    const QString last = ExtractFileName(name);

    // A mark that reorders the text (they all lie past the controls) has no glyph, only the power
    // to make the name read as another ("photo\u202Egpj.exe" as "photoexe.jpg"): it goes. Controls
    // become "_".
    const auto reordering = [](QChar c) {
        return c.unicode() > 0x9F && isControlOrReorderingMark(c.unicode());
    };
    const auto forbidden = [](QChar c) {
        return c.isSurrogate() || isControlOrReorderingMark(c.unicode()) ||
               QStringView(u"<>:\"/\\|?*").contains(c);
    };
    QString safe = last;
    if (std::any_of(last.begin(), last.end(), forbidden)) {
        safe.clear();
        for (qsizetype i = 0; i < last.size(); ++i) {
            const QChar c = last.at(i);
            if (c.isHighSurrogate() && i + 1 < last.size() && last.at(i + 1).isLowSurrogate()) {
                safe += c;
                safe += last.at(++i);
            } else if (reordering(c)) {
                continue;
            } else if (forbidden(c)) {
                safe += QLatin1Char('_'); // unpaired surrogates have no file-name form either
            } else {
                safe += c;
            }
        }
    }
    // Windows drops trailing dots and spaces, which would make "a." and "a" the same file.
    while (!safe.isEmpty() && (safe.back() == QLatin1Char('.') || safe.back() == QLatin1Char(' ')))
        safe.chop(1);
    if (safe.trimmed().isEmpty())
        safe = fallback;
    if (isReservedDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    return shortened(safe);
}

FileInTheMaking::FileInTheMaking(const QString& folder, const QString& nameHint)
{
    const QString prefix = QDir(folder).filePath(QLatin1Char('.') + nameHint + QStringLiteral(".vistrel-"));
#ifdef Q_OS_UNIX
    QByteArray path;
    const int descriptor = createPassingFile(QFile::encodeName(prefix), path);
    m_path = QFile::decodeName(path);
    if (descriptor < 0)
        throw EExportError(
            QStringLiteral("Cannot create file %1: %2")
                .arg(QDir::toNativeSeparators(m_path), QString::fromLocal8Bit(std::strerror(errno))));
    if (!m_file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        ::unlink(path.constData());
        throw EExportError(QStringLiteral("Cannot write file %1: %2")
                               .arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
    }
#else
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = prefix + QString::number(QRandomGenerator::global()->generate(), 36);
        m_file.setFileName(m_path);
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        if (!QFileInfo::exists(m_path))
            break;
    }
    throw EExportError(QStringLiteral("Cannot create file %1: %2")
                           .arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
#endif
}

FileInTheMaking::~FileInTheMaking()
{
    m_file.close();
    QFile::remove(m_path);
}

void FileInTheMaking::write(const QByteArray& piece)
{
    if (m_file.write(piece) != piece.size())
        throw EExportError(QStringLiteral("Cannot write file %1: %2")
                               .arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
}

void FileInTheMaking::finish()
{
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        throw EExportError(QStringLiteral("Cannot write file %1: %2")
                               .arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
}

ThumbnailWriter::ThumbnailWriter(QString folder, Folder kind)
    : m_folder(std::move(folder))
    , m_kind(kind)
    , m_pathPrefix(m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/'))
{
}

void ThumbnailWriter::ensureFolder() const
{
    const QString shown = QDir::toNativeSeparators(m_folder);
    if (m_kind == Folder::Below) {
#ifdef Q_OS_UNIX
        // Its parent is ours already: one mkdir makes it, and what is there instead is looked
        // at without following it.
        const QByteArray nativePath = QFile::encodeName(m_folder);
        struct stat status = {};
        if (::mkdir(nativePath.constData(), 0777) == 0)
            return;
        const int error = errno;
        if (error == EEXIST && ::lstat(nativePath.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return;
        if (error == EEXIST && S_ISLNK(status.st_mode))
            throw EExportError(
                QStringLiteral("Cannot write into the folder %1: it is a link, which pictures are never "
                               "written through")
                    .arg(shown));
        throw EExportError(QStringLiteral("Cannot create the folder %1: %2")
                               .arg(shown, QString::fromLocal8Bit(std::strerror(error))));
#else
        const QFileInfo info(m_folder);
        if (info.isSymLink() || info.isJunction())
            throw EExportError(
                QStringLiteral("Cannot write into the folder %1: it is a link, which pictures are never "
                               "written through")
                    .arg(shown));
        if (info.isDir())
            return;
        if (info.exists() || !QDir().mkdir(m_folder))
            throw EExportError(QStringLiteral("Cannot create the folder %1").arg(shown));
        return;
#endif
    }
    const QFileInfo info(m_folder);
    if (info.isDir())
        return;
    if (info.exists() || !QDir().mkpath(m_folder))
        throw EExportError(QStringLiteral("Cannot create the folder %1").arg(shown));
}

ThumbnailWriter::Written ThumbnailWriter::writeDated(const QString& name, const QString& fallback,
                                                     const QByteArray& bytes, quint64 fileTime)
{
#ifdef Q_OS_UNIX
    // The bytes go to a file without a name in the folder first, which takes its name only
    // once whole: a run killed part way leaves no picture cut short under a name of the
    // cache's, and the file it was writing goes with it. Where the file system has no such
    // files, a hidden one of a passing name stands in, and is renamed.
    const QString wanted = QDir::toNativeSeparators(m_pathPrefix + safeFileName(name, fallback));
    QByteArray passing; // empty for a file without a name
    int descriptor = ::open(QFile::encodeName(m_folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        descriptor = createPassingFile(QFile::encodeName(m_pathPrefix) + ".vistrel-", passing);
    if (descriptor < 0)
        throw EExportError(QStringLiteral("Cannot create file %1: %2")
                               .arg(wanted, QString::fromLocal8Bit(std::strerror(errno))));
    const auto fail = [&](int error) {
        if (!passing.isEmpty())
            ::unlink(passing.constData());
        throw EExportError(QStringLiteral("Cannot write file %1: %2")
                               .arg(wanted, QString::fromLocal8Bit(std::strerror(error))));
    };
    if (const int error = writeAll(descriptor, bytes, fileTime)) {
        ::close(descriptor);
        fail(error);
    }
    if (!passing.isEmpty()) {
        if (const int error = closeChecked(descriptor))
            fail(error);
        descriptor = -1;
    }
    Written written;
    try {
        written = nameFreely(name, fallback, [&](const QString& path, QString& failure) {
            return giveName(descriptor, passing, path, failure);
        });
    } catch (...) {
        if (descriptor >= 0)
            ::close(descriptor);
        if (!passing.isEmpty())
            ::unlink(passing.constData());
        throw;
    }
    if (descriptor >= 0) {
        if (const int error = closeChecked(descriptor)) {
            ::unlink(QFile::encodeName(written.path).constData());
            fail(error);
        }
    }
    return written;
#else
    return nameFreely(name, fallback, [&](const QString& path, QString& failure) {
        return createNewFile(path, bytes, fileTime, failure);
    });
#endif
}

#ifdef Q_OS_UNIX
ThumbnailWriter::Outcome ThumbnailWriter::giveName(int descriptor, const QByteArray& passingPath,
                                                   const QString& path, QString& failure)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // Neither call replaces anything: each fails when the name is there, a dangling link included.
    const int done =
        passingPath.isEmpty()
            ? ::linkat(AT_FDCWD, QByteArray("/proc/self/fd/" + QByteArray::number(descriptor)).constData(),
                       AT_FDCWD, nativePath.constData(), AT_SYMLINK_FOLLOW)
            : ::renameat2(AT_FDCWD, passingPath.constData(), AT_FDCWD, nativePath.constData(),
                          RENAME_NOREPLACE);
    if (done == 0)
        return Created;
    if (errno == EEXIST)
        return AlreadyThere;
    if (!passingPath.isEmpty() && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system that cannot rename without replacing: a second link, and the passing
        // name let go, do the same.
        const Outcome outcome = linkNewName(QFile::decodeName(passingPath), path, failure);
        if (outcome == Created)
            ::unlink(passingPath.constData());
        return outcome;
    }
    failure = QStringLiteral("Cannot create file %1: %2")
                  .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
    return Failed;
}
#endif

QString ThumbnailWriter::placeFile(const QString& name, const QString& fallback, const QString& existingPath)
{
    return nameFreely(name, fallback,
                      [&](const QString& path, QString& failure) {
                          return linkNewName(existingPath, path, failure);
                      })
        .path;
}

std::optional<ThumbnailWriter::Written> ThumbnailWriter::linkTo(const QString& name, const QString& fallback,
                                                                const QString& existingPath, bool& noLinks)
{
    noLinks = false;
#ifdef Q_OS_UNIX
    int error = 0;
    try {
        Written written = nameFreely(name, fallback, [&](const QString& path, QString& failure) {
            return linkNewName(existingPath, path, failure, &error);
        });
        written.linked = true;
        return written;
    } catch (const EExportError&) {
        // FAT and most network shares refuse a second name; EMLINK (too many already), a file
        // gone since, and the like leave the caller to write the bytes anew.
        noLinks = error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP;
        return std::nullopt;
    }
#else
    // linkNewName copies here: the caller writes the bytes itself.
    Q_UNUSED(name)
    Q_UNUSED(fallback)
    Q_UNUSED(existingPath)
    return std::nullopt;
#endif
}

ThumbnailWriter::Outcome ThumbnailWriter::linkNewName(const QString& existingPath, const QString& path,
                                                      QString& failure, int* error)
{
#ifdef Q_OS_UNIX
    // link() fails when anything of that name is there, as O_EXCL does for a new file.
    if (::link(QFile::encodeName(existingPath).constData(), QFile::encodeName(path).constData()) == 0)
        return Created;
    const int linkError = errno;
    if (linkError == EEXIST)
        return AlreadyThere;
    if (error)
        *error = linkError;
    failure = QStringLiteral("Cannot create file %1: %2")
                  .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(linkError)));
    return Failed;
#else
    Q_UNUSED(error)
    if (QFile::copy(existingPath, path))
        return Created;
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return AlreadyThere;
    failure = QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path));
    return Failed;
#endif
}

ThumbnailWriter::Written
ThumbnailWriter::nameFreely(const QString& name, const QString& fallback,
                            const std::function<Outcome(const QString& path, QString& failure)>& create)
{
    if (!m_scanned) {
        // Names already in the folder count whatever their case: the folder may sit on a file
        // system that ignores case, or be copied to one later.
        for (const QString& existing : namesIn(m_folder))
            m_taken.insert(existing.toLower());
        m_scanned = true;
    }
    const QString base = safeFileName(name, fallback);
    // Every number below the one kept for this name is taken already: a cache holding one name
    // thousands of times would otherwise try them all again for each.
    const QString baseFolded = base.toLower();
    int& nextCopy = m_nextCopy[baseFolded];
    for (int copy = std::max(nextCopy, 1);; ++copy) {
        const QString candidate = copy == 1 ? base : shortened(copyName(base, copy));
        QString folded = copy == 1 ? baseFolded : candidate.toLower();
        if (m_taken.contains(folded))
            continue;
        QString path = m_pathPrefix + candidate;
        QString failure;
        switch (create(path, failure)) {
        case Created:
            m_taken.insert(std::move(folded));
            nextCopy = copy + 1;
            return {std::move(path), copy > 1, false, false};
        case AlreadyThere:
            continue;
        case Failed:
            throw EExportError(failure);
        }
    }
}

#ifndef Q_OS_UNIX
ThumbnailWriter::Outcome ThumbnailWriter::createNewFile(const QString& path, const QByteArray& bytes,
                                                        quint64 fileTime, QString& failure)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return AlreadyThere;
        failure = QStringLiteral("Cannot create file %1: %2").arg(shown, file.errorString());
        return Failed;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failure = QStringLiteral("Cannot write file %1: %2").arg(shown, file.errorString());
        file.close();
        file.remove();
        return Failed;
    }
    if (fileTime != 0)
        file.setFileTime(fileTimeToDateTime(fileTime), QFileDevice::FileModificationTime);
    return Created;
}
#endif
