// Reading the streams of a compound file opened for reading one after another, without an
// IStream for each. A thumbnail cache is thousands of small streams, each read once, whole; the
// objects an open makes and unmakes (the stream, its claim on the element, the caller's own
// wrapper) cost more than laying out and reading its bytes. The checks, statuses and details
// are those of OpenStream and Read.
#pragma once

#include "StructuredStorage.h"

#include <memory>

class CompoundFileStreamReader
{
public:
    // For `root`, a root storage this engine opened for reading (StgOpenStorage without write
    // access, or StgOpenStorageOnBytes); nullptr for any other. The file stays open as long as
    // the result lives.
    static std::unique_ptr<CompoundFileStreamReader> of(const IStorage* root);
    ~CompoundFileStreamReader();
    CompoundFileStreamReader(const CompoundFileStreamReader&) = delete;
    CompoundFileStreamReader& operator=(const CompoundFileStreamReader&) = delete;

    // Opens the root's child stream `name` as OpenStream(name, nullptr, mode, 0, ...) would, with
    // its statuses (GetStorageErrorDetail() tells the detail); the stream open before is closed.
    HRESULT Open(const char16_t* name, quint32 mode);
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
