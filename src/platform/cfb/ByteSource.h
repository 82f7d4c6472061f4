// Where a compound file's bytes come from: a file read in place (only the tables are ever held
// in memory) or a buffer (fuzzing and tests).
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual quint64 sizeInBytes() const = 0;
    // Copies `count` bytes from `offset`, which the caller has checked lie inside the source.
    virtual void readAt(quint64 offset, char* destination, quint64 count) const = 0;
};

class MemoryByteSource : public ByteSource
{
public:
    explicit MemoryByteSource(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    quint64 sizeInBytes() const override { return quint64(m_bytes.size()); }
    void readAt(quint64 offset, char* destination, quint64 count) const override;

private:
    QByteArray m_bytes;
};

// Reads through an open descriptor with pread; the descriptor belongs to whoever made this.
class FileByteSource : public ByteSource
{
public:
    FileByteSource(int descriptor, quint64 sizeInBytes)
        : m_descriptor(descriptor)
        , m_sizeInBytes(sizeInBytes)
    {
    }
    quint64 sizeInBytes() const override { return m_sizeInBytes; }
    void readAt(quint64 offset, char* destination, quint64 count) const override;

private:
    int m_descriptor;
    quint64 m_sizeInBytes;
};
