// The compound file header: the first 512 bytes, which locate every table of the file.
#pragma once

#include "CompoundFileError.h"
#include "CompoundFileFormat.h"

#include <QByteArrayView>
#include <array>

struct CompoundFileHeader
{
    static constexpr int HeaderDifatEntries = int(cfb::HeaderDifatSlots);

    ClassId clsid{};
    quint16 majorVersion = 3;
    quint16 sectorShift = 9;
    quint32 directorySectorCount = 0; // version 4 only; version 3 writes 0
    quint32 fatSectorCount = 0;
    quint32 firstDirectorySector = 0;
    quint32 firstMiniFatSector = 0;
    quint32 miniFatSectorCount = 0;
    quint32 firstDifatSector = 0;
    quint32 difatSectorCount = 0;
    std::array<quint32, HeaderDifatEntries> difat{};
};

// Throws CompoundFileError: NotCompoundFile when `bytes` (the start of the file) is no
// compound file at all, Corrupt when it is one with fields the format forbids.
CompoundFileHeader parseCompoundFileHeader(QByteArrayView bytes);
