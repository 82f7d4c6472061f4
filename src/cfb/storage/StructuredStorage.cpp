// The structured-storage entry points: opening and creating compound files, our words for
// each status, and the detail beside the last failure.
#include "StructuredStorage.h"

#include "ByteSource.h"
#include "CompoundFileReader.h"
#include "LockedFile.h"
#include "ReadOnlyStorage.h"
#include "StorageFlags.h"
#include "WritableStorage.h"

#include <cstdlib>

namespace {

// One per thread, so calls on different threads do not overwrite each other's detail.
thread_local QString lastErrorDetail;

// Throws on a missing name, so it must run inside storageCall. A null file name gives
// STG_E_INVALIDNAME here, while a null element name gives STG_E_INVALIDPOINTER in checkedName().
QString pathOf(const char16_t* name)
{
    if (name == nullptr || *name == u'\0')
        failWith(STG_E_INVALIDNAME, QStringLiteral("no file name given"));
    return QString::fromUtf16(name);
}

WritableDocument::Mode documentMode(quint32 mode)
{
    return (mode & STGM_TRANSACTED) ? WritableDocument::Mode::Transacted : WritableDocument::Mode::Direct;
}

// The read-only root over `source`, once `mode` was checked and found to read only.
ComPtr<IStorage> openReadOnly(std::shared_ptr<const ByteSource> source, quint32 mode)
{
    // The document's constructor opens the compound file and throws if it can't, so a root is made
    // only once that has succeeded.
    return makeReadOnlyRoot(std::make_shared<ReadOnlyDocument>(std::move(source)), mode);
}

} // namespace

// storageCall calls this as each call ends, with an empty text on success, so a detail never
// outlives the next call that succeeds.
void setStorageErrorDetail(const QString& detail)
{
    lastErrorDetail = detail;
}

// Must be asked on the thread that made the failing call, and before that thread makes another
// storage call.
QString GetStorageErrorDetail()
{
    return lastErrorDetail;
}

// The unnamed parameters are accepted and ignored. `*storage` is assigned last, once all else has
// succeeded, so a failed call leaves the caller's pointer as it was.
HRESULT StgOpenStorage(const char16_t* name, IStorage*, quint32 mode, SNB, quint32, ComPtr<IStorage>* storage)
{
    return storageCall([&] {
        if (storage == nullptr)
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("StgOpenStorage: no place for the storage"));
        const QString path = pathOf(name);
        // Checked before the file is touched: a refused mode neither opens nor locks anything.
        stgm::checkMode(mode, stgm::Call::OpenFile);
        // A reading open takes no LockedFile and loads no tree; streams are read from the source
        // as they are asked for.
        if (!stgm::writes(mode)) {
            *storage = openReadOnly(openFileForReading(path), mode);
            return S_OK;
        }
        // Writing holds the file alone, reads the tree whole and writes a new file at commit.
        std::unique_ptr<LockedFile> file =
            LockedFile::open(path, LockedFile::Access::ReadWrite, LockedFile::Lock::Exclusive);
        // Declared outside the block below because the tree and the sector size must outlive the
        // reader they come from.
        CompoundFileNode root;
        SectorSize size = SectorSize::Bytes512;
        {
            // The reader works on the descriptor that `file` owns, passed as Borrowed. The block
            // ends its life before `file` moves into the document.
            const CompoundFileReader reader(std::make_shared<FileByteSource>(
                file->descriptor(), file->sizeInBytes(), path, FileByteSource::Descriptor::Borrowed));
            // Keeps the sector size of the file that was opened: major version 4 means 4096 bytes,
            // anything else 512.
            size = reader.header().majorVersion == 4 ? SectorSize::Bytes4096 : SectorSize::Bytes512;
            root = loadTree(reader);
        }
        // The last argument is the delete-on-release choice. It is false because checkMode()
        // refuses STGM_DELETEONRELEASE for OpenFile. `file` is empty after this line; the document
        // owns the lock from here on.
        auto document = std::make_shared<WritableDocument>(std::move(file), size, documentMode(mode), false);
        // The loaded tree must be in place before the root storage is made over the document.
        document->root = std::move(root);
        *storage = makeWritableRoot(std::move(document), mode);
        return S_OK;
    });
}

// The checks run from the cheapest on, and all of them come before LockedFile::open, which may
// create or replace a file.
HRESULT StgCreateDocfile(const char16_t* name, quint32 mode, quint32, ComPtr<IStorage>* storage)
{
    return storageCall([&] {
        if (storage == nullptr)
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("StgCreateDocfile: no place for the storage"));
        const QString path = pathOf(name);
        stgm::checkMode(mode, stgm::Call::CreateFile);
        // checkMode() lets STGM_CONVERT through for a create, so it is refused here, before an
        // existing file of that name could be touched.
        if (mode & STGM_CONVERT)
            failWith(STG_E_UNIMPLEMENTEDFUNCTION,
                     QStringLiteral("%1: STGM_CONVERT is not supported").arg(path));
        // Without STGM_CREATE the file is opened as CreateNew, with it as CreateOrReplace. Mode
        // 0x12 takes the first way; 0x1012, the same mode with STGM_CREATE (0x1000) added, takes
        // the second.
        const LockedFile::Creation creation =
            (mode & STGM_CREATE) ? LockedFile::Creation::CreateOrReplace : LockedFile::Creation::CreateNew;
        std::unique_ptr<LockedFile> file =
            LockedFile::open(path, LockedFile::Access::ReadWrite, LockedFile::Lock::Exclusive, creation);
        // A new file gets 512-byte sectors whatever the mode. No tree is loaded, so the document
        // keeps the root it was constructed with.
        auto document = std::make_shared<WritableDocument>(
            std::move(file), SectorSize::Bytes512, documentMode(mode), (mode & STGM_DELETEONRELEASE) != 0);
        // The new file exists as an empty compound file from the start, as the system makes it.
        document->save();
        *storage = makeWritableRoot(std::move(document), mode);
        return S_OK;
    });
}

// Takes a share in `source` and hands it on to the document, so the caller need not keep its own.
HRESULT StgOpenStorageOnSource(std::shared_ptr<const ByteSource> source, quint32 mode,
                               ComPtr<IStorage>* storage)
{
    return storageCall([&] {
        if (storage == nullptr)
            failWith(STG_E_INVALIDPOINTER,
                     QStringLiteral("StgOpenStorageOnSource: no place for the storage"));
        if (!source)
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("StgOpenStorageOnSource: no source"));
        // Runs before the write check, so the two refusals differ: mode 0x2 lacks exclusive
        // sharing and gives STG_E_INVALIDFLAG, while 0x12 is a valid mode and gives
        // STG_E_ACCESSDENIED below.
        stgm::checkMode(mode, stgm::Call::OpenFile);
        if (stgm::writes(mode))
            failWith(STG_E_ACCESSDENIED,
                     QStringLiteral("%1: a compound file in a byte source opens for reading only")
                         .arg(source->name()));
        *storage = openReadOnly(std::move(source), mode);
        return S_OK;
    });
}

// The same steps as StgOpenStorageOnSource, with the bytes wrapped in a source. There is no null
// check for them: a reference is always there, and empty bytes are left to the opening of the
// compound file to judge.
HRESULT StgOpenStorageOnBytes(const QByteArray& bytes, quint32 mode, ComPtr<IStorage>* storage)
{
    return storageCall([&] {
        if (storage == nullptr)
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("StgOpenStorageOnBytes: no place for the storage"));
        stgm::checkMode(mode, stgm::Call::OpenFile);
        if (stgm::writes(mode))
            failWith(STG_E_ACCESSDENIED, QStringLiteral("a compound file in memory opens for reading only"));
        *storage = openReadOnly(std::make_shared<MemoryByteSource>(bytes, QString()), mode);
        return S_OK;
    });
}

// Pairs with malloc: `memory` must come from the C allocator, not from new. Null is allowed and
// does nothing.
void CoTaskMemFree(void* memory)
{
    std::free(memory);
}

// Fixed words for a status alone. It does not look at the thread's error detail, so it can be
// called at any time and on any thread.
QString StorageStatusText(HRESULT status)
{
    switch (status) {
    case S_OK:
        return QStringLiteral("The operation completed.");
    // A success status, though not S_OK: code that compares with S_OK alone would take it for a
    // failure.
    case S_FALSE:
        return QStringLiteral("The operation completed with fewer results than asked for.");
    case E_NOTIMPL:
        return QStringLiteral("This operation is not implemented.");
    case E_POINTER:
        return QStringLiteral("A required pointer was missing.");
    case E_OUTOFMEMORY:
        return QStringLiteral("There was not enough memory.");
    case E_INVALIDARG:
        return QStringLiteral("An argument was not valid.");
    case STG_E_INVALIDFUNCTION:
        return QStringLiteral("The storage operation is not valid here.");
    case STG_E_FILENOTFOUND:
        return QStringLiteral("The file or element could not be found.");
    case STG_E_PATHNOTFOUND:
        return QStringLiteral("The folder of the path could not be found.");
    case STG_E_TOOMANYOPENFILES:
        return QStringLiteral("Too many files are open.");
    case STG_E_ACCESSDENIED:
        return QStringLiteral("Access to the file or element was denied.");
    case STG_E_INVALIDHANDLE:
        return QStringLiteral("The handle is not valid.");
    // What storageCall returns for std::bad_alloc; E_OUTOFMEMORY above is a separate status with
    // its own words.
    case STG_E_INSUFFICIENTMEMORY:
        return QStringLiteral("There was not enough memory for the storage operation.");
    case STG_E_INVALIDPOINTER:
        return QStringLiteral("A pointer passed to the storage was not valid.");
    case STG_E_NOMOREFILES:
        return QStringLiteral("There are no more elements.");
    case STG_E_DISKISWRITEPROTECTED:
        return QStringLiteral("The disk is write-protected.");
    case STG_E_SEEKERROR:
        return QStringLiteral("Seeking in the file failed.");
    case STG_E_WRITEFAULT:
        return QStringLiteral("Writing to the file failed.");
    // storageCall gives this for a ByteSourceError, that is, when the bytes could not be read;
    // bytes that were read but make no sense give STG_E_DOCFILECORRUPT.
    case STG_E_READFAULT:
        return QStringLiteral("Reading from the file failed.");
    case STG_E_SHAREVIOLATION:
        return QStringLiteral("The file is in use by another program or another open.");
    case STG_E_LOCKVIOLATION:
        return QStringLiteral("A lock on the file prevents this access.");
    // The text names two cases because the status covers both: statusOf() also gives it for a file
    // that is not a compound file.
    case STG_E_FILEALREADYEXISTS:
        return QStringLiteral("The file exists but is not a compound file, or the element exists already.");
    case STG_E_INVALIDPARAMETER:
        return QStringLiteral("A parameter was not valid.");
    case STG_E_MEDIUMFULL:
        return QStringLiteral("There is not enough space on the disk.");
    case STG_E_INVALIDHEADER:
        return QStringLiteral("The compound file header is not valid.");
    case STG_E_INVALIDNAME:
        return QStringLiteral("The name is not valid.");
    case STG_E_UNKNOWN:
        return QStringLiteral("An unexpected storage error occurred.");
    case STG_E_UNIMPLEMENTEDFUNCTION:
        return QStringLiteral("This storage function is not supported.");
    case STG_E_INVALIDFLAG:
        return QStringLiteral("The mode flags are not valid for this operation.");
    case STG_E_INUSE:
        return QStringLiteral("The element is in use.");
    case STG_E_NOTCURRENT:
        return QStringLiteral("The storage has changed since it was opened.");
    // CompoundFileStreamReader::Read also returns this when no stream is open.
    case STG_E_REVERTED:
        return QStringLiteral("The element was reverted and is no longer usable.");
    case STG_E_CANTSAVE:
        return QStringLiteral("The storage cannot be saved.");
    case STG_E_OLDFORMAT:
        return QStringLiteral("The compound file is in an old format.");
    case STG_E_OLDDLL:
        return QStringLiteral("The compound file was written by a newer version.");
    case STG_E_SHAREREQUIRED:
        return QStringLiteral("A share mode is required for this operation.");
    case STG_E_NOTFILEBASEDSTORAGE:
        return QStringLiteral("The storage is not based on a file.");
    case STG_E_EXTANTMARSHALLINGS:
        return QStringLiteral("The storage is still in use elsewhere.");
    case STG_E_DOCFILECORRUPT:
        return QStringLiteral("The compound file is damaged.");
    default:
        // The cast to unsigned matters: failing statuses are negative and would otherwise print
        // with a minus sign. Padding and upper case apply to the number only, so 0x8000ffff gives
        // "OLE error 8000FFFF".
        return QStringLiteral("OLE error ") +
               QString::number(quint32(status), 16).rightJustified(8, QLatin1Char('0')).toUpper();
    }
}
