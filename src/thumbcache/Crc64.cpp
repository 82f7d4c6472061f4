// CRC-64/MS, table driven.
#include "Crc64.h"

#include <array>

namespace {

constexpr quint64 ReflectedPolynomial = 0x92C64265D32139A4ULL;
constexpr qsizetype WholeDataLimit = 1024; // data up to this size is checksummed whole
constexpr qsizetype SampleStep = 400;      // beyond it, one sample per step...
constexpr qsizetype SampleSize = 4;        // ...of this many bytes

constexpr std::array<quint64, 256> makeTable()
{
    std::array<quint64, 256> table{};
    for (quint64 byte = 0; byte < 256; ++byte) {
        quint64 crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ ReflectedPolynomial : crc >> 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<quint64, 256> Table = makeTable();

} // namespace

quint64 crc64(QByteArrayView bytes, quint64 crc)
{
    for (const char byte : bytes)
        crc = Table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc;
}

quint64 cacheEntryHeaderChecksum(QByteArrayView fixedPart)
{
    return crc64(fixedPart, ~quint64(0));
}

quint64 cacheEntryDataChecksum(QByteArrayView data)
{
    if (data.size() <= WholeDataLimit)
        return crc64(data, 0);
    // The samples are checksummed as one run, so the CRC carries from one to the next.
    quint64 sampled = 0;
    for (qsizetype offset = WholeDataLimit; offset < data.size(); offset += SampleStep)
        sampled = crc64(data.sliced(offset, qMin(SampleSize, data.size() - offset)), sampled);
    return crc64(data.first(WholeDataLimit), 0) ^ sampled;
}
