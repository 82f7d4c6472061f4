// A file the engine holds open, with the advisory lock that stands for the share mode it was
// opened with; both go when the object does. Opening a file to read it as a byte source.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class ByteSource;

// File names are bytes on Unix, and not all of them are UTF-8 (a Latin-1 "Fotos_été" from an
// old disk). A byte that is no part of valid UTF-8 travels in a QString as the lone surrogate
// U+DC00 + byte, as Python's surrogateescape does, so that such a name still opens; valid UTF-8
// never decodes to those, so the round trip is exact. Qt's own QFile::decodeName turns them
// into U+FFFD, and no file of that name is there.
QString decodeFileName(const QByteArray& name);
QByteArray encodeFileName(const QString& name);
// A program's arguments after its own name, each as decodeFileName() gives it: a path that is
// not UTF-8 then opens as given (QCoreApplication::arguments() turns its bytes into U+FFFD).
QStringList decodeArguments(int argc, const char* const* argv);

class LockedFile
{
public:
    enum class Access { ReadOnly, ReadWrite };
    enum class Lock { Shared, Exclusive };
    enum class Creation { OpenExisting, CreateNew, CreateOrReplace };

    // Throws StorageFailure with the status the operating system's storage would give; a
    // FIFO, device or anything else that is not a regular file is refused, without waiting on it.
    // A read-only open never holds the file alone and never waits (see lockDescriptor).
    static std::unique_ptr<LockedFile> open(const QString& path, Access access, Lock lock,
                                            Creation creation = Creation::OpenExisting);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int descriptor() const { return m_descriptor; }
    const QString& path() const { return m_path; }
    quint64 sizeInBytes() const;
    // After a new file was renamed over ours: hold the new one, with the same lock.
    void reopenReplaced();
    // Hands the descriptor, and the lock held through it, to the caller, who closes it.
    int releaseDescriptor();

private:
    LockedFile(QString path, int descriptor, Access access, Lock lock);

    QString m_path;
    int m_descriptor;
    Access m_access;
    Lock m_lock;
};

// `path` opened read-only as a byte source, any number of threads may read: with the lock,
// statuses and messages of LockedFile::open for reading (a shared lock, never waited for; a
// FIFO, device or anything else that is not a regular file refused). The file and its lock go
// with the last owner of the source; its name is `path`.
std::shared_ptr<const ByteSource> openFileForReading(const QString& path);
