// Where the bytes of a file being examined come from: a buffer, a file on our disk, or a range
// of either (a file carved out of a disk image). Parsers read through this one small interface,
// so that they never care which.
#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

// A source could not give the bytes asked for: the device failed, or the file shrank since it
// was opened. The message names the source.
class ByteSourceError : public AppError
{
public:
    using AppError::AppError;
};

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual quint64 sizeInBytes() const = 0;
    // Copies `count` bytes from `offset` (the caller checked they lie inside); throws
    // ByteSourceError naming the source on a read failure. Safe to call from several threads
    // at once.
    virtual void readAt(quint64 offset, char* destination, quint64 count) const = 0;
    // What stands for the source in messages: a file's path, "bytes 4096 to 8191 of /x/y.img".
    virtual QString name() const = 0;
};

class MemoryByteSource : public ByteSource
{
public:
    MemoryByteSource(QByteArray bytes, QString name)
        : m_bytes(std::move(bytes))
        , m_name(std::move(name))
    {
    }
    quint64 sizeInBytes() const override { return quint64(m_bytes.size()); }
    void readAt(quint64 offset, char* destination, quint64 count) const override;
    QString name() const override { return m_name; }

private:
    QByteArray m_bytes;
    QString m_name;
};

// A file read through its descriptor with pread, which keeps no position in it: any number of
// threads may read at once.
class FileByteSource : public ByteSource
{
public:
    enum class Descriptor {
        Borrowed, // whoever gave it closes it, after this source is gone
        Owned,    // closed with this source (and with it any lock held through it)
    };
    FileByteSource(int descriptor, quint64 sizeInBytes, QString path, Descriptor descriptorIs);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    quint64 sizeInBytes() const override { return m_sizeInBytes; }
    void readAt(quint64 offset, char* destination, quint64 count) const override;
    QString name() const override { return m_path; }

private:
    int m_descriptor;
    quint64 m_sizeInBytes;
    QString m_path;
    Descriptor m_descriptorIs;
};

// `size` bytes of another source from `offset`, read as a source of their own: offsets here
// start at 0 at `offset` there.
class RegionByteSource : public ByteSource
{
public:
    // Throws ByteSourceError when the range does not lie inside `whole`.
    RegionByteSource(std::shared_ptr<const ByteSource> whole, quint64 offset, quint64 size);
    quint64 sizeInBytes() const override { return m_size; }
    void readAt(quint64 offset, char* destination, quint64 count) const override;
    QString name() const override;

private:
    std::shared_ptr<const ByteSource> m_whole;
    quint64 m_offset;
    quint64 m_size;
};
