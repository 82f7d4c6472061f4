// How every structured-storage call ends: the engine's exceptions become the status returned
// and the detail GetStorageErrorDetail() reports on this thread.
#pragma once

#include "platform/cfb/CompoundFileError.h"

#include <new>

void setStorageErrorDetail(const QString& detail);

// Runs `body` (which returns the status of a success, usually S_OK) and turns what it throws
// into a failing status. Nothing else may escape a call: the callers are told by status only.
template <class Body> HRESULT storageCall(Body&& body)
{
    try {
        const HRESULT status = body();
        setStorageErrorDetail(QString());
        return status;
    } catch (const CompoundFileError& error) {
        setStorageErrorDetail(error.message());
        return error.status();
    } catch (const std::bad_alloc&) {
        setStorageErrorDetail(QStringLiteral("out of memory"));
        return STG_E_INSUFFICIENTMEMORY;
    }
}

[[noreturn]] inline void failWith(HRESULT status, const QString& detail)
{
    throw CompoundFileError(status, detail);
}
