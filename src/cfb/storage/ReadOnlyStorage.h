// The storage and stream objects of a compound file opened for reading: they read through the
// CompoundFileReader and never change the file.
#pragma once

#include "CompoundFileReader.h"
#include "LockedFile.h"
#include "OpenElements.h"
#include "StorageFlags.h"

struct ReadOnlyDocument
{
    std::unique_ptr<LockedFile> file; // none for a file held in memory; outlives the reader
    std::unique_ptr<CompoundFileReader> reader;
    std::shared_ptr<OpenElements> openElements = std::make_shared<OpenElements>();
    std::u16string rootName; // what Stat reports for the root: the file name as given
};

ComPtr<IStorage> makeReadOnlyRoot(std::shared_ptr<ReadOnlyDocument> document, quint32 mode);
// The document behind `storage` when it is a root that makeReadOnlyRoot made; else nullptr.
std::shared_ptr<ReadOnlyDocument> readOnlyDocumentOf(const IStorage* storage);

// The checks an open of child `name` of storage entry `storageIndex` makes, in the system's
// order (mode, name, access, presence); returns the child's entry, or throws what the call
// fails with.
quint32 childToOpen(const Directory& directory, quint32 storageIndex, const char16_t* name, quint32 mode,
                    stgm::Call call, bool hasOutput);
