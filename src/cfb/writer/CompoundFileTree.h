// The in-memory form of a whole compound file that the writer lays out on disk: what a
// document opened for writing holds until it is committed.
#pragma once

#include "CompoundFileFormat.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

struct CompoundFileNode
{
    enum class Type { Storage, Stream };

    Type type = Type::Stream;
    std::u16string name;                                     // at most 31 UTF-16 units; empty for the root
    QByteArray data;                                         // streams only
    std::vector<std::unique_ptr<CompoundFileNode>> children; // storages only, any order
    ClassId clsid{};
    quint32 stateBits = 0;
    quint64 creationTime = 0; // FILETIME ticks; 0 when unknown
    quint64 modificationTime = 0;
};

enum class SectorSize { Bytes512, Bytes4096 }; // major version 3 or 4
