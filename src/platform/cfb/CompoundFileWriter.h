// Lays out a whole compound file from its in-memory tree.
#pragma once

#include "platform/cfb/CompoundFileTree.h"

class QIODevice;

// Writes `root` (a storage) as a complete compound file to `out`, from its current position.
// Throws CompoundFileError (STG_E_INVALIDNAME for a bad or duplicate name, STG_E_WRITEFAULT or
// STG_E_MEDIUMFULL when the device refuses bytes).
void writeCompoundFile(const CompoundFileNode& root, SectorSize sectorSize, QIODevice& out);
