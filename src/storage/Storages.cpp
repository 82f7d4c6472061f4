// Storages and streams of a compound file as plain objects over the structured-storage calls.
#include "Storages.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>

namespace {

// Creation flags that make no sense when opening an existing element: STGM_CREATE | STGM_CONVERT.
constexpr quint32 CreationFlags = 0x21000;

// "The compound file is damaged: header: sector shift 10 (...)": the status text's own full
// stop would otherwise sit in the middle of the sentence.
QString messageFor(HRESULT status)
{
    QString message = StorageStatusText(status);
    const QString detail = GetStorageErrorDetail();
    // Without a detail the status text stands alone and keeps its full stop.
    if (!detail.isEmpty()) {
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        message += QStringLiteral(": ") + detail;
    }
    return message;
}

// Both checks below end here, so every status they refuse carries the same kind of text, with the
// raw code beside it for callers that branch on it.
[[noreturn]] void raiseStatus(HRESULT status)
{
    throw EOleSysError(status, messageFor(status));
}

// Opening or creating a child is held to S_OK: the caller gets the element it asked for or an
// error, never an object beside a success code (S_FALSE) that nobody looked at.
void checkChildStatus(HRESULT status)
{
    // Stricter than OleCheck: S_FALSE is 1, which FAILED() lets through, but here it raises, so
    // ErrorCode() can then hold a success code.
    if (status != S_OK)
        raiseStatus(status);
}

// The names of one batch of enumerated elements belong to us: free every one of them, also
// those we never reach when appending to the list throws.
class EnumeratedNames
{
public:
    // This is both the array's length and the number asked for in one call; EnumElements takes any
    // smaller delivery as the end.
    static constexpr quint32 BatchSize = 10;

    ~EnumeratedNames()
    {
        // After a normal pass the delivered names are already null and nothing is freed twice;
        // after a throw this frees the rest of the batch.
        for (STATSTG& element : elements)
            release(element);
    }
    static void release(STATSTG& element)
    {
        if (element.pwcsName) {
            CoTaskMemFree(element.pwcsName);
            element.pwcsName = nullptr;
        }
    }

    // Value-initialised, so the slots a short batch leaves unfilled hold null names and the
    // destructor skips them.
    std::array<STATSTG, BatchSize> elements{};
};

} // namespace

EOleSysError::EOleSysError(HRESULT status, QString message)
    : AppError(std::move(message))
    , m_status(status)
{
}

void OleCheck(HRESULT status)
{
    // FAILED() looks at the sign bit: 0x80030002 (STG_E_FILENOTFOUND) raises, while S_FALSE (1)
    // passes.
    if (FAILED(status))
        raiseStatus(status);
}

// --- TStorage ---------------------------------------------------------------------------------

TStorage::TStorage(const QString& name, TStorage* parent, ComPtr<IStorage> storage)
    : FStorage(std::move(storage))
    , FName(name)
    , FParent(parent)
{
    // A root leaves m_parentAlive empty, which counts as expired, so Parent() gives nullptr for it
    // without a special case.
    if (parent) {
        m_parentAlive = parent->m_alive;
        // The path is where the element lies, without its own name. A root with path
        // "C:\a\thumbs.db:" and an empty name gives its children "C:\a\thumbs.db:\"; those inside
        // a child "Sub" get "C:\a\thumbs.db:\Sub\". It is built once, so a later rename of the
        // parent does not show in it.
        FPath = parent->FPath + parent->FName + QLatin1Char('\\');
        ++parent->FLockCount;
    }
}

TStorage::~TStorage()
{
    // The own interface goes first: the parent's Close() below may release the parent's storage,
    // and by then this object must no longer hold an element inside it.
    FStorage.reset();
    FLockCount = 0;
    if (TStorage* parent = Parent())
        parent->Close();
}

TStorage* TStorage::Parent() const
{
    // FParent is a raw pointer and may dangle; only the weak pointer tells. The parent holds the
    // one strong reference to m_alive, so it expires with the parent.
    return m_parentAlive.expired() ? nullptr : FParent;
}

void TStorage::SetName(const QString& name)
{
    if (name == FName)
        return;
    // The element is renamed before the name is taken, so a refusal by the engine throws and
    // leaves FName matching the file. A root has no parent and only changes its label.
    if (TStorage* parent = Parent(); FStorage && parent)
        parent->RenameElement(FName, name);
    FName = name;
}

std::unique_ptr<TStgStream> TStorage::CreateStream(const QString& name, quint32 mode)
{
    if (!FStorage || name.isEmpty())
        return nullptr;
    ComPtr<IStream> stream;
    // The temporary UTF-16 string lives until the end of the whole expression, which keeps the
    // pointer from c_str() valid during the call.
    checkChildStatus(FStorage->CreateStream(name.toStdU16String().c_str(), mode, 0, 0, &stream));
    if (!stream)
        return nullptr;
    // The constructor adds one to this storage's FLockCount; the stream's destructor gives it back
    // through Close().
    return std::make_unique<TStgStream>(name, this, std::move(stream));
}

std::unique_ptr<TStgStream> TStorage::OpenStream(const QString& name, quint32 mode)
{
    if (!FStorage || name.isEmpty())
        return nullptr;
    ComPtr<IStream> stream;
    checkChildStatus(FStorage->OpenStream(name.toStdU16String().c_str(), nullptr, mode, 0, &stream));
    if (!stream)
        return nullptr;
    return std::make_unique<TStgStream>(name, this, std::move(stream));
}

std::unique_ptr<TStgStream> TStorage::OpenCreateStream(const QString& name, quint32 mode)
{
    if (!FStorage || name.isEmpty())
        return nullptr;
    ComPtr<IStream> stream;
    // Clearing the creation flags keeps the contents of an existing stream: mode 0x1012 opens with
    // 0x12.
    HRESULT status =
        FStorage->OpenStream(name.toStdU16String().c_str(), nullptr, mode & ~CreationFlags, 0, &stream);
    // Only a missing stream is created. Any other failure, such as damage, goes on to the check
    // instead of being answered with a new, empty stream.
    if (status == STG_E_FILENOTFOUND) {
        stream.reset();
        status = FStorage->CreateStream(name.toStdU16String().c_str(), mode, 0, 0, &stream);
    }
    checkChildStatus(status);
    if (!stream)
        return nullptr;
    return std::make_unique<TStgStream>(name, this, std::move(stream));
}

std::unique_ptr<TStorage> TStorage::CreateStorage(const QString& name, quint32 mode)
{
    if (!FStorage || name.isEmpty())
        return nullptr;
    ComPtr<IStorage> storage;
    checkChildStatus(FStorage->CreateStorage(name.toStdU16String().c_str(), mode, 0, 0, &storage));
    if (!storage)
        return nullptr;
    return std::make_unique<TStorage>(name, this, std::move(storage));
}

std::unique_ptr<TStorage> TStorage::OpenStorage(const QString& name, quint32 mode)
{
    if (!FStorage || name.isEmpty())
        return nullptr;
    ComPtr<IStorage> storage;
    checkChildStatus(
        FStorage->OpenStorage(name.toStdU16String().c_str(), nullptr, mode, nullptr, 0, &storage));
    if (!storage)
        return nullptr;
    return std::make_unique<TStorage>(name, this, std::move(storage));
}

std::unique_ptr<TStorage> TStorage::OpenCreateStorage(const QString& name, quint32 mode, bool& bCreate)
{
    if (!FStorage || name.isEmpty())
        return nullptr;
    ComPtr<IStorage> storage;
    HRESULT status;
    // On return, false means an existing storage was opened, since nothing here resets the flag.
    if (bCreate) {
        status = FStorage->CreateStorage(name.toStdU16String().c_str(), mode, 0, 0, &storage);
    } else {
        status = FStorage->OpenStorage(name.toStdU16String().c_str(), nullptr, mode & ~CreationFlags, nullptr,
                                       0, &storage);
        if (status == STG_E_FILENOTFOUND) {
            // Callers learn that a create was attempted even when it then fails.
            bCreate = true;
            storage.reset();
            status = FStorage->CreateStorage(name.toStdU16String().c_str(), mode, 0, 0, &storage);
        }
    }
    checkChildStatus(status);
    if (!storage)
        return nullptr;
    return std::make_unique<TStorage>(name, this, std::move(storage));
}

void TStorage::EnumElements(TStringList* list)
{
    if (!FStorage || !list)
        return;
    ComPtr<IEnumSTATSTG> enumerator;
    OleCheck(FStorage->EnumElements(0, nullptr, 0, &enumerator));
    if (!enumerator)
        return;
    // Only the number delivered counts, not the status: a short batch is the last one.
    quint32 fetched = EnumeratedNames::BatchSize;
    // 23 elements arrive as 10, 10 and 3; exactly 20 take a third call that delivers 0.
    while (fetched == EnumeratedNames::BatchSize) {
        EnumeratedNames batch;
        // Reset before each call: if Next() failed without writing the count, the 10 of the
        // previous round would keep the loop running.
        fetched = 0;
        enumerator->Next(EnumeratedNames::BatchSize, batch.elements.data(), &fetched);
        // Keeps the index inside the array even if the enumerator reports more than it was asked
        // for.
        fetched = std::min(fetched, EnumeratedNames::BatchSize);
        for (quint32 i = 0; i < fetched; ++i) {
            STATSTG& element = batch.elements[i];
            list->AddObject(QString::fromUtf16(element.pwcsName), quintptr(element.type));
            // The list's QString has its own copy of the characters, so the name can go at once.
            EnumeratedNames::release(element);
        }
    }
}

void TStorage::RenameElement(const QString& oldName, const QString& newName)
{
    if (!FStorage || oldName.isEmpty() || newName.isEmpty() || oldName == newName)
        return;
    OleCheck(FStorage->RenameElement(oldName.toStdU16String().c_str(), newName.toStdU16String().c_str()));
}

void TStorage::Close()
{
    // A close asked for while one child is open only lowers the count from 1 to 0; the child's
    // destructor then calls again, finds 0 and releases the storage. Without such a request, the
    // last child's leaving just brings the count to 0 and the storage stays open for more.
    if (FLockCount <= 0)
        FStorage.reset();
    else
        --FLockCount;
}

// --- TStgFile ---------------------------------------------------------------------------------

TStgFile::TStgFile(const QString& fileName, ComPtr<IStorage> storage)
    : TStorage(QString(), nullptr, std::move(storage))
{
    if (!fileName.isEmpty()) {
        // The absolute, cleaned form serves display and FileName(); OpenFile and CreateFile hand
        // the engine the name as given.
        FFileName = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()));
        FPath = FFileName + QLatin1Char(':');
    }
}

std::unique_ptr<TStgFile> TStgFile::OpenFile(const QString& fileName, quint32 mode)
{
    if (fileName.isEmpty())
        return nullptr;
    ComPtr<IStorage> storage;
    const HRESULT status =
        StgOpenStorage(fileName.toStdU16String().c_str(), nullptr, mode, nullptr, 0, &storage);
    // The engine's word for a file that exists but is not a compound file: no file, no error.
    if (status == STG_E_FILEALREADYEXISTS)
        return nullptr;
    // Must follow the test above, because STG_E_FILEALREADYEXISTS is itself a failure status and
    // would raise here.
    OleCheck(status);
    if (!storage)
        return nullptr;
    return std::make_unique<TStgFile>(fileName, std::move(storage));
}

std::unique_ptr<TStgFile> TStgFile::CreateFile(const QString& fileName, quint32 mode)
{
    if (fileName.isEmpty())
        return nullptr;
    ComPtr<IStorage> storage;
    OleCheck(StgCreateDocfile(fileName.toStdU16String().c_str(), mode, 0, &storage));
    if (!storage)
        return nullptr;
    return std::make_unique<TStgFile>(fileName, std::move(storage));
}

// --- TStgStream -------------------------------------------------------------------------------

TStgStream::TStgStream(const QString& name, TStorage* storage, ComPtr<IStream> stream)
    : FStream(std::move(stream))
    , FStorage(storage)
    , FName(name)
{
    if (storage) {
        m_storageAlive = storage->m_alive;
        FPath = storage->FPath + storage->FName + QLatin1Char('\\');
        // While this count stands, a single Close() on the storage does not release it under the
        // stream.
        ++storage->FLockCount;
    }
}

TStgStream::~TStgStream()
{
    FStream.reset();
    if (TStorage* storage = Storage())
        storage->Close();
}

TStorage* TStgStream::Storage() const
{
    return m_storageAlive.expired() ? nullptr : FStorage;
}

// A negative count would reach the engine as a count near 4 GiB and let it write past the
// caller's buffer; there is nothing to move, so nothing is called.
qint32 TStgStream::Read(void* buffer, qint32 count)
{
    if (!FStream || count < 0)
        return 0;
    quint32 bytesRead = 0;
    OleCheck(FStream->Read(buffer, quint32(count), &bytesRead));
    // Fewer bytes than asked for is no error, so a caller that needs them all has to loop until 0
    // comes back.
    return qint32(bytesRead);
}

qint32 TStgStream::Write(const void* buffer, qint32 count)
{
    if (!FStream || count < 0)
        return 0;
    quint32 bytesWritten = 0;
    OleCheck(FStream->Write(buffer, quint32(count), &bytesWritten));
    return qint32(bytesWritten);
}

qint32 TStgStream::Seek(qint32 offset, quint16 origin)
{
    if (!FStream)
        return 0;
    quint64 newPosition = 0;
    // Widening as a signed number keeps backward moves: -10 from the end stays -10.
    OleCheck(FStream->Seek(qint64(offset), origin, &newPosition));
    // A position of 3 GiB (3221225472) comes back as -1073741824, so a negative result is not a
    // failure; failures raise.
    return qint32(quint32(newPosition));
}

quint64 TStgStream::Size64() const
{
    if (!FStream)
        return 0;
    STATSTG stat{};
    // STATFLAG_NONAME asks for no name, so there is no pwcsName to free afterwards.
    OleCheck(FStream->Stat(&stat, STATFLAG_NONAME));
    return stat.cbSize;
}

void TStgStream::SetSize(qint32 newSize)
{
    if (!FStream)
        return;
    // The sign is extended first, so -1 reaches the engine as 2^64 - 1 and not as 4 GiB - 1.
    OleCheck(FStream->SetSize(quint64(qint64(newSize))));
}

void TStgStream::SetName(const QString& name)
{
    if (name == FName)
        return;
    // Renaming comes first here too, so a throw keeps the old name; once the storage object is
    // gone, only the label changes.
    if (TStorage* storage = Storage())
        storage->RenameElement(FName, name);
    FName = name;
}
