// The engine's internal failure: what went wrong, and the words for where and what. It never
// crosses the structured-storage calls; they turn it into the status they return and the detail
// GetStorageErrorDetail() reports.
#pragma once

#include "AppError.h"

class CompoundFileError : public AppError
{
public:
    enum class Fault {
        NotCompoundFile,  // the bytes do not start a compound file at all
        Corrupt,          // a compound file with fields the format forbids
        WriteFault,       // the device refused bytes
        MediumFull,       // the device has no room for them
        InvalidName,      // a name the format cannot hold, or two alike
        InvalidParameter, // a value the format cannot hold
    };

    CompoundFileError(Fault fault, QString detail)
        : AppError(std::move(detail))
        , m_fault(fault)
    {
    }
    Fault fault() const { return m_fault; }

private:
    Fault m_fault;
};
