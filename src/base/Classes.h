// The generic byte stream the program reads and writes through, with a memory and a file
// implementation. Any reader of a TStream (the JPEG picture among them) reads them all alike.
#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <memory>

// Origins of TStream::Seek.
constexpr quint16 soFromBeginning = 0;
constexpr quint16 soFromCurrent = 1;
constexpr quint16 soFromEnd = 2;

class TStream
{
public:
    virtual ~TStream() = default;

    virtual qint32 Read(void* buffer, qint32 count) = 0;
    virtual qint32 Write(const void* buffer, qint32 count) = 0;
    // Returns the new position; streams past 2 GiB report only its low 32 bits.
    virtual qint32 Seek(qint32 offset, quint16 origin) = 0;
    virtual void SetSize(qint32 newSize) = 0;

    qint32 GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(qint32 position) { Seek(position, soFromBeginning); }
    // The size through Seek, with the position put back afterwards.
    qint32 GetSize();

    // Read exactly `count` bytes, reading again while a read delivers part of them;
    // a read that delivers nothing raises EReadError "Stream read error".
    void ReadBuffer(void* buffer, qint32 count);
    // Write exactly `count` bytes or raise EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, qint32 count);

protected:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
};

// A stream over bytes in memory.
class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    qint32 Read(void* buffer, qint32 count) override;
    qint32 Write(const void* buffer, qint32 count) override;
    qint32 Seek(qint32 offset, quint16 origin) override;
    void SetSize(qint32 newSize) override;

    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
};

// A stream over a file on disk.
class TFileStream : public TStream
{
public:
    enum class Mode { Create };

    // Raises EFCreateError or EFOpenError naming the file.
    TFileStream(const QString& fileName, Mode mode);

    qint32 Read(void* buffer, qint32 count) override;
    qint32 Write(const void* buffer, qint32 count) override;
    qint32 Seek(qint32 offset, quint16 origin) override;
    void SetSize(qint32 newSize) override;

    const QString& fileName() const { return m_fileName; }

private:
    QString m_fileName;
    QFile m_file;
};
