// Walks the markers of a JPEG up to its first scan, accepting only what libjpeg's own header
// read accepts without a word, with the same checks libjpeg makes on each segment.
#include "JpegHeaderScan.h"

#include <array>

namespace {

// Marker codes: the byte after 0xFF.
constexpr quint8 StartOfImage = 0xD8;
constexpr quint8 BaselineFrame = 0xC0;
constexpr quint8 ExtendedFrame = 0xC1;
constexpr quint8 ProgressiveFrame = 0xC2;
constexpr quint8 HuffmanTables = 0xC4;
constexpr quint8 StartOfScan = 0xDA;
constexpr quint8 QuantizationTables = 0xDB;
constexpr quint8 RestartInterval = 0xDD;
constexpr quint8 FirstApplication = 0xE0;
constexpr quint8 LastApplication = 0xEF;
constexpr quint8 Comment = 0xFE;

// libjpeg's limits, as its header read applies them.
constexpr int SamplePrecision = 8;
constexpr quint32 MaxDimension = 65500;
constexpr int MaxSamplingFactor = 4;
constexpr int TableSlots = 4;        // quantization and Huffman tables of each class
constexpr int MaxScanComponents = 4; // libjpeg allows 10 in a frame; frames of more go to it
constexpr int HuffmanCountBytes = 16;
constexpr int MaxHuffmanSymbols = 256;
constexpr int BlockValues = 64;

quint8 byteAt(QByteArrayView bytes, qsizetype offset)
{
    return quint8(bytes[offset]);
}

quint16 bigEndian16At(QByteArrayView bytes, qsizetype offset)
{
    return quint16(byteAt(bytes, offset) << 8 | byteAt(bytes, offset + 1));
}

// Whole tables, one after another, filling the segment exactly: each a precision and slot
// byte (8- or 16-bit values, slots 0 to 3) and 64 values.
bool quantizationTablesWhole(QByteArrayView body)
{
    qsizetype offset = 0;
    while (offset < body.size()) {
        const quint8 precisionAndSlot = byteAt(body, offset);
        const int precision = precisionAndSlot >> 4;
        if (precision > 1 || (precisionAndSlot & 0x0F) >= TableSlots)
            return false;
        const qsizetype tableBytes = 1 + BlockValues * (precision + 1);
        if (body.size() - offset < tableBytes)
            return false;
        offset += tableBytes;
    }
    return true;
}

// Whole tables filling the segment exactly: each a class and slot byte (DC 0x00-0x03, AC
// 0x10-0x13), sixteen code counts and as many symbols as they add up to, at most 256.
bool huffmanTablesWhole(QByteArrayView body)
{
    qsizetype offset = 0;
    while (offset < body.size()) {
        if (body.size() - offset < 1 + HuffmanCountBytes)
            return false;
        if ((byteAt(body, offset) & ~0x10) >= TableSlots)
            return false;
        int symbols = 0;
        for (int length = 1; length <= HuffmanCountBytes; ++length)
            symbols += byteAt(body, offset + length);
        if (symbols > MaxHuffmanSymbols || body.size() - offset - 1 - HuffmanCountBytes < symbols)
            return false;
        offset += 1 + HuffmanCountBytes + symbols;
    }
    return true;
}

struct Frame
{
    bool progressive = false;
    int width = 0;
    int height = 0;
    int componentCount = 0;
    std::array<quint8, MaxScanComponents> componentIds{};
};

// Precision, height, width, component count, then three bytes per component: its id, its
// sampling factors and its quantization table.
std::optional<Frame> readFrame(QByteArrayView body, bool progressive)
{
    constexpr qsizetype ComponentsOffset = 6;
    if (body.size() < ComponentsOffset || byteAt(body, 0) != SamplePrecision)
        return std::nullopt;
    Frame frame;
    frame.progressive = progressive;
    frame.height = bigEndian16At(body, 1);
    frame.width = bigEndian16At(body, 3);
    frame.componentCount = byteAt(body, 5);
    if (frame.height == 0 || frame.width == 0 || quint32(frame.height) > MaxDimension ||
        quint32(frame.width) > MaxDimension)
        return std::nullopt;
    if (frame.componentCount < 1 || frame.componentCount > MaxScanComponents ||
        body.size() != ComponentsOffset + 3 * qsizetype(frame.componentCount))
        return std::nullopt;
    for (int i = 0; i < frame.componentCount; ++i) {
        const quint8 id = byteAt(body, ComponentsOffset + 3 * qsizetype(i));
        const quint8 sampling = byteAt(body, ComponentsOffset + 3 * qsizetype(i) + 1);
        const int horizontal = sampling >> 4;
        const int vertical = sampling & 0x0F;
        if (horizontal < 1 || horizontal > MaxSamplingFactor || vertical < 1 || vertical > MaxSamplingFactor)
            return std::nullopt;
        for (int j = 0; j < i; ++j) {
            if (frame.componentIds[size_t(j)] == id)
                return std::nullopt;
        }
        frame.componentIds[size_t(i)] = id;
    }
    return frame;
}

// The number of components in the scan when each names a different component of the frame,
// in the frame's order. libjpeg refuses some other orders (it takes the n-th component of a
// scan only from the n-th of the frame on); those go to libjpeg, which names the error.
std::optional<int> readScanComponentCount(QByteArrayView body, const Frame& frame)
{
    if (body.isEmpty())
        return std::nullopt;
    const int count = byteAt(body, 0);
    // The count, an id and table byte per component, then the spectral and approximation bytes.
    if (count < 1 || count > MaxScanComponents || body.size() != 1 + 2 * count + 3)
        return std::nullopt;
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        const quint8 id = byteAt(body, 1 + 2 * i);
        int component = 0;
        while (component < frame.componentCount && frame.componentIds[size_t(component)] != id)
            ++component;
        if (component == frame.componentCount || component <= previous)
            return std::nullopt;
        previous = component;
    }
    return count;
}

} // namespace

std::optional<JpegHeader> scanPlainJpegHeader(QByteArrayView bytes)
{
    if (bytes.size() < 2 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != StartOfImage)
        return std::nullopt;
    std::optional<Frame> frame;
    qsizetype offset = 2;
    // Each segment: 0xFF, the marker, a big-endian length that counts itself, the body.
    while (bytes.size() - offset >= 4) {
        if (byteAt(bytes, offset) != 0xFF)
            return std::nullopt;
        const quint8 marker = byteAt(bytes, offset + 1);
        const quint16 length = bigEndian16At(bytes, offset + 2);
        if (length < 2 || bytes.size() - offset - 2 < length)
            return std::nullopt;
        const QByteArrayView body = bytes.sliced(offset + 4, length - 2);
        offset += 2 + length;

        if (marker == StartOfScan) {
            if (!frame)
                return std::nullopt;
            const std::optional<int> scanComponents = readScanComponentCount(body, *frame);
            if (!scanComponents)
                return std::nullopt;
            JpegHeader header;
            header.width = frame->width;
            header.height = frame->height;
            header.grayscale = frame->componentCount == 1;
            header.multipleScans = frame->progressive || *scanComponents < frame->componentCount;
            return header;
        }
        switch (marker) {
        case BaselineFrame:
        case ExtendedFrame:
        case ProgressiveFrame:
            if (frame)
                return std::nullopt; // a second frame header is an error libjpeg names
            frame = readFrame(body, marker == ProgressiveFrame);
            if (!frame)
                return std::nullopt;
            break;
        case QuantizationTables:
            if (!quantizationTablesWhole(body))
                return std::nullopt;
            break;
        case HuffmanTables:
            if (!huffmanTablesWhole(body))
                return std::nullopt;
            break;
        case RestartInterval:
            if (body.size() != 2)
                return std::nullopt;
            break;
        case Comment:
            break;
        default:
            if (marker < FirstApplication || marker > LastApplication)
                return std::nullopt;
            break;
        }
    }
    return std::nullopt; // the bytes end before a scan starts
}
