// The CRC-64 Explorer puts on every thumbnail cache entry: CRC-64/MS in the CRC catalogue
// (reflected polynomial 0x92C64265D32139A4, no final XOR).
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Continues a CRC over `bytes` from `crc`: pass a previous result to checksum data in pieces.
quint64 crc64(QByteArrayView bytes, quint64 crc);

// The header checksum of a cache entry: its fixed part up to the checksum field, from all ones.
quint64 cacheEntryHeaderChecksum(QByteArrayView fixedPart);

// The data checksum of a cache entry, from 0. Up to 1024 bytes: the CRC of all of them. Longer:
// the CRC of the first 1024 bytes XOR the CRC of the first 4 bytes of every 400-byte step from
// offset 1024 on, taken one after the other (a last step shorter than 4 bytes gives what it has).
quint64 cacheEntryDataChecksum(QByteArrayView data);
