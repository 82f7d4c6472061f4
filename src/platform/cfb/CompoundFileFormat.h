// Fixed values of the Compound File Binary format that more than one part of the engine needs.
#pragma once

#include <QtGlobal>

namespace cfb {

constexpr quint32 HeaderSizeInBytes = 512; // the header's fields; a version 4 file pads it to 4096
constexpr quint32 DirectoryEntrySizeInBytes = 128;
constexpr quint32 MiniSectorSizeInBytes = 64;
constexpr quint64 MiniStreamCutoff = 4096; // streams shorter than this live in the mini stream

// Values a FAT or mini FAT entry holds instead of the next sector of a chain.
constexpr quint32 MaxRegularSector = 0xFFFFFFFA;
constexpr quint32 DifatSectorMark = 0xFFFFFFFC;
constexpr quint32 FatSectorMark = 0xFFFFFFFD;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSector = 0xFFFFFFFF;

constexpr quint32 NoStream = 0xFFFFFFFF; // a directory link that leads nowhere
constexpr quint32 MaxNameUnits = 31;     // 32 UTF-16 units with the terminating zero

} // namespace cfb
