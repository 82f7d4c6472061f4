// Fixed values of the Compound File Binary format that more than one part of the engine needs.
#pragma once

#include <QtGlobal>
#include <array>

// A class id as the file stores it (the storage calls hand out the same 16 bytes).
using ClassId = std::array<quint8, 16>;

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

constexpr char Signature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
constexpr quint32 HeaderDifatSlots = 109; // FAT sector numbers held in the header itself

// Header fields: offset, then size and value.
constexpr qsizetype SignatureOffset = 0x00;            // 8 bytes
constexpr qsizetype HeaderClassIdOffset = 0x08;        // 16 bytes, zero; unused by readers
constexpr qsizetype MinorVersionOffset = 0x18;         // u16: 0x3E
constexpr qsizetype MajorVersionOffset = 0x1A;         // u16: 3 or 4
constexpr qsizetype ByteOrderOffset = 0x1C;            // u16: 0xFFFE, little-endian
constexpr qsizetype SectorShiftOffset = 0x1E;          // u16: 9 (version 3) or 12 (version 4)
constexpr qsizetype MiniSectorShiftOffset = 0x20;      // u16: 6
constexpr qsizetype DirectorySectorCountOffset = 0x28; // u32: version 4 only, 0 in version 3
constexpr qsizetype FatSectorCountOffset = 0x2C;       // u32
constexpr qsizetype FirstDirectorySectorOffset = 0x30; // u32
constexpr qsizetype MiniStreamCutoffOffset = 0x38;     // u32: 4096
constexpr qsizetype FirstMiniFatSectorOffset = 0x3C;   // u32, EndOfChain without a mini FAT
constexpr qsizetype MiniFatSectorCountOffset = 0x40;   // u32
constexpr qsizetype FirstDifatSectorOffset = 0x44;     // u32, EndOfChain without DIFAT sectors
constexpr qsizetype DifatSectorCountOffset = 0x48;     // u32
constexpr qsizetype HeaderDifatOffset = 0x4C;          // 109 x u32: the first FAT sectors

// Directory entry fields, from the start of the 128-byte entry.
constexpr qsizetype NameOffset = 0x00;             // 32 UTF-16 units, zero-terminated
constexpr qsizetype NameLengthOffset = 0x40;       // u16: bytes of the name and its terminator
constexpr qsizetype TypeOffset = 0x42;             // u8: 0 unused, 1 storage, 2 stream, 5 root
constexpr qsizetype ColourOffset = 0x43;           // u8: 0 red, 1 black
constexpr qsizetype LeftSiblingOffset = 0x44;      // u32 entry index, or NoStream
constexpr qsizetype RightSiblingOffset = 0x48;     // u32
constexpr qsizetype ChildOffset = 0x4C;            // u32: the root of a storage's child tree
constexpr qsizetype ClassIdOffset = 0x50;          // 16 bytes
constexpr qsizetype StateBitsOffset = 0x60;        // u32
constexpr qsizetype CreationTimeOffset = 0x64;     // u64 FILETIME
constexpr qsizetype ModificationTimeOffset = 0x6C; // u64 FILETIME
constexpr qsizetype StartSectorOffset = 0x74;      // u32
constexpr qsizetype StreamSizeOffset = 0x78;       // u64

} // namespace cfb
