// The JPEG picture: its bytes, its header fields and the bitmap kept after the first decode.
#include "Jpeg.h"

#include "BitmapHeader.h"
#include "Classes.h"
#include "JpegRead.h"
#include "PngFile.h"

#include <algorithm>
#include <limits>

EJPEG::EJPEG(int messageCode)
    : EPictureError(QStringLiteral("JPEG error #%1").arg(messageCode))
    , m_messageCode(messageCode)
{
}

void TJPEGImage::Assign(const TJPEGImage& other)
{
    if (&other == this)
        return;
    m_bytes = other.m_bytes;
    m_width = other.m_width;
    m_height = other.m_height;
    m_grayscale = other.m_grayscale;
    m_progressive = other.m_progressive;
    m_png = other.m_png;
    m_bmp = other.m_bmp;
    m_decodeTried = other.m_decodeTried;
    m_bitmap = other.m_bitmap;
}

void TJPEGImage::clear()
{
    m_bytes.clear();
    m_width = 0;
    m_height = 0;
    m_grayscale = false;
    m_progressive = false;
    m_png = false;
    m_bmp = false;
    m_decodeTried = false;
    m_bitmap.reset();
}

void TJPEGImage::LoadFromStream(TStream& stream)
{
    clear();
    // Size and position as the stream reports them, in 32 bits; a position at or past the
    // end leaves nothing to copy.
    const qint64 count = std::clamp<qint64>(qint64(stream.GetSize()) - stream.GetPosition(), 0,
                                            std::numeric_limits<qint32>::max());
    // Grow as the bytes arrive rather than trusting the size for one allocation; the bytes
    // copied so far stay when a read fails.
    constexpr qint64 ChunkSize = qint64(64) * 1024;
    m_bytes.reserve(qMin<qint64>(count, 16 * 1024 * 1024));
    while (m_bytes.size() < count) {
        const qsizetype copied = m_bytes.size();
        const auto part = static_cast<qint32>(qMin(ChunkSize, count - copied));
        m_bytes.resize(copied + part);
        const qint32 got = stream.Read(m_bytes.data() + copied, part);
        m_bytes.resize(copied + qBound(0, got, part));
        if (got <= 0)
            throw EReadError(QStringLiteral("Stream read error"));
    }
    if (!m_bytes.isEmpty())
        readHeader(m_bytes);
}

void TJPEGImage::LoadFromBytes(const QByteArray& bytes)
{
    clear();
    m_bytes = bytes;
    if (!m_bytes.isEmpty())
        readHeader(m_bytes);
}

void TJPEGImage::LoadHeaderOnly(const QByteArray& bytes)
{
    clear();
    if (!bytes.isEmpty())
        readHeader(bytes);
}

void TJPEGImage::readHeader(const QByteArray& bytes)
{
    if (looksLikePng(bytes)) {
        m_png = true;
        const PngHeader header = readPngHeader(bytes);
        m_width = header.width;
        m_height = header.height;
        m_grayscale = header.grayscale;
        return;
    }
    if (looksLikeBitmap(bytes)) {
        m_bmp = true;
        const BitmapHeader header = readBitmapHeader(bytes);
        m_width = header.width;
        m_height = header.height;
        return;
    }
    JpegHeader header;
    if (const int code = readJpegHeader(bytes, header))
        throw EJPEG(code);
    m_width = header.width;
    m_height = header.height;
    m_grayscale = header.grayscale;
    m_progressive = header.multipleScans;
}

void TJPEGImage::SaveToStream(TStream& stream) const
{
    // Stream writes take 32-bit counts; bytes from LoadFromBytes may be longer.
    constexpr qsizetype ChunkSize = 1 << 30;
    for (qsizetype offset = 0; offset < m_bytes.size(); offset += ChunkSize) {
        const auto part = static_cast<qint32>(qMin(ChunkSize, m_bytes.size() - offset));
        stream.WriteBuffer(m_bytes.constData() + offset, part);
    }
}

void TJPEGImage::SaveToFile(const QString& fileName) const
{
    TFileStream file(fileName, TFileStream::Mode::Create);
    SaveToStream(file);
}
