// The rules the structured-storage calls apply to STGM_ modes and element names, as the
// operating system applies them.
#pragma once

#include "StructuredStorage.h"

#include <string_view>

namespace stgm {

constexpr quint32 AccessMask = 0x0000000F;
constexpr quint32 ShareMask = 0x00000070;

inline quint32 access(quint32 mode)
{
    return mode & AccessMask;
}
inline quint32 share(quint32 mode)
{
    return mode & ShareMask;
}
inline bool writes(quint32 mode)
{
    return access(mode) != STGM_READ;
}

enum class Call { OpenFile, CreateFile, OpenStream, CreateStream, OpenStorage, CreateStorage };

// Throws STG_E_INVALIDFLAG for a mode `call` refuses.
void checkMode(quint32 mode, Call call);
// Throws STG_E_INVALIDNAME for a name an element cannot have; null throws STG_E_INVALIDPOINTER.
std::u16string_view checkedName(const char16_t* name);
// The checks OpenStream and OpenStorage make before looking for the element, in the system's
// order: a place for the result, the mode, the name. Returns the name.
std::u16string_view checkedOpen(const char16_t* name, quint32 mode, Call call, bool hasOutput);
// STG_E_FILENOTFOUND for an OpenStream or OpenStorage that found no such element.
[[noreturn]] void failNotFound(Call call, std::u16string_view name);

} // namespace stgm
