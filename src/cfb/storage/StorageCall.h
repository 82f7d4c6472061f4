// How every structured-storage call ends: the engine's exceptions become the status returned
// and the detail GetStorageErrorDetail() reports on this thread.
#pragma once

#include "ByteReader.h"
#include "ByteSource.h"
#include "CompoundFileError.h"
#include "StructuredStorage.h"

#include <new>

// A failure the storage layer itself finds (a file it may not open, a mode it refuses), with
// the status the operating system's storage would give.
class StorageFailure : public AppError
{
public:
    StorageFailure(HRESULT status, QString detail)
        : AppError(std::move(detail))
        , m_status(status)
    {
    }
    HRESULT status() const { return m_status; }

private:
    HRESULT m_status;
};

// The status the system's storage gives for what the engine found.
constexpr HRESULT statusOf(CompoundFileError::Fault fault)
{
    switch (fault) {
    case CompoundFileError::Fault::NotCompoundFile:
        return STG_E_FILEALREADYEXISTS;
    case CompoundFileError::Fault::Corrupt:
        return STG_E_DOCFILECORRUPT;
    case CompoundFileError::Fault::WriteFault:
        return STG_E_WRITEFAULT;
    case CompoundFileError::Fault::MediumFull:
        return STG_E_MEDIUMFULL;
    case CompoundFileError::Fault::InvalidName:
        return STG_E_INVALIDNAME;
    case CompoundFileError::Fault::InvalidParameter:
        return STG_E_INVALIDPARAMETER;
    }
    return STG_E_UNKNOWN;
}

void setStorageErrorDetail(const QString& detail);

// Runs `body` (which returns the status of a success, usually S_OK) and turns what it throws
// into a failing status. Nothing else may escape a call: the callers are told by status only.
template <class Body> HRESULT storageCall(Body&& body)
{
    try {
        const HRESULT status = body();
        setStorageErrorDetail(QString());
        return status;
    } catch (const StorageFailure& error) {
        setStorageErrorDetail(error.message());
        return error.status();
    } catch (const CompoundFileError& error) {
        setStorageErrorDetail(error.message());
        return statusOf(error.fault());
    } catch (const FormatError& error) {
        setStorageErrorDetail(error.message());
        return STG_E_DOCFILECORRUPT;
    } catch (const ByteSourceError& error) {
        setStorageErrorDetail(error.message());
        return STG_E_READFAULT;
    } catch (const std::bad_alloc&) {
        setStorageErrorDetail(QStringLiteral("out of memory"));
        return STG_E_INSUFFICIENTMEMORY;
    }
}

[[noreturn]] inline void failWith(HRESULT status, const QString& detail)
{
    throw StorageFailure(status, detail);
}
