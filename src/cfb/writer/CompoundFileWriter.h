// Lays out a whole compound file from its in-memory tree.
#pragma once

#include "CompoundFileTree.h"

class QIODevice;

// Writes `root` (a storage) as a complete compound file to `out`, from its current position.
// Throws CompoundFileError (InvalidName for a bad or duplicate name, WriteFault or
// MediumFull when the device refuses bytes).
void writeCompoundFile(const CompoundFileNode& root, SectorSize sectorSize, QIODevice& out);
