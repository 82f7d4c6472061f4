// The storage and stream objects of a compound file opened for reading: they read through the
// CompoundFileReader and never change the file.
#pragma once

#include "CompoundFileReader.h"
#include "OpenElements.h"
#include "StorageFlags.h"

struct ReadOnlyDocument
{
    // Throws what opening the compound file in `source` throws.
    explicit ReadOnlyDocument(std::shared_ptr<const ByteSource> source)
        : rootName(source->name().toStdU16String())
        , reader(std::move(source))
        , sectors(reader.file())
    {
    }

    std::u16string rootName; // what Stat reports for the root: the source's name

    // Never changes once open: readers on other threads lay out and read streams through it.
    const CompoundFileReader reader;
    // The read-ahead of the thread that uses the storage and stream objects.
    SectorReader sectors;
    std::shared_ptr<OpenElements> openElements = std::make_shared<OpenElements>();
};

ComPtr<IStorage> makeReadOnlyRoot(std::shared_ptr<ReadOnlyDocument> document, quint32 mode);
// The document behind `storage` when it is a root that makeReadOnlyRoot made; else nullptr.
std::shared_ptr<ReadOnlyDocument> readOnlyDocumentOf(const IStorage* storage);

// The checks an open of child `name` of storage entry `storageIndex` makes, in the system's
// order (mode, name, access, presence); returns the child's entry, or throws what the call
// fails with.
quint32 childToOpen(const Directory& directory, quint32 storageIndex, const char16_t* name, quint32 mode,
                    stgm::Call call, bool hasOutput);
