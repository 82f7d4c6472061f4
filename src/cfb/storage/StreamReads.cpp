// Streams of a read-only compound file read straight from its layout; see StreamReads.h.
#include "StreamReads.h"

#include "ReadOnlyStorage.h"
#include "StorageCall.h"

// What one reader holds between calls: a share in the document, which keeps the file open, and a
// single layout that each open fills again.
struct CompoundFileStreamReader::State
{
    std::shared_ptr<ReadOnlyDocument> document;
    StreamLayout layout;
    // True only while `layout` describes a stream laid out in full; Size() and Read() go by this
    // flag, not by the layout.
    bool open = false;
    // A reader for another thread has read-ahead of its own; the first one uses the document's.
    std::unique_ptr<SectorReader> ownSectors;

    // Const, yet it hands out a changeable reader: the const Read() needs one to read through.
    SectorReader& sectors() const { return ownSectors ? *ownSectors : document->sectors; }
    // The stream of `entry` laid out in `layout`, reusing its room.
    void layOut(quint32 entry) { document->reader.layOutInto(entry, layout); }
};

// Shares ownership of the document, so the caller may release `root` and go on reading.
std::unique_ptr<CompoundFileStreamReader> CompoundFileStreamReader::of(const IStorage* root)
{
    std::shared_ptr<ReadOnlyDocument> document = readOnlyDocumentOf(root);
    if (!document)
        return nullptr;
    auto state = std::make_unique<State>();
    state->document = std::move(document);
    // The constructor is private, which std::make_unique cannot call, hence the plain new.
    return std::unique_ptr<CompoundFileStreamReader>(new CompoundFileStreamReader(std::move(state)));
}

// Only the document is shared. The new reader starts with no stream open, whatever this one has
// open, and needs an Open() or OpenChild() of its own.
std::unique_ptr<CompoundFileStreamReader> CompoundFileStreamReader::forAnotherThread() const
{
    auto state = std::make_unique<State>();
    state->document = m_state->document;
    state->ownSectors = std::make_unique<SectorReader>(state->document->reader.file(), OtherThreadReadAhead);
    return std::unique_ptr<CompoundFileStreamReader>(new CompoundFileStreamReader(std::move(state)));
}

CompoundFileStreamReader::CompoundFileStreamReader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here because State is incomplete in the header, and unique_ptr needs the whole type to
// delete it.
CompoundFileStreamReader::~CompoundFileStreamReader() = default;

HRESULT CompoundFileStreamReader::Open(const char16_t* name, quint32 mode)
{
    return storageCall([&] {
        // Cleared before anything can throw: a failed open then leaves no stream open, rather than
        // the old one or a layout filled halfway.
        m_state->open = false;
        const CompoundFileReader& reader = m_state->document->reader;
        // The last argument says there is a place for the result; this call has no output pointer
        // that could be missing.
        const quint32 index =
            childToOpen(reader.directory(), Directory::RootIndex, name, mode, stgm::Call::OpenStream, true);
        m_state->layOut(index);
        m_state->open = true;
        return S_OK;
    });
}

// Not run through storageCall, so what the directory or `visit` throws reaches the caller. With
// children A (stream), B (storage) and C (stream), it visits A and C and returns 1.
std::size_t CompoundFileStreamReader::rootStreams(const std::function<void(const Child&)>& visit) const
{
    const Directory& directory = m_state->document->reader.directory();
    std::size_t others = 0;
    for (const quint32 index : directory.children(Directory::RootIndex)) {
        if (directory.typeOf(index) != DirectoryEntry::Type::Stream)
            ++others;
        else
            visit(Child{directory.nameOf(index), index});
    }
    return others;
}

// A storage of that name counts as not found. Finding nothing is no failure here and leaves the
// thread's error detail as it was.
std::optional<quint32> CompoundFileStreamReader::findRootStream(std::u16string_view name) const
{
    const Directory& directory = m_state->document->reader.directory();
    const std::optional<quint32> found = directory.find(Directory::RootIndex, name);
    if (!found || directory.typeOf(*found) != DirectoryEntry::Type::Stream)
        return std::nullopt;
    return found;
}

// Skips the name, mode and type checks of Open(), so `entry` must be one that rootStreams() or
// findRootStream() gave for this same file.
HRESULT CompoundFileStreamReader::OpenChild(quint32 entry)
{
    return storageCall([&] {
        m_state->open = false;
        m_state->layOut(entry);
        m_state->open = true;
        return S_OK;
    });
}

quint64 CompoundFileStreamReader::Size() const
{
    return m_state->open ? m_state->layout.streamSize() : 0;
}

// The reader keeps no position of its own; the caller passes one each time.
HRESULT CompoundFileStreamReader::Read(quint64 position, void* buffer, quint32 count,
                                       quint32* bytesRead) const
{
    return storageCall([&] {
        // Set before the checks, so a failing call also reports 0 bytes.
        if (bytesRead != nullptr)
            *bytesRead = 0;
        if (buffer == nullptr)
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("Read: no buffer"));
        if (!m_state->open)
            failWith(STG_E_REVERTED, QStringLiteral("Read: no stream is open"));
        const quint64 got =
            m_state->layout.read(m_state->sectors(), position, static_cast<char*>(buffer), count);
        if (bytesRead != nullptr)
            *bytesRead = quint32(got);
        // A read that got fewer bytes than `count` is still S_OK; only `bytesRead` tells the
        // caller.
        return S_OK;
    });
}
