// Opening and locking files with the statuses of the operating system's structured storage.
#include "platform/cfb/LockedFile.h"

#include "platform/cfb/StorageCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int flags = O_CLOEXEC | (access == LockedFile::Access::ReadOnly ? O_RDONLY : O_RDWR);
    if (creation == LockedFile::Creation::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (creation == LockedFile::Creation::CreateOrReplace)
        flags |= O_CREAT;
    int descriptor;
    do
        descriptor = ::open(QFile::encodeName(path).constData(), flags, 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        failOnErrno(errno, path, "open");
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        failWith(STG_E_ACCESSDENIED, QStringLiteral("%1: not a regular file").arg(path));
    }
    return descriptor;
}

// Share modes become flock locks, which our other processes (and other opens in this one) honour:
// readers that let others read share a lock; anything that writes or denies reading holds it
// alone. A conflict is reported as the system reports a file another program holds open against
// our share mode: STG_E_SHAREVIOLATION.
void lockDescriptor(int descriptor, const QString& path, LockedFile::Lock lock)
{
    const int operation = (lock == LockedFile::Lock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int result;
    do
        result = ::flock(descriptor, operation);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return;
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK)
        failWith(STG_E_SHAREVIOLATION,
                 QStringLiteral("%1: the file is open elsewhere in a mode that excludes ours").arg(path));
    failOnErrno(error, path, "lock");
}

} // namespace

std::unique_ptr<LockedFile> LockedFile::open(const QString& path, Access access, Lock lock, Creation creation)
{
    const int descriptor = openDescriptor(path, access, creation);
    lockDescriptor(descriptor, path, lock);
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
    ::close(m_descriptor);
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
    lockDescriptor(descriptor, m_path, m_lock);
    ::close(m_descriptor);
    m_descriptor = descriptor;
}
