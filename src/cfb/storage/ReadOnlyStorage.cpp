// IStorage and IStream over a compound file opened for reading.
#include "ReadOnlyStorage.h"

#include "ElementEnumerator.h"
#include "StorageFlags.h"
#include "StreamPosition.h"

namespace {

// Serves storages and streams from one shared ReadOnlyDocument and refuses every call that would
// change the file. A storage finds a child through childToOpen, claims it in the document's open
// elements and hands out a new object that keeps the document alive. A stream reads through the
// layout worked out when it was opened, from a position that Read and Seek move. Stat and
// EnumElements both build their records with statOf. The two functions at the end make the root
// and get the document back from it.
ElementStat statOf(const DirectoryEntry& entry, const std::u16string& name, quint32 mode)
{
    ElementStat element;
    element.name = name;
    element.stat.type = entry.isStorage() ? STGTY_STORAGE : STGTY_STREAM;
    element.stat.cbSize = entry.isStorage() ? 0 : entry.sizeInBytes;
    element.stat.mtime = fileTimeOf(entry.modificationTime);
    element.stat.ctime = fileTimeOf(entry.creationTime);
    element.stat.grfMode = mode;
    element.stat.clsid = entry.clsid;
    element.stat.grfStateBits = entry.stateBits;
    return element;
}

// Never returns, so a lambda whose body is only this call must name HRESULT as its return type; it
// would otherwise be deduced as void.
[[noreturn]] void readOnly(const char* what)
{
    failWith(STG_E_ACCESSDENIED,
             QStringLiteral("%1: the file is open for reading only").arg(QLatin1String(what)));
}

class ReadOnlyStream : public IStream
{
public:
    ReadOnlyStream(std::shared_ptr<ReadOnlyDocument> document, quint32 entryIndex, StreamLayout layout,
                   quint32 mode, OpenElements::Claim claim)
        : m_document(std::move(document))
        , m_entryIndex(entryIndex)
        , m_layout(std::move(layout))
        , m_mode(mode)
        , m_claim(std::move(claim))
    {
    }

    HRESULT Read(void* buffer, quint32 count, quint32* bytesRead) override
    {
        return storageCall([&] {
            // Cleared before any check, so a read that fails still reports zero bytes.
            if (bytesRead != nullptr)
                *bytesRead = 0;
            if (buffer == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Read: no buffer"));
            const quint64 got =
                m_layout.read(m_document->sectors, m_position, static_cast<char*>(buffer), count);
            // Advances by what was read, not by what was asked: if 100 bytes are wanted and 30
            // come back, the position moves by 30.
            m_position += got;
            if (bytesRead != nullptr)
                *bytesRead = quint32(got);
            // A short read is also S_OK, so a caller learns of the stream's end only from the byte
            // count.
            return S_OK;
        });
    }
    HRESULT Write(const void*, quint32, quint32* bytesWritten) override
    {
        if (bytesWritten != nullptr)
            *bytesWritten = 0;
        return storageCall([]() -> HRESULT { readOnly("Write"); });
    }
    HRESULT Seek(qint64 move, quint32 origin, quint64* newPosition) override
    {
        return storageCall([&] {
            // Assigned only once seekTarget has returned, so a move it refuses by throwing leaves
            // the position where it was.
            m_position = seekTarget(m_position, m_layout.streamSize(), move, origin);
            if (newPosition != nullptr)
                *newPosition = m_position;
            return S_OK;
        });
    }
    HRESULT SetSize(quint64) override
    {
        return storageCall([]() -> HRESULT { readOnly("SetSize"); });
    }
    HRESULT Commit(quint32) override
    {
        // Nothing can have been written through this object, so there is nothing to save and
        // committing succeeds.
        return storageCall([] { return S_OK; });
    }
    HRESULT Stat(STATSTG* stat, quint32 flags) override
    {
        return storageCall([&] {
            if (stat == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Stat: no record"));
            const DirectoryEntry& entry = m_document->reader.directory().entry(m_entryIndex);
            fillStat(stat, statOf(entry, entry.name, m_mode), flags);
            return S_OK;
        });
    }

private:
    std::shared_ptr<ReadOnlyDocument> m_document;
    quint32 m_entryIndex;
    StreamLayout m_layout;
    quint32 m_mode;
    quint64 m_position = 0;
    // Keeps the element marked open until the last reference to this stream goes; only then can it
    // be opened again.
    OpenElements::Claim m_claim;
};

class ReadOnlyStorage : public IStorage
{
public:
    ReadOnlyStorage(std::shared_ptr<ReadOnlyDocument> document, quint32 entryIndex, quint32 mode,
                    OpenElements::Claim claim)
        : m_document(std::move(document))
        , m_entryIndex(entryIndex)
        , m_mode(mode)
        , m_claim(std::move(claim))
    {
    }

    HRESULT CreateStream(const char16_t*, quint32 mode, quint32, quint32, ComPtr<IStream>*) override
    {
        return storageCall([&]() -> HRESULT {
            // Comes before the refusal, so a mode that this check rejects fails with its own
            // status instead of as a write to a read-only file.
            stgm::checkMode(mode, stgm::Call::CreateStream);
            readOnly("CreateStream");
        });
    }
    HRESULT OpenStream(const char16_t* name, void*, quint32 mode, quint32, ComPtr<IStream>* stream) override
    {
        return storageCall([&] {
            // The stream pointer is written through further down without another test, so
            // openChild is told here whether there is one.
            const quint32 index = openChild(name, mode, stgm::Call::OpenStream, stream != nullptr);
            const DirectoryEntry& entry = directory().entry(index);
            // Claimed before the layout is worked out, so a second open of a stream still in use
            // fails early with STG_E_ACCESSDENIED. If a later step throws, the claim's destructor
            // releases the element again.
            OpenElements::Claim claim =
                OpenElements::claim(m_document->openElements, directory().identityOf(index), entry.name);
            StreamLayout layout = m_document->reader.layoutOf(index);
            *stream = std::make_shared<ReadOnlyStream>(m_document, index, std::move(layout), mode,
                                                       std::move(claim));
            return S_OK;
        });
    }
    HRESULT CreateStorage(const char16_t*, quint32 mode, quint32, quint32, ComPtr<IStorage>*) override
    {
        return storageCall([&]() -> HRESULT {
            stgm::checkMode(mode, stgm::Call::CreateStorage);
            readOnly("CreateStorage");
        });
    }
    HRESULT OpenStorage(const char16_t* name, IStorage*, quint32 mode, SNB, quint32,
                        ComPtr<IStorage>* storage) override
    {
        return storageCall([&] {
            const quint32 index = openChild(name, mode, stgm::Call::OpenStorage, storage != nullptr);
            const DirectoryEntry& entry = directory().entry(index);
            // The claim covers this storage alone. Its children hold the document and claims of
            // their own, not their parent, so a child may outlive the storage it was opened from.
            OpenElements::Claim claim =
                OpenElements::claim(m_document->openElements, directory().identityOf(index), entry.name);
            *storage = std::make_shared<ReadOnlyStorage>(m_document, index, mode, std::move(claim));
            return S_OK;
        });
    }
    HRESULT EnumElements(quint32, void*, quint32, ComPtr<IEnumSTATSTG>* enumerator) override
    {
        return storageCall([&] {
            if (enumerator == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("EnumElements: no place for the enumerator"));
            const std::vector<quint32>& children = directory().children(m_entryIndex);
            std::vector<ElementStat> elements;
            elements.reserve(children.size());
            for (const quint32 index : children) {
                const DirectoryEntry& entry = directory().entry(index);
                // Listing a child neither opens nor claims it, so its mode is 0 and elements that
                // are open now are listed too. Names are copied, which lets the enumerator live on
                // without the document.
                elements.push_back(statOf(entry, entry.name, 0));
            }
            *enumerator = std::make_shared<ElementEnumerator>(std::move(elements));
            return S_OK;
        });
    }
    HRESULT RenameElement(const char16_t*, const char16_t*) override
    {
        return storageCall([]() -> HRESULT { readOnly("RenameElement"); });
    }
    HRESULT DestroyElement(const char16_t*) override
    {
        return storageCall([]() -> HRESULT { readOnly("DestroyElement"); });
    }
    HRESULT Commit(quint32) override
    {
        return storageCall([] { return S_OK; });
    }
    HRESULT Stat(STATSTG* stat, quint32 flags) override
    {
        return storageCall([&] {
            if (stat == nullptr)
                failWith(STG_E_INVALIDPOINTER, QStringLiteral("Stat: no record"));
            const DirectoryEntry& entry = directory().entry(m_entryIndex);
            const bool isRoot = m_entryIndex == Directory::RootIndex;
            // The root reports the name kept with the document, not the one stored in its
            // directory entry.
            fillStat(stat, statOf(entry, isRoot ? m_document->rootName : entry.name, m_mode), flags);
            return S_OK;
        });
    }

    const std::shared_ptr<ReadOnlyDocument>& document() const { return m_document; }
    bool isRoot() const { return m_entryIndex == Directory::RootIndex; }

private:
    const Directory& directory() const { return m_document->reader.directory(); }

    quint32 openChild(const char16_t* name, quint32 mode, stgm::Call call, bool hasOutput) const
    {
        return childToOpen(directory(), m_entryIndex, name, mode, call, hasOutput);
    }

    std::shared_ptr<ReadOnlyDocument> m_document;
    quint32 m_entryIndex;
    quint32 m_mode;
    OpenElements::Claim m_claim;
};

} // namespace

quint32 childToOpen(const Directory& directory, quint32 storageIndex, const char16_t* name, quint32 mode,
                    stgm::Call call, bool hasOutput)
{
    // The order of checks decides the status: arguments first, then write access, then the lookup.
    // Opening a missing stream for writing is therefore refused as read-only, not as not found.
    const std::u16string_view checked = stgm::checkedOpen(name, mode, call, hasOutput);
    if (stgm::writes(mode))
        readOnly(call == stgm::Call::OpenStream ? "OpenStream for writing" : "OpenStorage for writing");
    const std::optional<quint32> index = directory.find(storageIndex, checked);
    // An entry of the wrong kind counts as missing: OpenStorage on a stream's name compares false
    // with true and fails as not found. The empty result is tested first because the entry can't
    // be looked up without an index.
    if (!index || directory.entry(*index).isStorage() != (call == stgm::Call::OpenStorage))
        stgm::failNotFound(call, checked);
    return *index;
}

ComPtr<IStorage> makeReadOnlyRoot(std::shared_ptr<ReadOnlyDocument> document, quint32 mode)
{
    // The root takes an empty claim, which has no owner and releases nothing, so making a root
    // never conflicts with another over the same document.
    return std::make_shared<ReadOnlyStorage>(std::move(document), Directory::RootIndex, mode,
                                             OpenElements::Claim());
}

std::shared_ptr<ReadOnlyDocument> readOnlyDocumentOf(const IStorage* storage)
{
    // The cast gives null for a null pointer and for storages of any other class. A storage below
    // the root passes the cast but is turned away by isRoot, so only a root yields its document,
    // which the caller then shares.
    const auto* root = dynamic_cast<const ReadOnlyStorage*>(storage);
    return root != nullptr && root->isRoot() ? root->document() : nullptr;
}
