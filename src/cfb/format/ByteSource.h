// Where a compound file's bytes come from: a file read in place (only the tables are ever held
// in memory) or a buffer (fuzzing and tests).
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual quint64 sizeInBytes() const = 0;
    // Copies `count` bytes from `offset`, which the caller has checked lie inside the source.
    virtual void readAt(quint64 offset, char* destination, quint64 count) const = 0;
    // A source of the same bytes that another thread may read while this one is read, valid as
    // long as this one; nullptr where there is none (reads must then stay on one thread).
    virtual std::unique_ptr<ByteSource> forAnotherThread() const { return nullptr; }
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
    std::unique_ptr<ByteSource> forAnotherThread() const override
    {
        return std::make_unique<MemoryByteSource>(m_bytes); // shares the bytes
    }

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
    // pread keeps no position in the descriptor: any number of threads may read through it.
    std::unique_ptr<ByteSource> forAnotherThread() const override
    {
        return std::make_unique<FileByteSource>(m_descriptor, m_sizeInBytes);
    }

private:
    int m_descriptor;
    quint64 m_sizeInBytes;
};

// Serves small reads from a few windows of the file held in memory. Opening a cache reads
// thousands of streams of a few kilobytes, each in several small reads, mostly in file order;
// one system call apiece would cost more than the rest of the work (bench/cfb reads every stream
// of a 20,000-thumbnail cache beside `cat`). A read that continues
// where a window ends moves that window on and lets it grow (up to `maxWindowSize`); any other
// read fills the least recently used window with just the bytes asked for, so readers that jump
// about never pay for bytes they did not ask for. The bytes held never exceed
// `windowCount * maxWindowSize`. Not for files that change while open: it never re-reads what
// a window holds.
class ReadAheadByteSource : public ByteSource
{
public:
    static constexpr quint64 DefaultMaxWindowSize = quint64(256) * 1024;
    static constexpr quint32 DefaultWindowCount = 4;

    explicit ReadAheadByteSource(std::unique_ptr<ByteSource> source,
                                 quint64 maxWindowSize = DefaultMaxWindowSize,
                                 quint32 windowCount = DefaultWindowCount);
    quint64 sizeInBytes() const override { return m_source->sizeInBytes(); }
    void readAt(quint64 offset, char* destination, quint64 count) const override;
    // Windows of its own over the same source (two, of a quarter of the size at most).
    std::unique_ptr<ByteSource> forAnotherThread() const override;

private:
    struct Window
    {
        quint64 start = 0;
        quint64 size = 0;
        quint64 lastUse = 0;
        std::unique_ptr<char[]> bytes; // maxWindowSize, allocated on first use
    };

    Window& windowFor(quint64 offset, quint64 count) const;

    std::unique_ptr<ByteSource> m_source;
    quint64 m_maxWindowSize;
    mutable std::vector<Window> m_windows;
    mutable quint64 m_useCount = 0;
};
