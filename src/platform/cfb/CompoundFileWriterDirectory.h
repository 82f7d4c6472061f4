// The writer's view of the directory: the in-memory tree flattened into numbered entries, each
// storage's children linked as the red-black search tree readers walk to find a name.
#pragma once

#include "platform/cfb/CompoundFileTree.h"

#include <string_view>
#include <vector>

// Kept apart from the reader's names for the same format ideas.
namespace WriterDirectory {

constexpr quint32 NoStream = 0xFFFFFFFFu; // an empty sibling or child link

struct PlannedDirectoryEntry
{
    const CompoundFileNode* node = nullptr; // entry 0 holds the root
    quint32 leftSibling = NoStream;
    quint32 rightSibling = NoStream;
    quint32 child = NoStream; // root of the tree of this storage's children
    bool black = true;
};

// The format's name order: shorter names first, names of equal length by their upper-cased
// UTF-16 units. Returns <0, 0 or >0; 0 means the two cannot live in one storage.
int compareEntryNames(std::u16string_view left, std::u16string_view right);

// Numbers every element below `root` (root first) and links each storage's children.
// Throws CompoundFileError(STG_E_INVALIDNAME) for a name the format cannot hold and for two
// children of one storage whose names compare equal.
std::vector<PlannedDirectoryEntry> planDirectory(const CompoundFileNode& root);

} // namespace WriterDirectory
