// PNG chunks read and written; see PngFile.h.
#include "PngFile.h"

#include "Jpeg.h"
#include "JpegRead.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include <zlib.h>

namespace {

const QByteArrayView Signature("\x89PNG\r\n\x1a\n", 8);
constexpr qsizetype SignatureSize = 8;
// Every chunk: u32 length (big-endian, at most 2^31 - 1), 4-byte type, the data, u32 CRC of
// the type and the data.
constexpr qsizetype ChunkFrameSize = 12;
// A length within this limit also keeps 4 + length, the byte count handed to crc32 below, from
// wrapping around in 32 bits.
constexpr quint32 MaxChunkLength = 0x7FFFFFFF;
constexpr quint32 IhdrLength = 13; // u32 width, u32 height, then bit depth, colour type,
                                   // compression, filter and interlace method, a byte each
// libpng refuses larger pictures unless a program raises its limit, which Qt does not.
constexpr quint32 MaxSide = 1000000;
// Sizes the encoder's set of candidate rows and bounds the filter byte that RowWalker accepts, 0
// to 4.
constexpr int FilterCount = 5; // none, sub, up, average, Paeth

// Both views point into the caller's bytes and copy nothing, so a Chunk must not outlive them. A
// CRC mismatch is only recorded here, because the callers treat critical and ancillary chunks
// differently.
struct Chunk
{
    QByteArrayView type;
    QByteArrayView data;
    bool crcMatches = false;
    qsizetype end = 0; // the offset after its CRC
};

// The chunk at `offset`, or nothing when it does not fit in the bytes.
std::optional<Chunk> chunkAt(QByteArrayView bytes, qsizetype offset)
{
    // The offset is tested first and the room is found by subtraction, so no sum of an offset and
    // a length read from the file can overflow.
    if (offset > bytes.size() || bytes.size() - offset < ChunkFrameSize)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(bytes.data() + offset);
    if (length > MaxChunkLength || bytes.size() - offset - ChunkFrameSize < qsizetype(length))
        return std::nullopt;
    Chunk chunk;
    chunk.type = bytes.sliced(offset + 4, 4);
    chunk.data = bytes.sliced(offset + 8, length);
    const quint32 stored = qFromBigEndian<quint32>(bytes.data() + offset + 8 + length);
    // Type and data lie next to each other in the file, so one call starting at the type covers
    // both. The inner call with a null buffer yields zlib's starting value.
    const uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.type.data()), 4 + length);
    chunk.crcMatches = crc == stored;
    // For an IHDR at offset 8 this is 8 + 12 + 13 = 33, where the next chunk starts.
    chunk.end = offset + ChunkFrameSize + length;
    return chunk;
}

// libpng refuses any chunk whose type is not four ASCII letters ("invalid chunk type"), ancillary
// or not, wherever it comes.
bool isLetters(QByteArrayView type)
{
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Critical chunks have an upper-case first letter; libpng stops at a bad CRC in one of them,
// and drops an ancillary chunk with a bad CRC with a warning.
bool isCritical(QByteArrayView type)
{
    // Bit 0x20 is what separates lower from upper case in ASCII: 'I' (0x49) lacks it, 't' (0x74)
    // has it.
    return (type[0] & 0x20) == 0;
}

// Also the only check of the colour type itself: an unknown one fits no depth. channelsOf relies
// on this, since its default answers 1 for whatever it does not list.
bool depthFits(int colourType, int bitDepth)
{
    switch (colourType) {
    case 0:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6:
        return bitDepth == 8 || bitDepth == 16;
    default:
        return false;
    }
}

// Samples per pixel. Grey (0) and palette (3) pictures take the default: one grey value or one
// palette index.
int channelsOf(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// Each refusal of the header read leaves through here as an EPictureError; readPngHeader lets it
// pass to its caller, while pngDecodesCleanly catches it and answers false.
[[noreturn]] void refuse(const QString& what)
{
    throw EPictureError(QStringLiteral("PNG picture cannot be read: %1").arg(what));
}

// The header and the offset of the first IDAT chunk.
std::pair<PngHeader, qsizetype> readHeaderAndFirstIdat(QByteArrayView bytes)
{
    if (!looksLikePng(bytes))
        refuse(QStringLiteral("no PNG signature"));
    const std::optional<Chunk> ihdr = chunkAt(bytes, SignatureSize);
    if (!ihdr || ihdr->type != "IHDR" || ihdr->data.size() != IhdrLength)
        refuse(QStringLiteral("no IHDR chunk after the signature"));
    if (!ihdr->crcMatches)
        refuse(QStringLiteral("IHDR: CRC error"));
    const QByteArrayView fields = ihdr->data;
    const quint32 width = qFromBigEndian<quint32>(fields.data());
    const quint32 height = qFromBigEndian<quint32>(fields.data() + 4);
    PngHeader header;
    header.bitDepth = quint8(fields[8]);
    header.colourType = quint8(fields[9]);
    const int compression = quint8(fields[10]);
    const int filter = quint8(fields[11]);
    const int interlace = quint8(fields[12]);
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide)
        refuse(QStringLiteral("IHDR: %1 x %2 pixels, each side must be 1 to %3")
                   .arg(width)
                   .arg(height)
                   .arg(MaxSide));
    if (!depthFits(header.colourType, header.bitDepth))
        refuse(QStringLiteral("IHDR: colour type %1 with bit depth %2")
                   .arg(header.colourType)
                   .arg(header.bitDepth));
    if (compression != 0 || filter != 0 || interlace > 1)
        refuse(QStringLiteral("IHDR: compression %1, filter %2, interlace %3")
                   .arg(compression)
                   .arg(filter)
                   .arg(interlace));
    header.width = int(width);
    header.height = int(height);
    header.interlaced = interlace == 1;

    bool palette = false;
    bool transparentGrey = false;
    qsizetype offset = ihdr->end;
    for (;;) {
        const std::optional<Chunk> chunk = chunkAt(bytes, offset);
        if (!chunk)
            refuse(QStringLiteral("the chunks end before the pixel data (IDAT)"));
        if (!isLetters(chunk->type))
            refuse(QStringLiteral("a chunk type of bytes %1 is not four letters")
                       .arg(QString::fromLatin1(chunk->type.toByteArray().toHex(' '))));
        if (isCritical(chunk->type) && !chunk->crcMatches)
            refuse(QStringLiteral("%1: CRC error").arg(QLatin1StringView(chunk->type)));
        if (chunk->type == "IDAT")
            break;
        if (chunk->type == "PLTE") {
            // libpng stops at a second PLTE, and at one that cannot be a palette picture's: no
            // whole entries of 3 bytes, none at all, or more than 256.
            if (palette)
                refuse(QStringLiteral("a second PLTE chunk"));
            if (header.colourType == 3 && (chunk->data.isEmpty() || chunk->data.size() % 3 != 0 ||
                                           chunk->data.size() > qsizetype(3 * 256)))
                refuse(QStringLiteral("PLTE of %1 bytes").arg(chunk->data.size()));
            palette = true;
        } else if (chunk->type == "tRNS" && chunk->crcMatches)
            transparentGrey = header.colourType == 0;
        else if (chunk->type == "IEND" || chunk->type == "IHDR" || isCritical(chunk->type))
            refuse(QStringLiteral("%1 chunk before the pixel data").arg(QLatin1StringView(chunk->type)));
        offset = chunk->end;
    }
    if (header.colourType == 3 && !palette)
        refuse(QStringLiteral("a palette picture without PLTE"));
    header.grayscale = header.colourType == 0 && header.bitDepth == 8 && !transparentGrey;
    return {header, offset};
}

// Follows the inflated pixel data row by row, pass by pass for an interlaced picture, and checks
// that each row starts with a filter the format knows.
class RowWalker
{
public:
    explicit RowWalker(const PngHeader& header)
    {
        const int bitsPerPixel = channelsOf(header.colourType) * header.bitDepth;
        // Adam7: the first column and row of each pass, and the steps between them.
        static constexpr std::array<std::array<int, 4>, 7> Passes = {{{0, 0, 8, 8},
                                                                      {4, 0, 8, 8},
                                                                      {0, 4, 4, 8},
                                                                      {2, 0, 4, 4},
                                                                      {0, 2, 2, 4},
                                                                      {1, 0, 2, 2},
                                                                      {0, 1, 1, 2}}};
        // A row is its filter byte plus its pixels rounded up to whole bytes: 10 pixels of 1 bit
        // give 1 + (10 + 7) / 8 = 3. Passes without pixels are left out because the data holds
        // nothing for them, not even filter bytes; take could never finish a pass of zero rows.
        const auto addPass = [&](quint64 columns, quint64 rows) {
            if (columns > 0 && rows > 0)
                m_passes.push_back({1 + (columns * quint64(bitsPerPixel) + 7) / 8, rows});
        };
        if (!header.interlaced) {
            addPass(quint64(header.width), quint64(header.height));
        } else {
            // Counts the columns and rows a pass touches, rounding up. At width 5 the second pass
            // has (5 + 8 - 1 - 4) / 8 = 1 column and the sixth (5 + 2 - 1 - 1) / 2 = 2. Each start
            // is smaller than its step, so the unsigned sums stay above zero even for a side of 1.
            for (const auto& [x0, y0, dx, dy] : Passes)
                addPass((quint64(header.width) + dx - 1 - x0) / dx,
                        (quint64(header.height) + dy - 1 - y0) / dy);
        }
        for (const Pass& pass : m_passes)
            m_expected += pass.rowBytes * pass.rows;
    }

    quint64 expected() const { return m_expected; }

    // False once the data holds an unknown filter or runs past the rows.
    bool take(const unsigned char* data, quint64 size)
    {
        // The pieces may be cut anywhere, as the position is kept between calls. An RGB picture of
        // 2 x 2 has rows of 7 bytes: after a piece of 10, one row is finished and 4 bytes of the
        // second are still due.
        while (size > 0) {
            if (m_pass == m_passes.size())
                return false;
            // Nothing left in the row means the next byte is a filter byte. It is only looked at
            // here and then counted as part of the row, whose size includes it.
            if (m_leftInRow == 0) {
                if (*data > FilterCount - 1)
                    return false;
                m_leftInRow = m_passes[m_pass].rowBytes;
            }
            const quint64 step = std::min(size, m_leftInRow);
            data += step;
            size -= step;
            m_leftInRow -= step;
            // The row counter moves only when a row has just been used up, because the second
            // operand is not evaluated otherwise.
            if (m_leftInRow == 0 && ++m_row == m_passes[m_pass].rows) {
                ++m_pass;
                m_row = 0;
            }
        }
        return true;
    }

    // The last pass is left only with the final byte of its last row, so a picture cut off within
    // a row is not complete.
    bool complete() const { return m_pass == m_passes.size(); }

private:
    struct Pass
    {
        quint64 rowBytes; // with the filter byte
        quint64 rows;
    };
    std::vector<Pass> m_passes;
    quint64 m_expected = 0;
    size_t m_pass = 0;
    quint64 m_row = 0;
    quint64 m_leftInRow = 0;
};

// Owns a zlib inflate stream.
class Inflater
{
public:
    // The stream is zeroed before this body runs, which gives zlib its default allocators and no
    // input, as inflateInit requires.
    Inflater() { m_open = inflateInit(&stream) == Z_OK; }
    ~Inflater()
    {
        if (m_open)
            inflateEnd(&stream);
    }
    // Copying is ruled out because two objects would both end the same zlib state.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool isOpen() const { return m_open; }

    z_stream stream{};

private:
    bool m_open = false;
};

// Chooses each row's filter as libpng does: the one whose output, read as signed bytes, has
// the smallest sum of magnitudes.
void appendFilteredRow(QByteArray& out, const unsigned char* row, const unsigned char* above,
                       qsizetype rowSize, std::array<std::vector<unsigned char>, FilterCount>& candidates)
{
    // Holds for 8-bit RGB, the one format encodePng writes; "left" means the same channel of the
    // previous pixel.
    constexpr int BytesPerPixel = 3;
    for (int filter = 0; filter < FilterCount; ++filter) {
        std::vector<unsigned char>& filtered = candidates[size_t(filter)];
        // Predictions use the unfiltered bytes of this row and the one above, since a decoder has
        // already restored those when it reaches a byte. Neighbours outside the picture count as
        // 0.
        for (qsizetype i = 0; i < rowSize; ++i) {
            const int left = i >= BytesPerPixel ? row[i - BytesPerPixel] : 0;
            const int up = above != nullptr ? above[i] : 0;
            const int upLeft = above != nullptr && i >= BytesPerPixel ? above[i - BytesPerPixel] : 0;
            int predicted = 0;
            switch (filter) {
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                predicted = (left + up) / 2;
                break;
            case 4: {
                // Paeth: takes the neighbour nearest to left + up - upLeft. With left 10, up 20
                // and upLeft 10 the estimate is 20, so up is chosen. Ties must go to left, then
                // up, then upLeft, or a decoder would predict a different byte.
                const int estimate = left + up - upLeft;
                const int toLeft = std::abs(estimate - left);
                const int toUp = std::abs(estimate - up);
                const int toUpLeft = std::abs(estimate - upLeft);
                predicted = toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft;
                break;
            }
            default:
                break;
            }
            // The difference wraps modulo 256: 10 - 20 is stored as 246, and a decoder adding 20
            // gets 266, which is 10 again.
            filtered[size_t(i)] = static_cast<unsigned char>(row[i] - predicted);
        }
    }
    int best = 0;
    quint64 bestSum = ~quint64(0);
    for (int filter = 0; filter < FilterCount; ++filter) {
        quint64 sum = 0;
        for (const unsigned char value : candidates[size_t(filter)])
            sum += quint64(std::abs(int(static_cast<signed char>(value))));
        // Strictly smaller, so a tie keeps the lower filter number; an all-black first row stays
        // unfiltered.
        if (sum < bestSum) {
            bestSum = sum;
            best = filter;
        }
    }
    out.append(char(best));
    out.append(reinterpret_cast<const char*>(candidates[size_t(best)].data()), rowSize);
}

void appendChunk(QByteArray& out, const char* type, QByteArrayView data)
{
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    out.append(length, 4);
    // An offset rather than a pointer, because the appends that follow may move the array's
    // memory.
    const qsizetype typeOffset = out.size();
    out.append(type, 4);
    out.append(data);
    const uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.constData() + typeOffset),
              uInt(4 + data.size()));
    char crcBytes[4];
    qToBigEndian<quint32>(quint32(crc), crcBytes);
    out.append(crcBytes, 4);
}

} // namespace

// Bytes shorter than the signature give false, so callers need no length check first.
bool looksLikePng(QByteArrayView bytes)
{
    return bytes.startsWith(Signature);
}

PngHeader readPngHeader(QByteArrayView bytes)
{
    return readHeaderAndFirstIdat(bytes).first;
}

bool pngDecodesCleanly(QByteArrayView bytes)
{
    PngHeader header;
    qsizetype offset = 0;
    try {
        std::tie(header, offset) = readHeaderAndFirstIdat(bytes);
    } catch (const EPictureError&) {
        return false;
    }
    if (quint64(header.width) * quint64(header.height) > MaxPicturePixels)
        return false;
    RowWalker rows(header);
    Inflater inflater;
    if (!inflater.isOpen())
        return false;
    z_stream& stream = inflater.stream;
    std::array<unsigned char, size_t(64) * 1024> scratch{};
    bool streamEnded = false;
    bool idatDone = false;
    for (;;) {
        const std::optional<Chunk> chunk = chunkAt(bytes, offset);
        if (!chunk || !chunk->crcMatches || !isLetters(chunk->type))
            return false;
        offset = chunk->end;
        if (chunk->type == "IDAT") {
            // The pixel data is the IDAT chunks' data joined; they must follow one another.
            if (idatDone)
                return false;
            if (streamEnded && !chunk->data.isEmpty())
                return false; // bytes after the end of the compressed data
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk->data.data()));
            stream.avail_in = uInt(chunk->data.size());
            // Until this chunk's data is used up and nothing more is waiting to come out.
            while (!streamEnded && (stream.avail_in > 0 || stream.avail_out == 0)) {
                stream.next_out = scratch.data();
                stream.avail_out = uInt(scratch.size());
                const int result = inflate(&stream, Z_NO_FLUSH);
                if (result == Z_BUF_ERROR && stream.avail_in == 0)
                    break; // wants the next chunk's data
                if (result != Z_OK && result != Z_STREAM_END)
                    return false;
                if (!rows.take(scratch.data(), scratch.size() - stream.avail_out))
                    return false;
                streamEnded = result == Z_STREAM_END;
            }
            if (stream.avail_in > 0)
                return false; // bytes after the end of the compressed data
            continue;
        }
        idatDone = true;
        if (chunk->type == "IEND")
            return chunk->data.isEmpty() && streamEnded && rows.complete() &&
                   stream.total_out == rows.expected();
        if (isCritical(chunk->type))
            return false; // PLTE after the pixel data, or a critical chunk libpng does not know
    }
}

QByteArray encodePng(const RgbPicture& picture)
{
    // The row pointers below rely on this size: three bytes a pixel and no padding between rows.
    Q_ASSERT(!picture.isNull() && picture.pixels.size() == qsizetype(picture.width) * picture.height * 3);
    const qsizetype rowSize = qsizetype(picture.width) * 3;
    QByteArray filtered;
    filtered.reserve((rowSize + 1) * picture.height);
    std::array<std::vector<unsigned char>, FilterCount> candidates;
    for (std::vector<unsigned char>& candidate : candidates)
        candidate.resize(size_t(rowSize));
    const auto* pixels = reinterpret_cast<const unsigned char*>(picture.pixels.constData());
    for (int y = 0; y < picture.height; ++y)
        appendFilteredRow(filtered, pixels + y * rowSize, y > 0 ? pixels + (y - 1) * rowSize : nullptr,
                          rowSize, candidates);

    // compressBound gives the largest size the result can have, so the output buffer cannot be too
    // small. The size variable goes in as the capacity and comes back as the bytes written.
    QByteArray compressed(qsizetype(compressBound(uLong(filtered.size()))), Qt::Uninitialized);
    uLongf compressedSize = uLongf(compressed.size());
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef*>(filtered.constData()), uLong(filtered.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EPictureError(QStringLiteral("PNG of %1 x %2 pixels: zlib cannot compress it")
                                .arg(picture.width)
                                .arg(picture.height));
    // Must come before the IDAT chunk is built, which takes its length from the array's size.
    compressed.truncate(qsizetype(compressedSize));

    QByteArray ihdr(IhdrLength, '\0');
    qToBigEndian<quint32>(quint32(picture.width), ihdr.data());
    qToBigEndian<quint32>(quint32(picture.height), ihdr.data() + 4);
    ihdr[8] = 8; // bits per sample
    ihdr[9] = 2; // RGB; compression, filter and interlace methods 0
    QByteArray png;
    // Three chunks follow, so everything besides the compressed data comes to 8 + 36 + 13 = 57
    // bytes.
    png.reserve(SignatureSize + 3 * ChunkFrameSize + IhdrLength + compressed.size());
    png.append(Signature);
    appendChunk(png, "IHDR", ihdr);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}
