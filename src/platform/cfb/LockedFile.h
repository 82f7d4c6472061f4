// A file the engine holds open, with the advisory lock that stands for the share mode it was
// opened with; both go when the object does.
#pragma once

#include <QString>
#include <memory>

class LockedFile
{
public:
    enum class Access { ReadOnly, ReadWrite };
    enum class Lock { Shared, Exclusive };
    enum class Creation { OpenExisting, CreateNew, CreateOrReplace };

    // Throws CompoundFileError with the status the operating system's storage would give.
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

private:
    LockedFile(QString path, int descriptor, Access access, Lock lock);

    QString m_path;
    int m_descriptor;
    Access m_access;
    Lock m_lock;
};
