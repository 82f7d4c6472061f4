// The engine's internal failure: a status for the caller and the words for where and what.
// It never crosses the structured-storage calls; they turn it into the status they return and
// the detail GetStorageErrorDetail() reports.
#pragma once

#include "platform/base/AppError.h"
#include "platform/cfb/StructuredStorage.h"

class CompoundFileError : public AppError
{
public:
    CompoundFileError(HRESULT status, QString detail)
        : AppError(std::move(detail))
        , m_status(status)
    {
    }
    HRESULT status() const { return m_status; }

private:
    HRESULT m_status;
};
