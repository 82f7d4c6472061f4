// Loading a compound file into memory for writing, and saving it back.
#include "WritableDocument.h"

#include "CompoundFileReader.h"
#include "CompoundFileWriter.h"
#include "StorageCall.h"

#include <QFile>
#include <QSaveFile>

WritableDocument::WritableDocument(std::unique_ptr<LockedFile> lockedFile, SectorSize size, Mode documentMode,
                                   bool deleteWhenReleased)
    : file(std::move(lockedFile))
    , sectorSize(size)
    , mode(documentMode)
    , deleteOnRelease(deleteWhenReleased)
{
    root.type = CompoundFileNode::Type::Storage;
}

WritableDocument::~WritableDocument()
{
    if (deleteOnRelease) {
        QFile::remove(file->path());
        return;
    }
    if (mode != Mode::Direct || !changed)
        return;
    // Direct mode keeps what was written even when the caller never commits. A release has no
    // status to fail with, so a failure here is left where GetStorageErrorDetail() finds it.
    try {
        save();
    } catch (const AppError& error) {
        setStorageErrorDetail(QStringLiteral("changes lost when the file was released: ") + error.message());
    }
}

void WritableDocument::save()
{
    QSaveFile out(file->path());
    if (!out.open(QIODevice::WriteOnly))
        failWith(
            STG_E_ACCESSDENIED,
            QStringLiteral("%1: cannot write a new copy beside it: %2").arg(file->path(), out.errorString()));
    writeCompoundFile(root, sectorSize, out);
    if (!out.commit())
        failWith(STG_E_WRITEFAULT,
                 QStringLiteral("%1: saving failed: %2").arg(file->path(), out.errorString()));
    file->reopenReplaced();
    changed = false;
}

CompoundFileNode loadTree(const CompoundFileReader& reader)
{
    const Directory& directory = reader.directory();
    CompoundFileNode root;
    root.type = CompoundFileNode::Type::Storage;
    const DirectoryEntry& rootEntry = directory.entry(Directory::RootIndex);
    root.clsid = rootEntry.clsid;
    root.stateBits = rootEntry.stateBits;
    root.creationTime = rootEntry.creationTime;
    root.modificationTime = rootEntry.modificationTime;
    // The reader has already walked the tree once with its checks, so its shape is sound.
    std::vector<std::pair<quint32, CompoundFileNode*>> storages{{Directory::RootIndex, &root}};
    while (!storages.empty()) {
        const auto [storageIndex, node] = storages.back();
        storages.pop_back();
        for (const quint32 index : directory.children(storageIndex)) {
            const DirectoryEntry& entry = directory.entry(index);
            auto child = std::make_unique<CompoundFileNode>();
            child->name = entry.name;
            child->clsid = entry.clsid;
            child->stateBits = entry.stateBits;
            child->creationTime = entry.creationTime;
            child->modificationTime = entry.modificationTime;
            if (entry.isStorage()) {
                child->type = CompoundFileNode::Type::Storage;
                storages.emplace_back(index, child.get());
            } else {
                child->type = CompoundFileNode::Type::Stream;
                child->data = reader.readAll(index);
            }
            node->children.push_back(std::move(child));
        }
    }
    return root;
}
