// The storage, file and stream objects: which structured-storage calls they make, with which
// names, modes and statuses, against a fake that records them; then the same objects over the
// real engine and real thumbs.db files.
#include "Storages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Every call the fakes receive, in order, as "Operation arguments".
QStringList g_calls;

// Lower-case and without leading zeros. The fakes and the expected call lists both format modes
// through here, so the two texts can be compared directly.
QString hex(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// What the next call of one operation answers: a status, and whether an object comes with it.
struct Reply
{
    HRESULT status = S_OK;
    // Independent of the status, so a test can pair S_FALSE with an object or S_OK without one and
    // see which of the two the wrapper goes by.
    bool deliver = true;
};

// Records each data call in g_calls and answers from its public fields, which a test may change
// between calls through its own pointer. One status serves Read, Write, Seek and SetSize alike.
// Commit and Stat leave no record.
class FakeStream : public IStream
{
public:
    HRESULT status = S_OK;
    quint64 reportedPosition = 0; // what Seek hands back, whatever it was asked
    quint32 available = 0;        // how many bytes Read delivers at most

    HRESULT Read(void* buffer, quint32 count, quint32* bytesRead) override
    {
        g_calls << QStringLiteral("Read %1").arg(count);
        // With 3 bytes available, a Read of 8 delivers 3 and a Read of 2 delivers 2. The amount
        // does not go down, so each call can deliver the same again.
        const quint32 delivered = qMin(count, available);
        std::memset(buffer, 'r', delivered);
        *bytesRead = delivered;
        // The bytes are delivered whatever the status is, which lets a test combine a short read
        // with S_FALSE.
        return status;
    }
    HRESULT Write(const void*, quint32 count, quint32* bytesWritten) override
    {
        g_calls << QStringLiteral("Write %1").arg(count);
        *bytesWritten = count;
        return status;
    }
    HRESULT Seek(qint64 move, quint32 origin, quint64* newPosition) override
    {
        // The move is recorded as a signed decimal, so a negative offset that lost its sign on the
        // way to 64 bits would show up as a large positive number.
        g_calls << QStringLiteral("Seek %1 %2").arg(move).arg(origin);
        *newPosition = reportedPosition;
        return status;
    }
    HRESULT SetSize(quint64 newSize) override
    {
        // Written in base 16, which makes sign extension visible: -1 widened to 64 bits reads as
        // sixteen f digits.
        g_calls << QStringLiteral("SetSize %1").arg(newSize, 0, 16);
        return status;
    }
    HRESULT Commit(quint32) override { return S_OK; }
    HRESULT Stat(STATSTG*, quint32) override { return E_NOTIMPL; }
};

// Hands out its elements in the batches asked for, with names allocated as the engine's are.
class FakeEnumerator : public IEnumSTATSTG
{
public:
    // Keeps its own list and position, so each enumeration of a storage starts at the first
    // element and later changes to the storage's list do not reach it.
    FakeEnumerator(QList<QPair<QString, quint32>> elements, HRESULT status)
        : m_elements(std::move(elements))
        , m_status(status)
    {
    }
    HRESULT Next(quint32 count, STATSTG* elements, quint32* fetched) override
    {
        g_calls << QStringLiteral("Next %1").arg(count);
        quint32 delivered = 0;
        // The position is kept between calls. With 10 elements and requests of 10, the first call
        // delivers 10 and the second none.
        for (; delivered < count && m_next < m_elements.size(); ++delivered, ++m_next) {
            const std::u16string name = m_elements[m_next].first.toStdU16String();
            const std::size_t bytes = (name.size() + 1) * sizeof(char16_t);
            // The block passes to the caller, which has to free it. Its size counts the
            // terminating zero and is in bytes: a name of one letter takes (1 + 1) * 2 = 4.
            elements[delivered].pwcsName = static_cast<char16_t*>(std::malloc(bytes));
            std::memcpy(elements[delivered].pwcsName, name.c_str(), bytes);
            elements[delivered].type = m_elements[m_next].second;
        }
        *fetched = delivered;
        // Comes after the elements are filled in and counted, so a test can have Next report a
        // failure and still hand out names.
        if (m_status != S_OK)
            return m_status;
        // S_FALSE means fewer than asked for, as the COM enumerator contract has it. Three
        // elements for a request of 10 give S_FALSE, ten give S_OK.
        return delivered == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(quint32) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }

private:
    QList<QPair<QString, quint32>> m_elements;
    qsizetype m_next = 0;
    HRESULT m_status;
};

// Records each open, create, enumerate and rename call, then answers it from the queue under that
// operation's name. Storages it hands out are new fakes with empty queues, so calls on a child
// succeed unless a test reaches in and sets something.
class FakeStorage : public IStorage
{
public:
    // Answers per operation name, taken in order; once used up, S_OK with an object.
    QHash<QString, QList<Reply>> replies;
    QList<QPair<QString, quint32>> elements;
    HRESULT nextStatus = S_OK; // what every Next answers besides the elements; S_OK: as the engine

    HRESULT CreateStream(const char16_t* name, quint32 mode, quint32, quint32,
                         ComPtr<IStream>* stream) override
    {
        return answer(QStringLiteral("CreateStream"), name, mode, stream);
    }
    HRESULT OpenStream(const char16_t* name, void*, quint32 mode, quint32, ComPtr<IStream>* stream) override
    {
        return answer(QStringLiteral("OpenStream"), name, mode, stream);
    }
    HRESULT CreateStorage(const char16_t* name, quint32 mode, quint32, quint32,
                          ComPtr<IStorage>* storage) override
    {
        return answer(QStringLiteral("CreateStorage"), name, mode, storage);
    }
    HRESULT OpenStorage(const char16_t* name, IStorage*, quint32 mode, SNB, quint32,
                        ComPtr<IStorage>* storage) override
    {
        return answer(QStringLiteral("OpenStorage"), name, mode, storage);
    }
    HRESULT EnumElements(quint32, void*, quint32, ComPtr<IEnumSTATSTG>* enumerator) override
    {
        // Recorded before the reply is taken, as in answer(), so a call that is told to fail still
        // shows in the list.
        g_calls << QStringLiteral("EnumElements");
        const Reply reply = next(QStringLiteral("EnumElements"));
        if (reply.deliver)
            *enumerator = std::make_shared<FakeEnumerator>(elements, nextStatus);
        return reply.status;
    }
    HRESULT RenameElement(const char16_t* oldName, const char16_t* newName) override
    {
        g_calls << QStringLiteral("RenameElement %1 %2")
                       .arg(QString::fromUtf16(oldName), QString::fromUtf16(newName));
        // A rename hands out no object, so only the status of the queued reply counts.
        return next(QStringLiteral("RenameElement")).status;
    }
    HRESULT DestroyElement(const char16_t*) override { return E_NOTIMPL; }
    HRESULT Commit(quint32) override { return S_OK; }
    HRESULT Stat(STATSTG*, quint32) override { return E_NOTIMPL; }

private:
    Reply next(const QString& operation)
    {
        // Looking up an operation without prepared answers adds an empty queue for it, which then
        // gives the default reply. A queue that has been used up behaves the same.
        QList<Reply>& queue = replies[operation];
        return queue.isEmpty() ? Reply{} : queue.takeFirst();
    }
    // Shared by the four operations that open or create a child. The recorded line is operation,
    // name and mode, for example "OpenStream Catalog 0x" followed by the mode digits; the
    // remaining engine arguments are not recorded.
    template <class Interface>
    HRESULT answer(const QString& operation, const char16_t* name, quint32 mode, ComPtr<Interface>* object)
    {
        g_calls << QStringLiteral("%1 %2 %3").arg(operation, QString::fromUtf16(name), hex(mode));
        const Reply reply = next(operation);
        // Without delivery the caller's pointer is left untouched.
        if (reply.deliver) {
            // The choice must be made at compile time, because a FakeStream cannot be assigned to
            // a storage pointer, nor a FakeStorage to a stream pointer.
            if constexpr (std::is_same_v<Interface, IStream>)
                *object = std::make_shared<FakeStream>();
            else
                *object = std::make_shared<FakeStorage>();
        }
        return reply.status;
    }
};

// What one of the six child operations handed back.
struct Opened
{
    // At most one of the two is set, depending on whether the operation yields a stream or a
    // storage. This object owns the child, and so keeps the parent's lock count up while it lives.
    std::unique_ptr<TStgStream> stream;
    std::unique_ptr<TStorage> storage;

    bool any() const { return stream || storage; }
    // This and the two accessors below fall through to storage when there is no stream, so they
    // may be called only after any() was true.
    QString name() const { return stream ? stream->Name() : storage->Name(); }
    QString path() const { return stream ? stream->Path() : storage->Path(); }
    TStorage* parent() const { return stream ? stream->Storage() : storage->Parent(); }
};

// Turns an operation name into the wrapper method, so one test body can run over all six. An
// unknown name aborts, since it would be a mistake in the test data.
Opened runOperation(TStorage& storage, const QString& operation, const QString& name, quint32 mode)
{
    // Starts as false so that OpenCreateStorage tries to open first, as OpenCreateStream does.
    // What it is set to is dropped here; openCreateStorage() checks that.
    bool bCreate = false;
    if (operation == QLatin1String("CreateStream"))
        return {storage.CreateStream(name, mode), nullptr};
    if (operation == QLatin1String("OpenStream"))
        return {storage.OpenStream(name, mode), nullptr};
    if (operation == QLatin1String("OpenCreateStream"))
        return {storage.OpenCreateStream(name, mode), nullptr};
    if (operation == QLatin1String("CreateStorage"))
        return {nullptr, storage.CreateStorage(name, mode)};
    if (operation == QLatin1String("OpenStorage"))
        return {nullptr, storage.OpenStorage(name, mode)};
    if (operation == QLatin1String("OpenCreateStorage"))
        return {nullptr, storage.OpenCreateStorage(name, mode, bCreate)};
    qFatal("unknown operation %s", qPrintable(operation));
}

// Rules that hold for every way of getting a child are tested by looping over this list. Each
// entry must be known to runOperation.
const QStringList ChildOperations = {
    QStringLiteral("CreateStream"),  QStringLiteral("OpenStream"),  QStringLiteral("OpenCreateStream"),
    QStringLiteral("CreateStorage"), QStringLiteral("OpenStorage"), QStringLiteral("OpenCreateStorage"),
};

// Read/write, exclusive, with both creation flags and transacted: the open-or-create operations
// must drop exactly STGM_CREATE and STGM_CONVERT.
constexpr quint32 FullMode =
    STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE | STGM_CONVERT | STGM_TRANSACTED;
// FullMode without the two creation flags: the mode expected at the engine when an open-or-create
// operation makes its open attempt.
constexpr quint32 OpenMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;

QString fixture(const QString& name)
{
    // The directory comes from the build as a string literal macro, which the compiler joins with
    // the literal after it.
    return QStringLiteral(VISTREL_SHARED_DIR "/fixtures/real/") + name;
}

// How a message with a detail begins: the status text without its full stop, then ": ".
QString leadBeforeDetail(HRESULT status)
{
    // A status text "X." becomes "X: "; a text without a full stop just gets the colon. Tests use
    // it to check the start of a message without fixing the engine's wording of the detail.
    QString text = StorageStatusText(status);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral(": ");
}

// The absolute name with "." and ".." taken out of the text; symbolic links stay as the user
// named them (the fixtures may well be reached through one).
QString displayName(const QString& fileName)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()));
}

} // namespace

// Makes Reply known to Qt's meta-type system, through which QFETCH gets the QList<Reply> columns
// of the tests below.
Q_DECLARE_METATYPE(Reply)

class TestStorages : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each data row. g_calls is shared by all fakes, so without it a row
    // would also see the calls of the rows before it.
    void init() { g_calls.clear(); }

    void emptyNameCallsNothing_data()
    {
        QTest::addColumn<QString>("operation");
        for (const QString& operation : ChildOperations)
            QTest::newRow(qPrintable(operation)) << operation;
    }
    void emptyNameCallsNothing()
    {
        QFETCH(QString, operation);
        TStorage root(QStringLiteral("Root"), nullptr, std::make_shared<FakeStorage>());
        // Two separate reasons to do nothing are checked: here the name is empty while the storage
        // is open.
        QVERIFY(!runOperation(root, operation, QString(), FullMode).any());
        // Here the name is fine but the object has no engine storage. Both cases must return null
        // quietly rather than raise.
        TStorage closed(QStringLiteral("Closed"), nullptr, nullptr);
        QVERIFY(!runOperation(closed, operation, QStringLiteral("Catalog"), FullMode).any());
        QCOMPARE(g_calls, QStringList());
        QCOMPARE(root.LockCount(), 0);
    }

    void childOperationsOpenWrappers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("calls");
        const QString name = QStringLiteral("Catalog");
        QTest::newRow("CreateStream")
            << "CreateStream" << QStringList{u"CreateStream Catalog "_s + hex(FullMode)};
        QTest::newRow("OpenStream") << "OpenStream" << QStringList{u"OpenStream Catalog "_s + hex(FullMode)};
        // The fake has no prepared answer and so succeeds, which stands for an existing element. A
        // single open call is expected, with the creation flags removed and no create after it.
        QTest::newRow("OpenCreateStream existing")
            << "OpenCreateStream" << QStringList{u"OpenStream Catalog "_s + hex(OpenMode)};
        QTest::newRow("CreateStorage")
            << "CreateStorage" << QStringList{u"CreateStorage Catalog "_s + hex(FullMode)};
        // The plain open passes the mode on unchanged, creation flags included; dropping them is
        // left to the open-or-create operations.
        QTest::newRow("OpenStorage") << "OpenStorage"
                                     << QStringList{u"OpenStorage Catalog "_s + hex(FullMode)};
        QTest::newRow("OpenCreateStorage existing")
            << "OpenCreateStorage" << QStringList{u"OpenStorage Catalog "_s + hex(OpenMode)};
    }
    void childOperationsOpenWrappers()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, calls);
        TStorage parent(QStringLiteral("Sub"), nullptr, std::make_shared<FakeStorage>());
        const Opened opened = runOperation(parent, operation, QStringLiteral("Catalog"), FullMode);
        QCOMPARE(g_calls, calls);
        QVERIFY(opened.any());
        QCOMPARE(opened.name(), QStringLiteral("Catalog"));
        // A child's path is its parent's path, the parent's name and a backslash. This parent has
        // an empty path, which leaves "Sub\".
        QCOMPARE(opened.path(), QStringLiteral("Sub\\"));
        QCOMPARE(opened.parent(), &parent);
        // The child still lives in opened, and each live child holds one count on its parent.
        QCOMPARE(parent.LockCount(), 1);
    }

    // Opening a child takes nothing but S_OK; S_FALSE with an object is refused too.
    void childOperationsRaiseForAnyOtherStatus_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<HRESULT>("status");
        for (const QString& operation : ChildOperations) {
            QTest::addRow("%s S_FALSE", qPrintable(operation)) << operation << S_FALSE;
            QTest::addRow("%s access denied", qPrintable(operation)) << operation << STG_E_ACCESSDENIED;
        }
    }
    void childOperationsRaiseForAnyOtherStatus()
    {
        QFETCH(QString, operation);
        QFETCH(HRESULT, status);
        auto fake = std::make_shared<FakeStorage>();
        // The open-or-create operations call the engine's open first, so the reply must be queued
        // there: "OpenCreateStream" without its first 10 characters is "Stream", which gives
        // "OpenStream".
        const QString engineCall = operation.startsWith(QLatin1String("OpenCreate"))
                                       ? QStringLiteral("Open") + operation.mid(10)
                                       : operation;
        // An object comes along even with the error status. The wrapper must drop it and raise,
        // and the lock count checked at the end shows that no child was left holding the parent.
        fake->replies[engineCall] = {Reply{status, true}};
        TStorage parent(QStringLiteral("Root"), nullptr, fake);
        try {
            runOperation(parent, operation, QStringLiteral("Catalog"), FullMode);
            QFAIL("a status other than S_OK was accepted");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), status);
            QVERIFY2(e.message().startsWith(StorageStatusText(status)), qPrintable(e.message()));
        }
        QCOMPARE(parent.LockCount(), 0);
    }

    void successWithoutObjectGivesNone()
    {
        auto fake = std::make_shared<FakeStorage>();
        // Two replies each, because "OpenStream" and "OpenStorage" are reached twice: by the plain
        // open and by the open-or-create operation.
        for (const QString& call : {u"CreateStream"_s, u"OpenStream"_s, u"CreateStorage"_s, u"OpenStorage"_s})
            fake->replies[call] = {Reply{S_OK, false}, Reply{S_OK, false}};
        TStorage parent(QStringLiteral("Root"), nullptr, fake);
        for (const QString& operation : ChildOperations)
            QVERIFY2(!runOperation(parent, operation, QStringLiteral("x"), STGM_READ).any(),
                     qPrintable(operation));
        // Six operations make six calls. A successful open that brings no object therefore does
        // not lead to a create; only the status decides that.
        QCOMPARE(g_calls.size(), 6);
        QCOMPARE(parent.LockCount(), 0);
    }

    // The replies to the open and to the create are queued separately. An empty list means the
    // default success, so the first row needs a reply for the open alone.
    void openCreateStream_data()
    {
        QTest::addColumn<QList<Reply>>("openReplies");
        QTest::addColumn<QList<Reply>>("createReplies");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<HRESULT>("raised"); // S_OK: returns a stream
        const QString open = u"OpenStream New "_s + hex(OpenMode);
        const QString create = u"CreateStream New "_s + hex(FullMode);
        QTest::newRow("missing: created with the full mode")
            << QList<Reply>{{STG_E_FILENOTFOUND, false}} << QList<Reply>{} << QStringList{open, create}
            << S_OK;
        // Only STG_E_FILENOTFOUND leads on to a create. Creating after any other failure could
        // replace an element that exists but could not be opened just now.
        QTest::newRow("other failure of the open: no create")
            << QList<Reply>{{STG_E_ACCESSDENIED, false}} << QList<Reply>{} << QStringList{open}
            << STG_E_ACCESSDENIED;
        QTest::newRow("missing, then the create fails")
            << QList<Reply>{{STG_E_FILENOTFOUND, false}} << QList<Reply>{{STG_E_MEDIUMFULL, false}}
            << QStringList{open, create} << STG_E_MEDIUMFULL;
        // S_FALSE is refused from the create as well as from the open, even though an object came
        // with it.
        QTest::newRow("missing, then the create answers S_FALSE")
            << QList<Reply>{{STG_E_FILENOTFOUND, false}} << QList<Reply>{{S_FALSE, true}}
            << QStringList{open, create} << S_FALSE;
    }
    void openCreateStream()
    {
        QFETCH(QList<Reply>, openReplies);
        QFETCH(QList<Reply>, createReplies);
        QFETCH(QStringList, calls);
        QFETCH(HRESULT, raised);
        auto fake = std::make_shared<FakeStorage>();
        fake->replies[QStringLiteral("OpenStream")] = openReplies;
        fake->replies[QStringLiteral("CreateStream")] = createReplies;
        TStorage parent(QStringLiteral("Root"), nullptr, fake);
        // Stays S_OK if nothing is thrown, so the single comparison with raised covers the rows
        // that succeed as well as those that fail.
        HRESULT status = S_OK;
        std::unique_ptr<TStgStream> stream;
        try {
            stream = parent.OpenCreateStream(QStringLiteral("New"), FullMode);
        } catch (const EOleSysError& e) {
            status = e.ErrorCode();
        }
        QCOMPARE(g_calls, calls);
        QCOMPARE(status, raised);
        QCOMPARE(bool(stream), raised == S_OK);
        // The stream is still alive at this point and holds its count; after an exception no count
        // may remain.
        QCOMPARE(parent.LockCount(), raised == S_OK ? 1 : 0);
    }

    void openCreateStorage_data()
    {
        // The flag goes in and out: on entry it asks for a create without trying to open, on exit
        // it tells whether the create path was taken.
        QTest::addColumn<bool>("createOnEntry");
        QTest::addColumn<QList<Reply>>("openReplies");
        QTest::addColumn<QList<Reply>>("createReplies");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("createOnExit");
        QTest::addColumn<HRESULT>("raised"); // S_OK: returns a storage
        const QString open = u"OpenStorage Sub "_s + hex(OpenMode);
        const QString create = u"CreateStorage Sub "_s + hex(FullMode);
        const QList<Reply> none;
        const QList<Reply> missing{{STG_E_FILENOTFOUND, false}};
        // With the flag set, an existing storage is not looked for at all: the engine sees just
        // one create, with the full mode.
        QTest::newRow("create asked for: no open")
            << true << none << none << QStringList{create} << true << S_OK;
        QTest::newRow("existing: opened without the creation flags")
            << false << none << none << QStringList{open} << false << S_OK;
        QTest::newRow("missing: created and reported")
            << false << missing << none << QStringList{open, create} << true << S_OK;
        // The flag is set before the create is attempted, so a caller that catches the error finds
        // it true although no storage was made. It must not be read as proof of success.
        QTest::newRow("missing, create fails: still reported as created")
            << false << missing << QList<Reply>{{STG_E_ACCESSDENIED, false}} << QStringList{open, create}
            << true << STG_E_ACCESSDENIED;
        QTest::newRow("open fails otherwise: no create")
            << false << QList<Reply>{{STG_E_SHAREVIOLATION, false}} << none << QStringList{open} << false
            << STG_E_SHAREVIOLATION;
        // S_FALSE is not the missing-element status, so it raises without a create and leaves the
        // flag false.
        QTest::newRow("open answers S_FALSE")
            << false << QList<Reply>{{S_FALSE, true}} << none << QStringList{open} << false << S_FALSE;
    }
    void openCreateStorage()
    {
        QFETCH(bool, createOnEntry);
        QFETCH(QList<Reply>, openReplies);
        QFETCH(QList<Reply>, createReplies);
        QFETCH(QStringList, calls);
        QFETCH(bool, createOnExit);
        QFETCH(HRESULT, raised);
        auto fake = std::make_shared<FakeStorage>();
        fake->replies[QStringLiteral("OpenStorage")] = openReplies;
        fake->replies[QStringLiteral("CreateStorage")] = createReplies;
        TStorage parent(QStringLiteral("Root"), nullptr, fake);
        bool bCreate = createOnEntry;
        HRESULT status = S_OK;
        std::unique_ptr<TStorage> storage;
        try {
            storage = parent.OpenCreateStorage(QStringLiteral("Sub"), FullMode, bCreate);
        } catch (const EOleSysError& e) {
            status = e.ErrorCode();
        }
        QCOMPARE(g_calls, calls);
        // Checked whether or not the call threw, because bCreate is a reference and keeps what was
        // written before the exception.
        QCOMPARE(bCreate, createOnExit);
        QCOMPARE(status, raised);
        QCOMPARE(bool(storage), raised == S_OK);
    }

    // Names are freed with CoTaskMemFree; the sanitizer build's leak check fails if one is not.
    void enumerationAppendsInBatchesOfTen_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("requests");
        // A batch shorter than 10 ends the loop. So 3 elements take one request and 23 take three
        // (10, 10, 3), while exactly 10 take a second request, as a full batch does not show that
        // it was the last.
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("one short batch") << 3 << 1;
        QTest::newRow("exactly ten: a second, empty request") << 10 << 2;
        QTest::newRow("twenty-three") << 23 << 3;
    }
    void enumerationAppendsInBatchesOfTen()
    {
        QFETCH(int, count);
        QFETCH(int, requests);
        auto fake = std::make_shared<FakeStorage>();
        // The accented letters check that names survive the way through UTF-16. Streams and
        // storages alternate, so a type attached to the wrong name would be noticed.
        for (int i = 0; i < count; ++i)
            fake->elements.append(
                {QStringLiteral("Élément %1").arg(i), i % 2 ? STGTY_STORAGE : STGTY_STREAM});
        TStorage storage(QStringLiteral("Root"), nullptr, fake);
        TStringList list;
        // EnumElements must append and not clear, so an entry with a number of its own stands at
        // index 0 and the enumerated ones start at 1.
        list.AddObject(QStringLiteral("already there"), 77);
        storage.EnumElements(&list);

        QStringList expectedCalls{QStringLiteral("EnumElements")};
        for (int i = 0; i < requests; ++i)
            expectedCalls << QStringLiteral("Next 10");
        QCOMPARE(g_calls, expectedCalls);
        QCOMPARE(list.Count(), count + 1);
        QCOMPARE(list.Strings(0), QStringLiteral("already there"));
        QCOMPARE(list.Objects(0), quintptr(77));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(list.Strings(i + 1), fake->elements[i].first);
            QCOMPARE(list.Objects(i + 1), quintptr(fake->elements[i].second));
        }
    }

    // The status of Next is not looked at, only how many elements came; the enumerator request
    // raises only for failures.
    void enumerationStatuses()
    {
        // Next reports a read fault here but still delivers both elements, and both must reach the
        // list. The two replies for EnumElements are used one after the other: S_FALSE with an
        // enumerator is accepted, the failure raises.
        auto fake = std::make_shared<FakeStorage>();
        fake->elements = {{QStringLiteral("a"), STGTY_STREAM}, {QStringLiteral("b"), STGTY_STORAGE}};
        fake->nextStatus = STG_E_READFAULT;
        fake->replies[QStringLiteral("EnumElements")] = {Reply{S_FALSE, true},
                                                         Reply{STG_E_ACCESSDENIED, false}};
        TStorage storage(QStringLiteral("Root"), nullptr, fake);
        TStringList list;
        storage.EnumElements(&list);
        QCOMPARE(list.Count(), 2);
        QCOMPARE(list.Strings(1), QStringLiteral("b"));
        QCOMPARE(list.Objects(1), quintptr(STGTY_STORAGE));

        QVERIFY_THROWS_EXCEPTION(EOleSysError, storage.EnumElements(&list));
        // Still the two entries from the first enumeration: a failed one adds nothing and removes
        // nothing.
        QCOMPARE(list.Count(), 2);
        g_calls.clear();
        // Without a list to fill, the engine is not even asked for an enumerator.
        storage.EnumElements(nullptr);
        QCOMPARE(g_calls, QStringList());
    }

    void renameElement_data()
    {
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("called");
        QTest::newRow("different") << "Old"
                                   << "New" << true;
        // Only identical names are skipped. A comparison that ignored case would make it
        // impossible to change "name" to "Name".
        QTest::newRow("case only: names are compared exactly") << "name"
                                                               << "Name" << true;
        QTest::newRow("same") << "Same"
                              << "Same" << false;
        // An empty name on either side means there is nothing to rename, so no call is made and no
        // error raised.
        QTest::newRow("empty new name") << "Old"
                                        << "" << false;
        QTest::newRow("empty old name") << ""
                                        << "New" << false;
    }
    void renameElement()
    {
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        QFETCH(bool, called);
        TStorage storage(QStringLiteral("Root"), nullptr, std::make_shared<FakeStorage>());
        storage.RenameElement(oldName, newName);
        QCOMPARE(g_calls, called ? QStringList{QStringLiteral("RenameElement %1 %2").arg(oldName, newName)}
                                 : QStringList());
    }

    void renameRaisesOnlyForFailures()
    {
        auto fake = std::make_shared<FakeStorage>();
        // The first rename answers S_FALSE and must pass silently; the second gets the failure.
        // This is looser than opening a child, where S_FALSE raises too.
        fake->replies[QStringLiteral("RenameElement")] = {Reply{S_FALSE, false},
                                                          Reply{STG_E_ACCESSDENIED, false}};
        TStorage storage(QStringLiteral("Root"), nullptr, fake);
        storage.RenameElement(QStringLiteral("a"), QStringLiteral("b"));
        try {
            storage.RenameElement(QStringLiteral("a"), QStringLiteral("b"));
            QFAIL("a failed rename was accepted");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), STG_E_ACCESSDENIED);
        }
    }

    void setNameRenamesInTheParent()
    {
        auto parentFake = std::make_shared<FakeStorage>();
        // Three replies serve four SetName calls, because renaming "Sub" to "Sub" does not reach
        // the engine. The first two go to "Folder" and "Bytes", and the refusal is left for
        // "Other" at the end.
        parentFake->replies[QStringLiteral("RenameElement")] = {Reply{}, Reply{},
                                                                Reply{STG_E_ACCESSDENIED, false}};
        TStorage parent(QStringLiteral("Root"), nullptr, parentFake);
        auto child = parent.OpenStorage(QStringLiteral("Sub"), STGM_READWRITE);
        auto stream = parent.OpenStream(QStringLiteral("Data"), STGM_READWRITE);
        // Opening the two children was recorded as well; it is dropped here so that only the
        // renames are compared.
        g_calls.clear();

        child->SetName(QStringLiteral("Sub"));
        child->SetName(QStringLiteral("Folder"));
        stream->SetName(QStringLiteral("Bytes"));
        QCOMPARE(g_calls, (QStringList{QStringLiteral("RenameElement Sub Folder"),
                                       QStringLiteral("RenameElement Data Bytes")}));
        QCOMPARE(child->Name(), QStringLiteral("Folder"));
        QCOMPARE(stream->Name(), QStringLiteral("Bytes"));
        // The display path was fixed when the object was opened.
        QCOMPARE(stream->Path(), QStringLiteral("Root\\"));

        // A failed rename keeps the old name.
        QVERIFY_THROWS_EXCEPTION(EOleSysError, child->SetName(QStringLiteral("Other")));
        QCOMPARE(child->Name(), QStringLiteral("Folder"));
    }

    void setNameWithoutParentOnlyRenamesTheObject()
    {
        TStorage root(QStringLiteral("Root"), nullptr, std::make_shared<FakeStorage>());
        root.SetName(QStringLiteral("Top"));
        // A stream with no parent has nobody to ask for a rename, and its path is empty.
        TStgStream loose(QStringLiteral("Loose"), nullptr, std::make_shared<FakeStream>());
        loose.SetName(QStringLiteral("Free"));
        // A closed child has no storage of its own to rename.
        auto child = root.OpenStorage(QStringLiteral("Sub"), STGM_READ);
        // Nothing holds the child, so this Close lets its storage go at once; compare
        // lockCountsAndClose, where an open child delays that.
        child->Close();
        QVERIFY(!child->Storage());
        g_calls.clear();
        // The parent is still open and could be asked, yet no call is expected: only the child's
        // own name changes.
        child->SetName(QStringLiteral("Gone"));

        QCOMPARE(g_calls, QStringList());
        QCOMPARE(root.Name(), QStringLiteral("Top"));
        QCOMPARE(loose.Name(), QStringLiteral("Free"));
        QCOMPARE(loose.Path(), QString());
        QCOMPARE(child->Name(), QStringLiteral("Gone"));
    }

    void lockCountsAndClose()
    {
        auto fake = std::make_shared<FakeStorage>();
        // The weak pointer watches without owning. Together with the move into the storage below
        // it leaves the wrapper as the sole owner, so expired() tells exactly when the wrapper let
        // go.
        const std::weak_ptr<FakeStorage> watched = fake;
        auto storage = std::make_unique<TStorage>(QStringLiteral("Root"), nullptr, std::move(fake));
        auto first = storage->OpenStream(QStringLiteral("a"), STGM_READ);
        auto second = storage->OpenStorage(QStringLiteral("b"), STGM_READ);
        const std::weak_ptr<IStream> firstStream = first->asIStream();
        QCOMPARE(storage->LockCount(), 2);

        // Destroying the wrapper must release the engine's stream and give one count back to the
        // parent: 2 becomes 1.
        first.reset();
        QVERIFY(firstStream.expired());
        QCOMPARE(storage->LockCount(), 1);
        // A Close while a child holds the storage takes a count and keeps the storage ...
        storage->Close();
        QCOMPARE(storage->LockCount(), 0);
        QVERIFY(storage->Storage());
        // ... and the last child's release then lets it go.
        second.reset();
        QVERIFY(!storage->Storage());
        QVERIFY(watched.expired());
    }

    void destroyingParentReleasesItsStorageWhateverTheCount()
    {
        auto fake = std::make_shared<FakeStorage>();
        const std::weak_ptr<FakeStorage> watched = fake;
        auto root = std::make_unique<TStorage>(QStringLiteral("Root"), nullptr, std::move(fake));
        auto child = root->OpenStorage(QStringLiteral("Sub"), STGM_READ);
        QCOMPARE(root->LockCount(), 1);
        // The count of 1 does not keep the storage alive once its owner is destroyed. The child
        // has an interface of its own and stays usable.
        root.reset();
        QVERIFY(watched.expired());
        QVERIFY(child->Storage());
    }

    // Children may outlive the object they came from: they must no longer reach it (run under
    // AddressSanitizer to see that nothing touches the freed parent).
    void childrenOutliveTheirParent()
    {
        // The order matters: root goes first, then sub, and the streams last. Each object is thus
        // destroyed or used after its parent, which shows whether it still tries to reach it.
        auto root =
            std::make_unique<TStorage>(QStringLiteral("Root"), nullptr, std::make_shared<FakeStorage>());
        auto sub = root->OpenStorage(QStringLiteral("Sub"), STGM_READ);
        auto stream = sub->OpenStream(QStringLiteral("Data"), STGM_READ);
        auto rootStream = root->OpenStream(QStringLiteral("Top"), STGM_READ);
        // The cast is valid because FakeStorage makes each stream it delivers a FakeStream.
        // Without bytes available the Read at the end would return 0 and prove nothing.
        static_cast<FakeStream*>(stream->asIStream().get())->available = 4;

        root.reset();
        // The parent clears the back pointers of its children when it is destroyed, so they report
        // null and not a dangling address.
        QCOMPARE(sub->Parent(), nullptr);
        QCOMPARE(rootStream->Storage(), nullptr);
        // The path was stored as text at opening, so it can still be shown without the parent.
        QCOMPARE(sub->Path(), QStringLiteral("Root\\"));
        g_calls.clear();
        sub->SetName(QStringLiteral("Renamed")); // no parent left to ask
        rootStream->SetName(QStringLiteral("Moved"));
        QCOMPARE(g_calls, QStringList());
        QCOMPARE(sub->Name(), QStringLiteral("Renamed"));

        sub.reset();
        QCOMPARE(stream->Storage(), nullptr);
        char bytes[4] = {};
        QCOMPARE(stream->Read(bytes, 4), 4);
        QCOMPARE(QByteArray(bytes, 4), QByteArrayLiteral("rrrr"));
        // These destructors run without a parent and must not try to give a lock count back to it.
        stream.reset();
        rootStream.reset();
    }

    void streamPassesCallsThrough()
    {
        auto fake = std::make_shared<FakeStream>();
        fake->available = 3;
        TStgStream stream(QStringLiteral("Data"), nullptr, fake);
        char buffer[8] = {};
        // The result is the count the engine delivered, 3, not the 8 asked for. A short read is
        // not an error at this level.
        QCOMPARE(stream.Read(buffer, 8), 3);
        QCOMPARE(stream.Write(buffer, 5), 5);
        // The 32-bit size is widened with its sign, so -1 reaches the engine as sixteen f digits,
        // while 0x7fffffff arrives unchanged.
        stream.SetSize(-1);
        stream.SetSize(0x7fffffff);
        // A negative count would reach the engine as almost 4 GiB: nothing is called.
        QCOMPARE(stream.Read(buffer, -1), 0);
        QCOMPARE(stream.Write(buffer, -1), 0);
        QCOMPARE(g_calls, (QStringList{QStringLiteral("Read 8"), QStringLiteral("Write 5"),
                                       QStringLiteral("SetSize ffffffffffffffff"),
                                       QStringLiteral("SetSize 7fffffff")}));
    }

    void seekWidensWithSignAndReportsLow32Bits_data()
    {
        QTest::addColumn<qint32>("offset");
        QTest::addColumn<quint16>("origin");
        QTest::addColumn<quint64>("position");
        QTest::addColumn<QString>("call");
        QTest::addColumn<qint32>("result");
        // The offset must arrive as -5 and not as 4294967291, and origin 2 counts from the end.
        QTest::newRow("back from the end") << -5 << soFromEnd << quint64(95) << "Seek -5 2" << 95;
        // The engine reports 0x123456789 but the result has 32 bits: the leading 1 is cut off and
        // 0x23456789 remains. Callers cannot tell such a position from a small one.
        QTest::newRow("past 4 GiB") << 0 << soFromCurrent << quint64(0x123456789) << "Seek 0 1" << 0x23456789;
        // The low 32 bits 0x80000010 have the sign bit set and read as 0x80000010 - 0x100000000 =
        // -0x7ffffff0. A negative result is therefore a large position and not an error, as errors
        // raise.
        QTest::newRow("between 2 and 4 GiB: negative")
            << qint32(0x7fffffff) << soFromBeginning << quint64(0x80000010) << "Seek 2147483647 0"
            << qint32(-0x7ffffff0);
    }
    void seekWidensWithSignAndReportsLow32Bits()
    {
        QFETCH(qint32, offset);
        QFETCH(quint16, origin);
        QFETCH(quint64, position);
        QFETCH(QString, call);
        QFETCH(qint32, result);
        auto fake = std::make_shared<FakeStream>();
        fake->reportedPosition = position;
        TStgStream stream(QStringLiteral("Big"), nullptr, fake);
        QCOMPARE(stream.Seek(offset, origin), result);
        QCOMPARE(g_calls, QStringList{call});
    }

    void streamRaisesOnlyForFailures()
    {
        auto fake = std::make_shared<FakeStream>();
        fake->available = 2;
        fake->status = S_FALSE; // a short read at the end of a stream
        TStgStream stream(QStringLiteral("Data"), nullptr, fake);
        char buffer[4] = {};
        QCOMPARE(stream.Read(buffer, 4), 2);
        // The wrapper shares this fake, so the change affects the stream already opened. The fake
        // still delivers 2 bytes, but a failure status must raise regardless.
        fake->status = STG_E_READFAULT;
        try {
            stream.Read(buffer, 4);
            QFAIL("a failed read was accepted");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), STG_E_READFAULT);
        }
        // The other three calls get the same status, which shows that each checks it and not just
        // Read.
        QVERIFY_THROWS_EXCEPTION(EOleSysError, stream.Write(buffer, 4));
        QVERIFY_THROWS_EXCEPTION(EOleSysError, stream.Seek(0, soFromBeginning));
        QVERIFY_THROWS_EXCEPTION(EOleSysError, stream.SetSize(0));
    }

    void streamWithoutInterfaceDoesNothing()
    {
        TStorage storage(QStringLiteral("Root"), nullptr, std::make_shared<FakeStorage>());
        {
            // Even with no engine stream behind it, the wrapper counts as a child and holds its
            // parent until it is destroyed.
            TStgStream stream(QStringLiteral("Empty"), &storage, nullptr);
            char buffer[4] = {};
            QCOMPARE(stream.Read(buffer, 4), 0);
            QCOMPARE(stream.Write(buffer, 4), 0);
            // The answer is 0 and not the requested 10, because no position exists.
            QCOMPARE(stream.Seek(10, soFromBeginning), 0);
            stream.SetSize(10);
            QCOMPARE(storage.LockCount(), 1);
        }
        QCOMPARE(storage.LockCount(), 0);
        // Returning to a count of 0 does not by itself release the storage; that takes a Close, as
        // in lockCountsAndClose.
        QVERIFY(storage.Storage());
    }

    void pathsOfFileAndChildren()
    {
        // The relative name is made absolute and "sub/.." is removed as text. Neither the folder
        // nor the file has to exist, because the storage is a fake.
        TStgFile file(QStringLiteral("sub/../thumbs.db"), std::make_shared<FakeStorage>());
        const QString fileName = QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/thumbs.db"));
        QCOMPARE(file.FileName(), fileName);
        QCOMPARE(file.Path(), fileName + QLatin1Char(':'));
        // A file is the root and has no element name, so a child's path is the file's path, an
        // empty name and a backslash, which gives "thumbs.db:\" at its end. One level down "Sub\"
        // is added.
        QCOMPARE(file.Name(), QString());
        auto sub = file.OpenStorage(QStringLiteral("Sub"), STGM_READ);
        auto stream = sub->OpenStream(QStringLiteral("Catalog"), STGM_READ);
        QCOMPARE(sub->Path(), fileName + QStringLiteral(":\\"));
        QCOMPARE(stream->Path(), fileName + QStringLiteral(":\\Sub\\"));

        // With no file name the path stays empty too, rather than becoming a lone colon.
        TStgFile unnamed(QString(), std::make_shared<FakeStorage>());
        QCOMPARE(unnamed.FileName(), QString());
        QCOMPARE(unnamed.Path(), QString());
    }

    void errorMessages_data()
    {
        QTest::addColumn<HRESULT>("status");
        QTest::addColumn<QString>("message");
        // A status without a text of its own is shown as eight upper-case hex digits.
        QTest::newRow("unknown status") << HRESULT(0x8003ABCDu) << "OLE error 8003ABCD";
        QTest::newRow("known status") << STG_E_FILENOTFOUND << StorageStatusText(STG_E_FILENOTFOUND);
    }
    void errorMessages()
    {
        QFETCH(HRESULT, status);
        QFETCH(QString, message);
        // Neither success status may throw. These calls stand outside the try block, so an
        // exception here would fail the test.
        OleCheck(S_OK);
        OleCheck(S_FALSE);
        try {
            OleCheck(status);
            QFAIL("a failure status passed");
        } catch (const AppError& e) {
            // Caught by its base class on purpose: code that handles AppError must receive storage
            // errors too, and the cast shows that the status is still carried along.
            const auto* error = dynamic_cast<const EOleSysError*>(&e);
            QVERIFY(error);
            QCOMPARE(error->ErrorCode(), status);
            QCOMPARE(e.message(), message);
        }
    }

    // --- over the real engine ---

    void readsCatalogOfRealFile()
    {
        const QString fileName = fixture(QStringLiteral("tritanium-tbb-1.db"));
        auto file = TStgFile::OpenFile(fileName, STGM_READ | STGM_SHARE_DENY_WRITE);
        QVERIFY(file);
        QCOMPARE(file->FileName(), displayName(fileName));
        QCOMPARE(file->Path(), displayName(fileName) + QLatin1Char(':'));

        TStringList elements;
        file->EnumElements(&elements);
        QCOMPARE(elements.Count(), 2);
        // Looked up by name, because the test does not rely on the order in which the engine lists
        // elements.
        for (const QString& name : {QStringLiteral("1"), QStringLiteral("Catalog")}) {
            const int index = elements.IndexOf(name);
            QVERIFY2(index >= 0, qPrintable(name));
            QCOMPARE(elements.Objects(index), quintptr(STGTY_STREAM));
        }

        auto catalog = file->OpenStream(QStringLiteral("Catalog"), STGM_READ | STGM_SHARE_EXCLUSIVE);
        QVERIFY(catalog);
        QCOMPARE(catalog->Name(), QStringLiteral("Catalog"));
        QCOMPARE(catalog->Path(), displayName(fileName) + QStringLiteral(":\\"));
        QCOMPARE(file->LockCount(), 1);
        // Size and bytes as python3-olefile reads them from this file.
        QCOMPARE(catalog->GetSize(), 50);
        QByteArray bytes(50, '\0');
        catalog->ReadBuffer(bytes.data(), 50);
        QCOMPARE(bytes.toHex(),
                 QByteArrayLiteral("10000700010000006000000060000000220000000100000000635e6baa0fc201"
                                   "64006f0074002e0067006900660000000000"));
        // The 50 bytes above used up the stream. ReadBuffer wants the full count and raises when
        // even one byte is missing, unlike Read, which returns a smaller number.
        QVERIFY_THROWS_EXCEPTION(EReadError, catalog->ReadBuffer(bytes.data(), 1));

        try {
            // Over the real engine too, a plain open of a missing stream raises. The try block
            // also shows that the failed open leaves the file usable.
            file->OpenStream(QStringLiteral("2"), STGM_READ | STGM_SHARE_EXCLUSIVE);
            QFAIL("a missing stream was opened");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), STG_E_FILENOTFOUND);
        }
        catalog.reset();
        // Only the catalog ever held a count; the failed open of "2" left none behind.
        QCOMPARE(file->LockCount(), 0);
    }

    // A file that exists but is no compound file gives a null pointer and no exception, so callers
    // have to check the result as well as catch errors.
    void nonCompoundFileGivesNone()
    {
        QVERIFY(!TStgFile::OpenFile(fixture(QStringLiteral("betepah42-aloneisland-3.db")), STGM_READ));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile text(folder.filePath(QStringLiteral("notes.db")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // 4096 bytes are more than the 512 of a compound file header, so being too short cannot be
        // the reason for the refusal.
        text.write(QByteArray(4096, 'n'));
        text.close();
        QVERIFY(!TStgFile::OpenFile(text.fileName(), STGM_READ));
        // An empty name also gives null, whereas the name of a file that does not exist raises, as
        // the next test shows.
        QVERIFY(!TStgFile::OpenFile(QString(), STGM_READ));
    }

    void missingFileRaises()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString fileName = folder.filePath(QStringLiteral("thumbs.db"));
        try {
            TStgFile::OpenFile(fileName, STGM_READ);
            QFAIL("a missing file was opened");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), STG_E_FILENOTFOUND);
            // The message has to start with the status text and go on with a detail, and the
            // detail has to name the file.
            QVERIFY2(e.message().startsWith(leadBeforeDetail(STG_E_FILENOTFOUND)), qPrintable(e.message()));
            QVERIFY2(e.message().contains(fileName), qPrintable(e.message()));
        }
    }

    // The engine's detail follows its status text, so the message says what is wrong where.
    void damagedFileMessageCarriesDetail()
    {
        QFile real(fixture(QStringLiteral("tritanium-tbb-1.db")));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QByteArray bytes = real.readAll();
        // The field is little-endian, so replacing its low byte turns 9 into 10, that is,
        // 1024-byte sectors. The rest of the file is left as it was.
        bytes[0x1E] = 10; // header, u16 sector shift: 9 (512-byte sectors) in a version 3 file
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile damaged(folder.filePath(QStringLiteral("sector-shift-10.db")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
        // Closing writes out what QFile still buffers; the engine opens the file by name and must
        // find all of it there.
        damaged.close();
        try {
            TStgFile::OpenFile(damaged.fileName(), STGM_READ | STGM_SHARE_DENY_WRITE);
            QFAIL("a damaged file was opened");
        } catch (const EOleSysError& e) {
            QCOMPARE(e.ErrorCode(), STG_E_DOCFILECORRUPT);
            QVERIFY2(e.message().startsWith(leadBeforeDetail(STG_E_DOCFILECORRUPT)), qPrintable(e.message()));
            QVERIFY2(e.message().contains(u"sector shift 10"_s), qPrintable(e.message()));
        }
    }

    // What we write must read back through an independent reader, python3-olefile.
    void writtenFileReadsBackElsewhere()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString fileName = folder.filePath(QStringLiteral("new.db"));
        constexpr quint32 Write = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        {
            // The block ends the life of the file and its children, in reverse order of
            // declaration with the file last. It is opened exclusively, so it has to be closed
            // before the next block opens it again.
            auto file = TStgFile::CreateFile(fileName, Write | STGM_CREATE);
            QVERIFY(file);
            bool bCreate = false;
            auto pictures = file->OpenCreateStorage(QStringLiteral("Pictures"), Write | STGM_CREATE, bCreate);
            QVERIFY(pictures);
            // The storage did not exist in the new file, so the flag goes from false to true.
            QVERIFY(bCreate);
            auto catalog = pictures->OpenCreateStream(QStringLiteral("Catalog"), Write | STGM_CREATE);
            QVERIFY(catalog);
            catalog->WriteBuffer("catalog", 7);
            auto draft = file->CreateStream(QStringLiteral("Draft"), Write);
            draft->WriteBuffer("notes!", 6);
            // The stream object is released first, so no open wrapper still carries the name
            // "Draft" when the element becomes "Notes".
            draft.reset();
            file->RenameElement(QStringLiteral("Draft"), QStringLiteral("Notes"));
        }
        {
            // An existing stream is opened, not created afresh: its bytes stay.
            auto file = TStgFile::OpenFile(fileName, Write);
            QVERIFY(file);
            // STGM_CREATE is passed on purpose. Had it reached the engine's open or led to a
            // create, the stream would be empty; the 6 bytes of "notes!" show that it was dropped.
            auto notes = file->OpenCreateStream(QStringLiteral("Notes"), Write | STGM_CREATE);
            QCOMPARE(notes->GetSize(), 6);
        }

        QProcess olefile;
        // The arguments go to the interpreter as a list without a shell, so the program text and
        // the file name need no quoting. After "-c" and the program, the file name is sys.argv[1].
        olefile.start(
            QStringLiteral(VISTREL_PYTHON3),
            {QStringLiteral("-c"),
             QStringLiteral("import olefile, sys\n"
                            "ole = olefile.OleFileIO(sys.argv[1])\n"
                            "for entry in sorted(ole.listdir(streams=True, storages=True)):\n"
                            "    path = '/'.join(entry)\n"
                            "    data = ole.openstream(path).read() if ole.get_type(path) == 2 else b''\n"
                            "    print(path, ole.get_type(path), data.decode())\n"),
             fileName});
        // Also false when the interpreter cannot be started, so a missing Python fails here and
        // not in the comparison below.
        QVERIFY(olefile.waitForFinished());
        QVERIFY2(olefile.exitCode() == 0, olefile.readAllStandardError().constData());
        // Each line is path, type and contents, with type 1 for a storage and 2 for a stream. The
        // storage line ends in a blank because its contents print as an empty text. Sorting puts
        // "Pictures" before the stream inside it.
        QCOMPARE(
            QString::fromUtf8(olefile.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{u"Notes 2 notes!"_s, u"Pictures 1 "_s, u"Pictures/Catalog 2 catalog"_s}));
    }
};

// A core application is enough, as nothing here draws. The moc include below supplies the code for
// the Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(TestStorages)
#include "TestStorages.moc"
