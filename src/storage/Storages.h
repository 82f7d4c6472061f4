// Storages and streams of a compound file as plain objects: a name, a path for display, and
// release when the last object that holds an element lets go. The rest of the program opens
// thumbs.db and reads its streams only through these classes.
#pragma once

#include "AppError.h"
#include "Classes.h"
#include "StringList.h"
#include "StructuredStorage.h"

#include <QString>
#include <memory>

// A status of the structured-storage services that this unit treats as a failure.
class EOleSysError : public AppError
{
public:
    EOleSysError(HRESULT status, QString message);
    HRESULT ErrorCode() const { return m_status; }

private:
    HRESULT m_status;
};

// Raises EOleSysError for a failure status (high bit set); success codes pass.
void OleCheck(HRESULT status);

class TStgStream;

// A storage (a folder-like element) of a compound file. Children opened from it count
// themselves in FLockCount instead of being owned; a child may outlive this object and then
// no longer reaches it (see Parent()).
class TStorage
{
public:
    TStorage(const QString& name, TStorage* parent, ComPtr<IStorage> storage);
    virtual ~TStorage();
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    const ComPtr<IStorage>& Storage() const { return FStorage; }
    const QString& Name() const { return FName; }
    const QString& Path() const { return FPath; }
    qint32 LockCount() const { return FLockCount; }
    // The storage object this one was opened from; nullptr for a root or once that object is gone.
    TStorage* Parent() const;

    // Renames the element in its parent storage (when both are still open), then takes the name.
    virtual void SetName(const QString& name);

    // The six operations below return nullptr, calling nothing, without an open storage or for
    // an empty name, and raise EOleSysError for every status but S_OK (S_FALSE included).
    std::unique_ptr<TStgStream> CreateStream(const QString& name, quint32 mode);
    std::unique_ptr<TStgStream> OpenStream(const QString& name, quint32 mode);
    // Opens the stream without STGM_CREATE and STGM_CONVERT; creates it with the full mode
    // only when the open reports STG_E_FILENOTFOUND.
    std::unique_ptr<TStgStream> OpenCreateStream(const QString& name, quint32 mode);
    std::unique_ptr<TStorage> CreateStorage(const QString& name, quint32 mode);
    std::unique_ptr<TStorage> OpenStorage(const QString& name, quint32 mode);
    // As OpenCreateStream; creates straight away when bCreate is set on entry, and sets it as
    // soon as it decides to create, also when that create then fails.
    std::unique_ptr<TStorage> OpenCreateStorage(const QString& name, quint32 mode, bool& bCreate);

    // Appends each element's name with its type (STGTY_STORAGE or STGTY_STREAM) beside it.
    void EnumElements(TStringList* list);
    // Does nothing when either name is empty or both are equal (case-sensitive).
    void RenameElement(const QString& oldName, const QString& newName);
    // Gives back one count of a child; releases the storage once no child holds it.
    void Close();

protected:
    ComPtr<IStorage> FStorage;
    QString FName;
    QString FPath;

private:
    friend class TStgStream;

    // Children hold m_alive weakly: when it has expired, FParent points at a destroyed object.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    TStorage* FParent = nullptr;
    std::weak_ptr<const bool> m_parentAlive;
    qint32 FLockCount = 0;
};

// The root storage of a compound file on disk.
class TStgFile : public TStorage
{
public:
    TStgFile(const QString& fileName, ComPtr<IStorage> storage);

    // nullptr for an empty name, for a file that is not a compound file
    // (STG_E_FILEALREADYEXISTS) or when the call delivers no storage; other failures raise.
    static std::unique_ptr<TStgFile> OpenFile(const QString& fileName, quint32 mode);
    // nullptr for an empty name or when the call delivers no storage; failures raise.
    static std::unique_ptr<TStgFile> CreateFile(const QString& fileName, quint32 mode);

    const QString& FileName() const { return FFileName; }

private:
    QString FFileName;
};

// A stream of a compound file, readable wherever a TStream is. Without a stream, Read, Write
// and Seek report 0 and SetSize does nothing; failures of the stream raise EOleSysError.
class TStgStream : public TStream
{
public:
    TStgStream(const QString& name, TStorage* storage, ComPtr<IStream> stream);
    ~TStgStream() override;

    qint32 Read(void* buffer, qint32 count) override;
    qint32 Write(const void* buffer, qint32 count) override;
    // Returns the low 32 bits of the new position.
    qint32 Seek(qint32 offset, quint16 origin) override;
    // The stream's whole size (GetSize is 32-bit and turns a stream past 2 GB negative); 0
    // without a stream.
    quint64 Size64() const;
    void SetSize(qint32 newSize) override;

    // Renames the stream in its storage object (while that object exists), then takes the name.
    virtual void SetName(const QString& name);

    const QString& Name() const { return FName; }
    const QString& Path() const { return FPath; }
    const ComPtr<IStream>& asIStream() const { return FStream; }
    // The storage object it was opened from; nullptr if none or once that object is gone.
    TStorage* Storage() const;

private:
    ComPtr<IStream> FStream;
    TStorage* FStorage = nullptr;
    std::weak_ptr<const bool> m_storageAlive;
    QString FName;
    QString FPath;
};
