// The compound-file (structured storage) services the program reads thumbs.db through: the
// calls, interfaces, statuses and STGM_ flags of the operating system's structured storage,
// provided here by our own engine for the published Compound File Binary format.
//
// Callers see only this header. Interfaces are reference counted through ComPtr; a stream
// or storage handed out keeps the file it came from alive until the last reference goes.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>

class ByteSource;

using HRESULT = qint32;

constexpr bool SUCCEEDED(HRESULT status)
{
    return status >= 0;
}
constexpr bool FAILED(HRESULT status)
{
    return status < 0;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);

constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = HRESULT(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = HRESULT(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = HRESULT(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = HRESULT(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = HRESULT(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = HRESULT(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = HRESULT(0x80030009u);
constexpr HRESULT STG_E_NOMOREFILES = HRESULT(0x80030012u);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = HRESULT(0x80030013u);
constexpr HRESULT STG_E_SEEKERROR = HRESULT(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = HRESULT(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = HRESULT(0x8003001Eu);
constexpr HRESULT STG_E_SHAREVIOLATION = HRESULT(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = HRESULT(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = HRESULT(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = HRESULT(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = HRESULT(0x80030070u);
constexpr HRESULT STG_E_INVALIDHEADER = HRESULT(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = HRESULT(0x800300FCu);
constexpr HRESULT STG_E_UNKNOWN = HRESULT(0x800300FDu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = HRESULT(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = HRESULT(0x800300FFu);
constexpr HRESULT STG_E_INUSE = HRESULT(0x80030100u);
constexpr HRESULT STG_E_NOTCURRENT = HRESULT(0x80030101u);
constexpr HRESULT STG_E_REVERTED = HRESULT(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = HRESULT(0x80030103u);
constexpr HRESULT STG_E_OLDFORMAT = HRESULT(0x80030104u);
constexpr HRESULT STG_E_OLDDLL = HRESULT(0x80030105u);
constexpr HRESULT STG_E_SHAREREQUIRED = HRESULT(0x80030106u);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = HRESULT(0x80030107u);
constexpr HRESULT STG_E_EXTANTMARSHALLINGS = HRESULT(0x80030108u);
constexpr HRESULT STG_E_DOCFILECORRUPT = HRESULT(0x80030109u);

// Access (low nibble), sharing (0x70), creation and other flags, as the system takes them.
constexpr quint32 STGM_READ = 0x00000000;
constexpr quint32 STGM_WRITE = 0x00000001;
constexpr quint32 STGM_READWRITE = 0x00000002;
constexpr quint32 STGM_SHARE_DENY_NONE = 0x00000040;
constexpr quint32 STGM_SHARE_DENY_READ = 0x00000030;
constexpr quint32 STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr quint32 STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr quint32 STGM_PRIORITY = 0x00040000;
constexpr quint32 STGM_CREATE = 0x00001000;
constexpr quint32 STGM_CONVERT = 0x00020000;
constexpr quint32 STGM_FAILIFTHERE = 0x00000000;
constexpr quint32 STGM_DIRECT = 0x00000000;
constexpr quint32 STGM_TRANSACTED = 0x00010000;
constexpr quint32 STGM_NOSCRATCH = 0x00100000;
constexpr quint32 STGM_NOSNAPSHOT = 0x00200000;
constexpr quint32 STGM_SIMPLE = 0x08000000;
constexpr quint32 STGM_DIRECT_SWMR = 0x00400000;
constexpr quint32 STGM_DELETEONRELEASE = 0x04000000;

// STATSTG.type
constexpr quint32 STGTY_STORAGE = 1;
constexpr quint32 STGTY_STREAM = 2;
constexpr quint32 STGTY_LOCKBYTES = 3;
constexpr quint32 STGTY_PROPERTY = 4;

// Seek origins of IStream::Seek.
constexpr quint32 STREAM_SEEK_SET = 0;
constexpr quint32 STREAM_SEEK_CUR = 1;
constexpr quint32 STREAM_SEEK_END = 2;

// Stat flags.
constexpr quint32 STATFLAG_DEFAULT = 0;
constexpr quint32 STATFLAG_NONAME = 1;

// Commit flags.
constexpr quint32 STGC_DEFAULT = 0;

using ClassId = std::array<quint8, 16>;

// 100-nanosecond ticks since 1601-01-01 UTC.
struct FILETIME
{
    quint32 dwLowDateTime = 0;
    quint32 dwHighDateTime = 0;
};

struct STATSTG
{
    char16_t* pwcsName = nullptr; // allocated by the engine; free with CoTaskMemFree
    quint32 type = 0;
    quint64 cbSize = 0;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    quint32 grfMode = 0;
    quint32 grfLocksSupported = 0;
    ClassId clsid{};
    quint32 grfStateBits = 0;
    quint32 reserved = 0;
};

template <class T> using ComPtr = std::shared_ptr<T>;

// Names excluded from a storage opened with OpenStorage (unused here, kept for the call's shape).
using SNB = const char16_t* const*;

class IStream
{
public:
    virtual ~IStream() = default;
    virtual HRESULT Read(void* buffer, quint32 count, quint32* bytesRead) = 0;
    virtual HRESULT Write(const void* buffer, quint32 count, quint32* bytesWritten) = 0;
    virtual HRESULT Seek(qint64 move, quint32 origin, quint64* newPosition) = 0;
    virtual HRESULT SetSize(quint64 newSize) = 0;
    virtual HRESULT Commit(quint32 flags) = 0;
    virtual HRESULT Stat(STATSTG* stat, quint32 flags) = 0;
};

class IEnumSTATSTG
{
public:
    virtual ~IEnumSTATSTG() = default;
    // Delivers up to `count` elements; S_OK when all were delivered, S_FALSE when fewer.
    virtual HRESULT Next(quint32 count, STATSTG* elements, quint32* fetched) = 0;
    virtual HRESULT Skip(quint32 count) = 0;
    virtual HRESULT Reset() = 0;
};

class IStorage
{
public:
    virtual ~IStorage() = default;
    virtual HRESULT CreateStream(const char16_t* name, quint32 mode, quint32 reserved1, quint32 reserved2,
                                 ComPtr<IStream>* stream) = 0;
    virtual HRESULT OpenStream(const char16_t* name, void* reserved1, quint32 mode, quint32 reserved2,
                               ComPtr<IStream>* stream) = 0;
    virtual HRESULT CreateStorage(const char16_t* name, quint32 mode, quint32 reserved1, quint32 reserved2,
                                  ComPtr<IStorage>* storage) = 0;
    virtual HRESULT OpenStorage(const char16_t* name, IStorage* priority, quint32 mode, SNB exclude,
                                quint32 reserved, ComPtr<IStorage>* storage) = 0;
    virtual HRESULT EnumElements(quint32 reserved1, void* reserved2, quint32 reserved3,
                                 ComPtr<IEnumSTATSTG>* enumerator) = 0;
    virtual HRESULT RenameElement(const char16_t* oldName, const char16_t* newName) = 0;
    virtual HRESULT DestroyElement(const char16_t* name) = 0;
    virtual HRESULT Commit(quint32 flags) = 0;
    virtual HRESULT Stat(STATSTG* stat, quint32 flags) = 0;
};

HRESULT StgOpenStorage(const char16_t* name, IStorage* priority, quint32 mode, SNB exclude, quint32 reserved,
                       ComPtr<IStorage>* storage);
HRESULT StgCreateDocfile(const char16_t* name, quint32 mode, quint32 reserved, ComPtr<IStorage>* storage);
// Opens the compound file in `source` (a file inside a disk image, a range carved out of one),
// read-only: a mode with write access is STG_E_ACCESSDENIED. The storages and streams handed out
// keep the source; a read the source fails is STG_E_READFAULT, with its words for the detail.
// What Stat names the root: the source's name.
HRESULT StgOpenStorageOnSource(std::shared_ptr<const ByteSource> source, quint32 mode,
                               ComPtr<IStorage>* storage);
// Opens a compound file held in memory, read-only (the fuzz targets and tests use it); its
// root has no name.
HRESULT StgOpenStorageOnBytes(const QByteArray& bytes, quint32 mode, ComPtr<IStorage>* storage);

// Frees memory the engine allocated for a caller (STATSTG::pwcsName).
void CoTaskMemFree(void* memory);

// Our words for a status; "OLE error %.8x" (upper-case hex) for one we do not know.
QString StorageStatusText(HRESULT status);

// Details of the last failure on this thread ("directory entry 7: stream size 9000000 exceeds
// the file (40960 bytes)"), set by the engine beside a failing status and cleared by each
// call that succeeds; empty when there is nothing to add to the status text.
QString GetStorageErrorDetail();
