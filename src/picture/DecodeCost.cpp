// The cost of a decode from a picture's header; see DecodeCost.h.
#include "DecodeCost.h"

#include "BitmapHeader.h"
#include "Jpeg.h"
#include "JpegRead.h"
#include "PngFile.h"

#include <algorithm>

namespace {

constexpr quint8 StartOfScan = 0xDA;
constexpr quint8 EndOfImage = 0xD9;
constexpr quint8 FirstRestart = 0xD0;
constexpr quint8 LastRestart = 0xD7;
constexpr quint8 Temporary = 0x01; // TEM: a marker without a length, as are SOI and RSTn

quint8 byteAt(QByteArrayView bytes, qsizetype offset)
{
    return quint8(bytes[offset]);
}

bool standsAlone(quint8 marker)
{
    return marker == Temporary || marker == 0xD8 || (marker >= FirstRestart && marker <= LastRestart);
}

} // namespace

int jpegScanCount(QByteArrayView bytes)
{
    int scans = 0;
    qsizetype offset = 2; // after SOI
    // Every step moves forward, so the walk ends within the bytes.
    while (offset + 1 < bytes.size()) {
        if (byteAt(bytes, offset) != 0xFF) {
            ++offset; // bytes between segments, which libjpeg skips with a warning
            continue;
        }
        const quint8 marker = byteAt(bytes, offset + 1);
        if (marker == 0xFF) {
            ++offset; // fill bytes
            continue;
        }
        if (marker == EndOfImage)
            break;
        if (standsAlone(marker) || marker == 0x00) {
            offset += 2;
            continue;
        }
        if (offset + 3 >= bytes.size())
            break;
        const qsizetype length = qsizetype(byteAt(bytes, offset + 2)) << 8 | byteAt(bytes, offset + 3);
        offset += 2 + std::max<qsizetype>(length, 2);
        if (marker != StartOfScan)
            continue;
        ++scans;
        // The coded data runs to the next marker that is not a stuffed 0xFF (FF 00) or a restart.
        while (offset + 1 < bytes.size()) {
            if (byteAt(bytes, offset) == 0xFF) {
                const quint8 next = byteAt(bytes, offset + 1);
                if (next != 0x00 && next != 0xFF && !(next >= FirstRestart && next <= LastRestart))
                    break;
            }
            ++offset;
        }
    }
    return std::max(scans, 1);
}

std::optional<DecodeCost> decodeCostOf(const QByteArray& bytes)
{
    DecodeCost cost;
    int passes = 1;
    try {
        if (looksLikePng(bytes)) {
            const PngHeader header = readPngHeader(bytes);
            cost.width = header.width;
            cost.height = header.height;
        } else if (looksLikeBitmap(bytes)) {
            const BitmapHeader header = readBitmapHeader(bytes);
            cost.width = header.width;
            cost.height = header.height;
        } else {
            JpegHeader header;
            if (readJpegHeader(bytes, header) != 0)
                return std::nullopt;
            cost.width = header.width;
            cost.height = header.height;
            passes = header.multipleScans ? jpegScanCount(bytes) : 1;
        }
    } catch (const EPictureError&) {
        return std::nullopt;
    }
    cost.decodedPixels = quint64(qAbs(cost.width)) * quint64(qAbs(cost.height)) * quint64(passes);
    return cost;
}

DecodeBudget DecodeBudget::forFileOf(qint64 fileSizeInBytes)
{
    return DecodeBudget(quint64(16000000) + 64 * quint64(std::max<qint64>(fileSizeInBytes, 0)));
}

bool DecodeBudget::spend(quint64 decodedPixels)
{
    if (decodedPixels > m_left)
        return false;
    m_left -= decodedPixels;
    m_spent += decodedPixels;
    return true;
}
