// Mode and name rules of the structured-storage calls.
#include "StorageFlags.h"

#include "CompoundFileFormat.h"
#include "StorageCall.h"

namespace stgm {

namespace {

// Throws, so a check that calls it ends checkMode. The mode is padded to eight hex digits: 0x12
// reads "mode 0x00000012: ...".
[[noreturn]] void invalidFlag(quint32 mode, const char* why)
{
    failWith(STG_E_INVALIDFLAG,
             QStringLiteral("mode 0x%1: %2").arg(mode, 8, 16, QLatin1Char('0')).arg(QLatin1String(why)));
}

} // namespace

// The first check that fails decides the detail, though the status is STG_E_INVALIDFLAG for each.
// Mode 0x12 (STGM_READWRITE with STGM_SHARE_EXCLUSIVE) passes for all six calls; plain 0x2 is
// refused for all six, because its share bits are 0.
void checkMode(quint32 mode, Call call)
{
    // The access bits are a number, not separate flags: 0, 1 and 2 are the modes, and 3 to 15 are
    // refused.
    if (access(mode) > STGM_READWRITE)
        invalidFlag(mode, "access must be STGM_READ, STGM_WRITE or STGM_READWRITE");
    // Share modes are numbered in steps of 0x10 up to 0x40, so 0x50 to 0x70 are refused. No share
    // bits at all passes here; the later checks refuse that where exclusive use is needed.
    if (share(mode) > STGM_SHARE_DENY_NONE)
        invalidFlag(mode, "more than one STGM_SHARE_ mode");
    if ((mode & STGM_CREATE) && (mode & STGM_CONVERT))
        invalidFlag(mode, "STGM_CREATE and STGM_CONVERT together");
    const bool isRoot = call == Call::OpenFile || call == Call::CreateFile;
    const bool opens = call == Call::OpenFile || call == Call::OpenStream || call == Call::OpenStorage;
    if (opens && (mode & (STGM_CREATE | STGM_CONVERT)))
        invalidFlag(mode, "STGM_CREATE or STGM_CONVERT when opening an existing element");
    if (!isRoot && (mode & (STGM_DELETEONRELEASE | STGM_PRIORITY)))
        invalidFlag(mode, "STGM_DELETEONRELEASE or STGM_PRIORITY on an element inside a file");
    // With the check before it, this leaves CreateFile as the one call that may carry
    // STGM_DELETEONRELEASE.
    if (call == Call::OpenFile && (mode & STGM_DELETEONRELEASE))
        invalidFlag(mode, "STGM_DELETEONRELEASE when opening a file");
    if ((call == Call::OpenStream || call == Call::CreateStream) && (mode & STGM_TRANSACTED))
        invalidFlag(mode, "streams cannot be transacted");
    // Elements inside a file are always opened for one user at a time.
    if (!isRoot && share(mode) != STGM_SHARE_EXCLUSIVE)
        invalidFlag(mode, "an element inside a file needs STGM_SHARE_EXCLUSIVE");
    if (call == Call::CreateFile && !writes(mode))
        invalidFlag(mode, "creating a file needs write access");
    // A file written in place (direct mode) cannot be shared with anyone while we change it.
    if (isRoot && writes(mode) && !(mode & STGM_TRANSACTED) && share(mode) != STGM_SHARE_EXCLUSIVE)
        invalidFlag(mode, "writing a file in direct mode needs STGM_SHARE_EXCLUSIVE");
}

// The view returned points into the caller's own string, so it is valid only as long as that
// string is.
std::u16string_view checkedName(const char16_t* name)
{
    if (name == nullptr)
        failWith(STG_E_INVALIDPOINTER, QStringLiteral("no name given"));
    const std::u16string_view view(name);
    // The length counts UTF-16 units without the terminator, so a character outside the basic
    // plane uses two of them.
    if (view.empty() || view.size() > cfb::MaxNameUnits)
        failWith(STG_E_INVALIDNAME, QStringLiteral("name \"%1\": %2 UTF-16 units (1 to 31 allowed)")
                                        .arg(QString::fromUtf16(name))
                                        .arg(view.size()));
    for (const char16_t unit : view) {
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit == u'!')
            failWith(STG_E_INVALIDNAME, QStringLiteral("name \"%1\" contains '%2' (/ \\ : ! are not allowed)")
                                            .arg(QString::fromUtf16(name))
                                            .arg(QChar(unit)));
    }
    return view;
}

// The order shows when several arguments are wrong: a missing output with a bad mode gives
// STG_E_INVALIDPOINTER, not STG_E_INVALIDFLAG.
std::u16string_view checkedOpen(const char16_t* name, quint32 mode, Call call, bool hasOutput)
{
    if (!hasOutput)
        failWith(STG_E_INVALIDPOINTER, QStringLiteral("no place for the opened element"));
    checkMode(mode, call);
    return checkedName(name);
}

void failNotFound(Call call, std::u16string_view name)
{
    // The name is passed with its length, as a view need not end in a null. Both texts go into one
    // arg() call, so a "%1" inside the name is not replaced.
    failWith(STG_E_FILENOTFOUND,
             QStringLiteral("no %1 \"%2\" in this storage")
                 .arg(call == Call::OpenStorage ? QStringLiteral("storage") : QStringLiteral("stream"),
                      QString::fromUtf16(name.data(), qsizetype(name.size()))));
}

} // namespace stgm
