// A compound file open for writing: held whole in memory as a CompoundFileNode tree and laid
// out again by writeCompoundFile() when committed, or when the last reference goes in direct mode.
#pragma once

#include "CompoundFileTree.h"
#include "LockedFile.h"
#include "OpenElements.h"

class CompoundFileReader;

struct WritableDocument
{
    enum class Mode { Direct, Transacted };

    WritableDocument(std::unique_ptr<LockedFile> lockedFile, SectorSize size, Mode mode,
                     bool deleteOnRelease);
    ~WritableDocument();
    WritableDocument(const WritableDocument&) = delete;
    WritableDocument& operator=(const WritableDocument&) = delete;

    // Writes the tree to a temporary file beside ours and renames it over, so that a failure
    // never leaves half a file. Throws CompoundFileError.
    void save();

    std::unique_ptr<LockedFile> file;
    CompoundFileNode root;
    SectorSize sectorSize;
    Mode mode;
    bool deleteOnRelease;
    bool changed = false;
    std::shared_ptr<OpenElements> openElements = std::make_shared<OpenElements>();
};

// The whole tree of a file read with `reader`, stream bytes included.
CompoundFileNode loadTree(const CompoundFileReader& reader);
