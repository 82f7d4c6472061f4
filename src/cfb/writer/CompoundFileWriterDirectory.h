// The writer's view of the directory: the in-memory tree flattened into numbered entries, each
// storage's children linked as the red-black search tree readers walk to find a name.
#pragma once

#include "CompoundFileFormat.h"
#include "CompoundFileTree.h"
#include "EntryNames.h"

#include <string_view>
#include <vector>

namespace WriterDirectory {

using cfb::NoStream; // an empty sibling or child link

struct PlannedDirectoryEntry
{
    const CompoundFileNode* node = nullptr; // entry 0 holds the root
    quint32 leftSibling = NoStream;
    quint32 rightSibling = NoStream;
    quint32 child = NoStream; // root of the tree of this storage's children
    bool black = true;
};

// Numbers every element below `root` (root first) and links each storage's children.
// Throws CompoundFileError(InvalidName) for a name the format cannot hold and for two
// children of one storage whose names compare equal.
std::vector<PlannedDirectoryEntry> planDirectory(const CompoundFileNode& root);

} // namespace WriterDirectory
