// Opening and locking files with the statuses of the operating system's structured storage.
#include "LockedFile.h"

#include "ByteSource.h"
#include "StorageCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

HRESULT statusForErrno(int error, const QString& path)
{
    switch (error) {
    case ENOENT:
        // The system tells a missing file from a missing folder on the way to it.
        return QFileInfo(path).absoluteDir().exists() ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case EROFS:
        return STG_E_DISKISWRITEPROTECTED;
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
        return STG_E_MEDIUMFULL;
    default:
        return STG_E_UNKNOWN;
    }
}

[[noreturn]] void failOnErrno(int error, const QString& path, const char* action)
{
    failWith(statusForErrno(error, path),
             QStringLiteral("%1: %2 failed: %3")
                 .arg(path, QLatin1String(action), QString::fromLocal8Bit(std::strerror(error))));
}

int openDescriptor(const QString& path, LockedFile::Access access, LockedFile::Creation creation)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come (and a terminal
    // device for its carrier). What was opened is checked on its descriptor, not by name
    // beforehand, so a file swapped in between cannot slip past.
    int flags = O_CLOEXEC | O_NONBLOCK | (access == LockedFile::Access::ReadOnly ? O_RDONLY : O_RDWR);
    if (creation == LockedFile::Creation::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (creation == LockedFile::Creation::CreateOrReplace)
        flags |= O_CREAT;
    int descriptor;
    do
        descriptor = ::open(encodeFileName(path).constData(), flags, 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        failOnErrno(errno, path, "open");
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        failOnErrno(error, path, "stat");
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        failWith(STG_E_ACCESSDENIED, QStringLiteral("%1 is not a regular file").arg(path));
    }
    // A regular file's reads never block; the flag goes so that nothing later depends on it.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// Share modes become flock locks, which our other processes (and other opens in this one)
// honour. Anything that writes, or denies others reading, holds the lock alone; a conflict is
// reported as the system reports a file another program holds open against our share mode:
// STG_E_SHAREVIOLATION, at once, never by waiting.
// Reading takes a shared lock, whatever share mode it asked for: readers do not harm each other,
// and a reader that held the file alone would turn every other one away (the design's
// exclusive sharing keeps writers out on Windows, which the shared lock still does here). When
// even that is refused, the file is read unlocked: an advisory lock binds only those who ask for
// it, and any user who can read the file may hold one alone on it; giving way would let them
// stop the examination of a cache. Returns whether a lock is held.
bool lockDescriptor(int descriptor, const QString& path, LockedFile::Access access, LockedFile::Lock lock)
{
    const bool reading = access == LockedFile::Access::ReadOnly;
    const int operation = (reading || lock == LockedFile::Lock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int result;
    do
        result = ::flock(descriptor, operation);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    const int error = errno;
    if (reading && error == EWOULDBLOCK)
        return false;
    ::close(descriptor);
    if (error == EWOULDBLOCK)
        failWith(STG_E_SHAREVIOLATION,
                 QStringLiteral("%1: the file is open elsewhere in a mode that excludes ours").arg(path));
    failOnErrno(error, path, "lock");
}

// The UTF-8 sequence starting at `bytes[0]` of at most `available` bytes: its length and code
// point, or 0 when it is not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included).
int validUtf8Sequence(const uchar* bytes, qsizetype available, char32_t& code)
{
    const uchar lead = bytes[0];
    int length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (available < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (bytes[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

constexpr char16_t EscapedByteBase = 0xDC00;

bool isEscapedByte(QChar c)
{
    return c.unicode() >= EscapedByteBase + 0x80 && c.unicode() <= EscapedByteBase + 0xFF;
}

} // namespace

QString decodeFileName(const QByteArray& name)
{
    QString text;
    text.reserve(name.size());
    const auto* bytes = reinterpret_cast<const uchar*>(name.constData());
    for (qsizetype i = 0; i < name.size();) {
        char32_t code = 0;
        const int length = validUtf8Sequence(bytes + i, name.size() - i, code);
        if (length == 0) {
            text += QChar(char16_t(EscapedByteBase + bytes[i]));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        i += length;
    }
    return text;
}

QStringList decodeArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments << decodeFileName(QByteArray(argv[index]));
    return arguments;
}

QByteArray encodeFileName(const QString& name)
{
    if (std::none_of(name.begin(), name.end(), isEscapedByte))
        return QFile::encodeName(name);
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0; // the characters since the last escaped byte go as UTF-8
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isEscapedByte(name.at(i)))
            continue;
        bytes += QStringView(name).mid(runStart, i - runStart).toUtf8();
        if (i < name.size())
            bytes += char(name.at(i).unicode() - EscapedByteBase);
        runStart = i + 1;
    }
    return bytes;
}

std::unique_ptr<LockedFile> LockedFile::open(const QString& path, Access access, Lock lock, Creation creation)
{
    const int descriptor = openDescriptor(path, access, creation);
    lockDescriptor(descriptor, path, access, lock);
    return std::unique_ptr<LockedFile>(new LockedFile(path, descriptor, access, lock));
}

LockedFile::LockedFile(QString path, int descriptor, Access access, Lock lock)
    : m_path(std::move(path))
    , m_descriptor(descriptor)
    , m_access(access)
    , m_lock(lock)
{
}

LockedFile::~LockedFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

int LockedFile::releaseDescriptor()
{
    return std::exchange(m_descriptor, -1);
}

quint64 LockedFile::sizeInBytes() const
{
    struct stat status
    {
    };
    if (::fstat(m_descriptor, &status) != 0)
        failOnErrno(errno, m_path, "stat");
    return quint64(status.st_size);
}

void LockedFile::reopenReplaced()
{
    const int descriptor = openDescriptor(m_path, m_access, Creation::OpenExisting);
    lockDescriptor(descriptor, m_path, m_access, m_lock);
    ::close(m_descriptor);
    m_descriptor = descriptor;
}

std::shared_ptr<const ByteSource> openFileForReading(const QString& path)
{
    std::unique_ptr<LockedFile> file =
        LockedFile::open(path, LockedFile::Access::ReadOnly, LockedFile::Lock::Shared);
    const quint64 size = file->sizeInBytes();
    return std::make_shared<FileByteSource>(file->releaseDescriptor(), size, path,
                                            FileByteSource::Descriptor::Owned);
}
