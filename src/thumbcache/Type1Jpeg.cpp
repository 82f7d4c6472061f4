// Rebuilding the table-less JPEGs of Windows 2000 and Me thumbnails.
//
// The writer left out the tables because they were always the same: every component refers to
// table 0, and the pictures decode right with the standard (ITU T.81 Annex K) luminance tables
// scaled to quality 75, the default of the common JPEG library. Checked by eye on real caches:
// smileys come out yellow on white and a game's box art with its own colours; other scales make
// them too flat or too harsh.
#include "Type1Jpeg.h"

#include <QtEndian>
#include <array>

namespace {

// Annex K.1 and K.2, in the zig-zag order a DQT segment holds them.
constexpr std::array<quint8, 64> LuminanceQuantisation = {
    16, 11,  12, 14, 12, 10, 16,  14,  13,  14, 18, 17,  16,  19,  24,  40,  26, 24,  22,  22, 24, 49,
    35, 37,  29, 40, 58, 51, 61,  60,  57,  51, 56, 55,  64,  72,  92,  78,  64, 68,  87,  69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::array<quint8, 64> ChrominanceQuantisation = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
constexpr int Quality = 75;

// Annex K.3: code counts per length, then the values.
constexpr std::array<quint8, 16> DcLuminanceCounts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<quint8, 16> DcChrominanceCounts = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::array<quint8, 12> DcValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<quint8, 16> AcLuminanceCounts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::array<quint8, 162> AcLuminanceValues = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::array<quint8, 16> AcChrominanceCounts = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::array<quint8, 162> AcChrominanceValues = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

void appendSegmentHeader(QByteArray& out, quint8 marker, int payloadSize)
{
    const int length = payloadSize + 2; // the length field counts itself
    out += char(0xFF);
    out += char(marker);
    out += char(length >> 8);
    out += char(length & 0xFF);
}

void appendQuantisation(QByteArray& out, quint8 tableId, const std::array<quint8, 64>& base)
{
    // The common library's quality scaling: 5000/q below 50, else 200 - 2q percent.
    const int percent = Quality < 50 ? 5000 / Quality : 200 - 2 * Quality;
    appendSegmentHeader(out, 0xDB, 1 + 64);
    out += char(tableId); // 8-bit precision
    for (const quint8 value : base)
        out += char(qBound(1, (value * percent + 50) / 100, 255));
}

template <size_t N>
void appendHuffman(QByteArray& out, quint8 classAndId, const std::array<quint8, 16>& counts,
                   const std::array<quint8, N>& values)
{
    appendSegmentHeader(out, 0xC4, 1 + 16 + int(N));
    out += char(classAndId);
    out.append(reinterpret_cast<const char*>(counts.data()), 16);
    out.append(reinterpret_cast<const char*>(values.data()), qsizetype(N));
}

QByteArray storedJpeg(const QByteArray& afterStreamHeader)
{
    const auto* data = reinterpret_cast<const uchar*>(afterStreamHeader.data());
    const quint32 length = qFromLittleEndian<quint32>(data + 4);
    const qsizetype available = afterStreamHeader.size() - Type1HeaderSize;
    // The length word bounds the JPEG; a stream cut short keeps what it holds.
    return afterStreamHeader.mid(Type1HeaderSize, qMin<qint64>(length, available));
}

} // namespace

bool isType1Thumbnail(QByteArrayView afterStreamHeader)
{
    if (afterStreamHeader.size() < Type1HeaderSize + 2)
        return false;
    const auto* data = reinterpret_cast<const uchar*>(afterStreamHeader.data());
    return qFromLittleEndian<quint32>(data) == 1 && data[Type1HeaderSize] == 0xFF &&
           data[Type1HeaderSize + 1] == 0xD8;
}

QByteArray rebuildType1Jpeg(const QByteArray& afterStreamHeader)
{
    if (!isType1Thumbnail(afterStreamHeader))
        return {};
    const QByteArray jpeg = storedJpeg(afterStreamHeader);
    // A length word under 2 leaves not even the start-of-image marker to put the tables after.
    if (jpeg.size() < 2)
        return {};
    QByteArray rebuilt;
    rebuilt.reserve(jpeg.size() + qsizetype(2 * 69 + 2 * 33 + 2 * 183));
    rebuilt += jpeg.left(2); // start of image
    appendQuantisation(rebuilt, 0, LuminanceQuantisation);
    appendQuantisation(rebuilt, 1, ChrominanceQuantisation);
    appendHuffman(rebuilt, 0x00, DcLuminanceCounts, DcValues);
    appendHuffman(rebuilt, 0x01, DcChrominanceCounts, DcValues);
    appendHuffman(rebuilt, 0x10, AcLuminanceCounts, AcLuminanceValues);
    appendHuffman(rebuilt, 0x11, AcChrominanceCounts, AcChrominanceValues);
    rebuilt += jpeg.mid(2);
    return rebuilt;
}
