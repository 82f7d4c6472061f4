// Reading the streams of a compound file opened for reading one after another, without an
// IStream for each. A thumbnail cache is thousands of small streams, each read once, whole; the
// objects an open makes and unmakes (the stream, its claim on the element, the caller's own
// wrapper) cost more than laying out and reading its bytes. The checks, statuses and details
// are those of OpenStream and Read.
#pragma once

#include "StructuredStorage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class CompoundFileStreamReader
{
public:
    // For `root`, a root storage this engine opened for reading (StgOpenStorage without write
    // access, or StgOpenStorageOnBytes); nullptr for any other. The file stays open as long as
    // the result lives.
    static std::unique_ptr<CompoundFileStreamReader> of(const IStorage* root);
    // A reader of the same file for another thread, which may open and read streams while this
    // one does: the tables and the directory never change once open, and it reads through
    // read-ahead windows of its own. The file stays open as long as either lives. Never nullptr:
    // any number of threads may read the file's bytes.
    std::unique_ptr<CompoundFileStreamReader> forAnotherThread() const;
    ~CompoundFileStreamReader();
    CompoundFileStreamReader(const CompoundFileStreamReader&) = delete;
    CompoundFileStreamReader& operator=(const CompoundFileStreamReader&) = delete;

    // Opens the root's child stream `name` as OpenStream(name, nullptr, mode, 0, ...) would, with
    // its statuses (GetStorageErrorDetail() tells the detail); the stream open before is closed.
    HRESULT Open(const char16_t* name, quint32 mode);
    struct Child
    {
        std::u16string_view name; // valid during the call it is given to
        quint32 entry;            // in the directory, for OpenChild()
    };
    // Gives `visit` the root's child streams, one at a time, in the order EnumElements lists
    // them (the format's name order): a large cache has tens of thousands, none held here.
    // Returns how many of the root's children are storages.
    std::size_t rootStreams(const std::function<void(const Child&)>& visit) const;
    // The entry of the root's child stream `name`, as Open() would find it; none when the root
    // has no stream of that name.
    std::optional<quint32> findRootStream(std::u16string_view name) const;
    // Opens the stream of a child's `entry` that rootStreams() gave, as Open() by its name would.
    HRESULT OpenChild(quint32 entry);
    // The open stream's size in bytes; 0 when none is open.
    quint64 Size() const;
    // Copies up to `count` bytes from `position` of the open stream, as IStream::Read from there
    // would; STG_E_REVERTED when no stream is open.
    HRESULT Read(quint64 position, void* buffer, quint32 count, quint32* bytesRead) const;

private:
    struct State;
    explicit CompoundFileStreamReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
