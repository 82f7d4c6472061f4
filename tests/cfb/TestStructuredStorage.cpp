// The structured-storage calls as callers see them: statuses for files and flags, the
// read-only promise, share locks, enumeration, and writing files that read back.
#include "StructuredStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Serves files and elements alike: an element opens only with STGM_SHARE_EXCLUSIVE, as the table
// in opensElementsWithTheSystemsStatuses_data() shows.
constexpr quint32 Read = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Direct writing to a file needs exclusive sharing: with STGM_SHARE_DENY_WRITE the open fails with
// STG_E_INVALIDFLAG unless STGM_TRANSACTED is given too.
constexpr quint32 ReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// The expected sizes below come from this file: "Catalog" holds 50 bytes and "1" holds 643. Tests
// that need a writable file work on a copy, so the fixture stays as it is for the others.
const QString RealCache =
    QStringLiteral(VISTREL_SHARED_DIR "/fixtures/real/tritanium-tbb-1.db"); // Catalog, "1"

// The result owns its characters, so wide(x).c_str() is good only until the end of the full
// expression it stands in. Keep the string in a variable if the pointer has to last longer.
std::u16string wide(const QString& text)
{
    return text.toStdU16String();
}

HRESULT openFile(const QString& path, quint32 mode, ComPtr<IStorage>* storage)
{
    return StgOpenStorage(wide(path).c_str(), nullptr, mode, nullptr, 0, storage);
}

// Gives back a marker text instead of failing on the spot, as QCOMPARE and QVERIFY return without
// a value and so do not compile in a function that returns one. The marker then shows up in the
// caller's comparison. At most 70000 bytes are read, so a longer stream would come back cut short;
// the longest one read here has 10000.
QByteArray readStream(IStorage& storage, const char16_t* name)
{
    ComPtr<IStream> stream;
    if (FAILED(storage.OpenStream(name, nullptr, Read, 0, &stream)))
        return "<no stream>";
    QByteArray bytes(70000, '\0');
    quint32 got = 0;
    if (FAILED(stream->Read(bytes.data(), quint32(bytes.size()), &got)))
        return "<read failed>";
    // Asking for more than the stream holds is not a failure; `got` tells how much of the buffer
    // is real.
    bytes.truncate(got);
    return bytes;
}

// A failed QCOMPARE leaves only this helper: the failure is recorded, but the calling test goes
// on. The stream is released on return, so the caller can rename or destroy the element straight
// away. Without STGM_CREATE the name must be new to the storage.
void writeStream(IStorage& storage, const char16_t* name, const QByteArray& bytes)
{
    ComPtr<IStream> stream;
    QCOMPARE(storage.CreateStream(name, ReadWrite, 0, 0, &stream), S_OK);
    quint32 written = 0;
    QCOMPARE(stream->Write(bytes.constData(), quint32(bytes.size()), &written), S_OK);
    QCOMPARE(written, quint32(bytes.size()));
}

// Names and types of a storage's children, by enumeration in batches of `batch`.
QStringList listOf(IStorage& storage, quint32 batch = 10)
{
    QStringList names;
    ComPtr<IEnumSTATSTG> enumerator;
    if (FAILED(storage.EnumElements(0, nullptr, 0, &enumerator)))
        return {QStringLiteral("<enumeration failed>")};
    std::vector<STATSTG> elements(batch);
    quint32 fetched = 0;
    HRESULT status;
    // The elements are taken before the status is looked at, since the last batch can hold some
    // and still end with S_FALSE: 10 elements in batches of 3 come as 3, 3, 3 and 1.
    do {
        status = enumerator->Next(batch, elements.data(), &fetched);
        for (quint32 i = 0; i < fetched; ++i) {
            // Type 1 is a storage and type 2 a stream, so a 7-byte stream called "New name"
            // becomes "New name:2:7".
            names << QStringLiteral("%1:%2:%3")
                         .arg(QString::fromUtf16(elements[i].pwcsName))
                         .arg(elements[i].type)
                         .arg(elements[i].cbSize);
            // The caller owns each name that Next() hands out. Free it only after fromUtf16() has
            // copied the text.
            CoTaskMemFree(elements[i].pwcsName);
        }
    } while (status == S_OK);
    return names;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and one with a matching _data slot once for
// every row. The tests share one temporary folder, so each uses file names of its own; "none.db"
// must never be created, as two tests count on it being absent.
class TestStructuredStorage : public QObject
{
    Q_OBJECT

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }
    QTemporaryDir m_folder;

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    void opensFilesWithTheSystemsStatuses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<HRESULT>("status");
        QFile text(path(QStringLiteral("text.db")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // Longer than the 512-byte header of a compound file, so it is the content that gets the
        // file refused and not its length.
        text.write(QByteArray(2048, 'x'));
        text.close();
        QTest::newRow("real cache") << RealCache << Read << S_OK;
        QTest::newRow("missing file") << path(QStringLiteral("none.db")) << Read << STG_E_FILENOTFOUND;
        QTest::newRow("missing folder")
            << path(QStringLiteral("none/thumbs.db")) << Read << STG_E_PATHNOTFOUND;
        // An empty file gets the same status as one with foreign content. The name of the status
        // misleads: for an open call it means that the file exists but is not a compound file.
        QTest::newRow("empty file") << QStringLiteral(VISTREL_SHARED_DIR
                                                      "/fixtures/real/betepah42-aloneisland-3.db")
                                    << Read << STG_E_FILEALREADYEXISTS;
        QTest::newRow("not a compound file") << text.fileName() << Read << STG_E_FILEALREADYEXISTS;
        QTest::newRow("a folder") << m_folder.path() << Read << STG_E_ACCESSDENIED;
        // The access mode is a number and not a set of bits: 0 reads, 1 writes, 2 does both, and 3
        // has no meaning.
        QTest::newRow("access nibble 3") << RealCache << (3u | STGM_SHARE_EXCLUSIVE) << STG_E_INVALIDFLAG;
        // Share modes are values of one field too, so two of them combined make a value that is no
        // mode at all.
        QTest::newRow("two share modes")
            << RealCache << (STGM_SHARE_EXCLUSIVE | STGM_SHARE_DENY_NONE) << STG_E_INVALIDFLAG;
        QTest::newRow("create when opening") << RealCache << (Read | STGM_CREATE) << STG_E_INVALIDFLAG;
        QTest::newRow("direct write, shared")
            << RealCache << (STGM_READWRITE | STGM_SHARE_DENY_WRITE) << STG_E_INVALIDFLAG;
        // The share mode refused in the row above is fine for a reader: it is the pairing with
        // direct writing that is invalid.
        QTest::newRow("read, deny write") << RealCache << (STGM_READ | STGM_SHARE_DENY_WRITE) << S_OK;
    }
    void opensFilesWithTheSystemsStatuses()
    {
        QFETCH(QString, file);
        QFETCH(quint32, mode);
        QFETCH(HRESULT, status);
        ComPtr<IStorage> storage;
        QCOMPARE(openFile(file, mode, &storage), status);
        // The out pointer must be set on success and stay null on failure, so callers may test
        // either one.
        QCOMPARE(storage != nullptr, SUCCEEDED(status));
        if (FAILED(status))
            QVERIFY(!GetStorageErrorDetail().isEmpty());
    }

    void opensElementsWithTheSystemsStatuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<HRESULT>("status");
        QTest::newRow("stream") << QStringLiteral("Catalog") << Read << S_OK;
        // The body then opens "Catalog" and expects a refusal, which also proves that both
        // spellings reach the same element.
        QTest::newRow("name in another case") << QStringLiteral("cATALOG") << Read << S_OK;
        // STGM_READ is 0, so this mode carries no share bits. A missing share mode is an error for
        // an element and is not taken as exclusive.
        QTest::newRow("not share-exclusive")
            << QStringLiteral("Catalog") << quint32(STGM_READ) << STG_E_INVALIDFLAG;
        QTest::newRow("deny write only")
            << QStringLiteral("Catalog") << (STGM_READ | STGM_SHARE_DENY_WRITE) << STG_E_INVALIDFLAG;
        QTest::newRow("write in a read-only file")
            << QStringLiteral("Catalog") << ReadWrite << STG_E_ACCESSDENIED;
        // Differs from an existing name only by its ending, so a comparison that stops at the
        // shorter name would wrongly find it.
        QTest::newRow("missing") << QStringLiteral("Catalogue") << Read << STG_E_FILENOTFOUND;
        QTest::newRow("slash in the name") << QStringLiteral("a/b") << Read << STG_E_INVALIDNAME;
        QTest::newRow("exclamation mark") << QStringLiteral("a!") << Read << STG_E_INVALIDNAME;
        // One over the limit: the format has room for 32 UTF-16 units with the terminating null
        // among them, which leaves 31 for the name.
        QTest::newRow("32 units") << QString(32, QLatin1Char('a')) << Read << STG_E_INVALIDNAME;
        QTest::newRow("create flag") << QStringLiteral("Catalog") << (Read | STGM_CREATE)
                                     << STG_E_INVALIDFLAG;
    }
    void opensElementsWithTheSystemsStatuses()
    {
        QFETCH(QString, name);
        QFETCH(quint32, mode);
        QFETCH(HRESULT, status);
        ComPtr<IStorage> root;
        QCOMPARE(openFile(RealCache, Read, &root), S_OK);
        ComPtr<IStream> stream;
        QCOMPARE(root->OpenStream(wide(name).c_str(), nullptr, mode, 0, &stream), status);
        // The same element once more while the first is open: refused.
        if (SUCCEEDED(status)) {
            ComPtr<IStream> again;
            QCOMPARE(root->OpenStream(u"Catalog", nullptr, Read, 0, &again), STG_E_ACCESSDENIED);
            // Releasing the stream is what makes the element free again; the storage itself stays
            // open throughout.
            stream.reset();
            QCOMPARE(root->OpenStream(u"Catalog", nullptr, Read, 0, &again), S_OK);
        }
    }

    // Each element is open or not on its own: another stream opens beside one that is open,
    // and both read their own bytes.
    void opensTwoStreamsAtOnce()
    {
        ComPtr<IStorage> root;
        QCOMPARE(openFile(RealCache, Read, &root), S_OK);
        ComPtr<IStream> catalog, thumbnail;
        QCOMPARE(root->OpenStream(u"Catalog", nullptr, Read, 0, &catalog), S_OK);
        QCOMPARE(root->OpenStream(u"1", nullptr, Read, 0, &thumbnail), S_OK);
        STATSTG stat;
        // With STATFLAG_NONAME no name is allocated, so there is nothing to free afterwards.
        QCOMPARE(catalog->Stat(&stat, STATFLAG_NONAME), S_OK);
        QCOMPARE(stat.cbSize, 50u);
        QCOMPARE(thumbnail->Stat(&stat, STATFLAG_NONAME), S_OK);
        QCOMPARE(stat.cbSize, 643u);
    }

    // Takes the bytes and modification time of a copy, goes through reads, a commit and refused
    // changes, and compares both again. The comparison has to wait for the end of the inner block,
    // because a storage may save when its last reference goes.
    void readingNeverWritesTheFile()
    {
        const QString copy = path(QStringLiteral("readonly.db"));
        QVERIFY(QFile::copy(RealCache, copy));
        // QFile::copy() carries the permissions over, and the fixture may be read-only. The copy
        // must be writable, or a stray write would fail unnoticed and the test would prove
        // nothing.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile before(copy);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();
        const QDateTime modified = QFileInfo(copy).lastModified();
        QTest::qWait(20); // so that a write would show in the modification time
        {
            ComPtr<IStorage> root;
            QCOMPARE(openFile(copy, Read, &root), S_OK);
            QCOMPARE(readStream(*root, u"1").size(), 643);
            // Committing a read-only storage succeeds and does nothing, whereas the actual changes
            // below are denied.
            QCOMPARE(root->Commit(STGC_DEFAULT), S_OK);
            ComPtr<IStream> stream;
            QCOMPARE(root->OpenStream(u"Catalog", nullptr, Read, 0, &stream), S_OK);
            QCOMPARE(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
            QCOMPARE(root->DestroyElement(u"1"), STG_E_ACCESSDENIED);
        }
        QFile after(copy);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
        QCOMPARE(QFileInfo(copy).lastModified(), modified);
    }

    // Readers share the file whatever share mode they ask for: one that held it alone would turn
    // every other reader away, and exclusive sharing is there to keep writers out, which a shared
    // lock does. A writer holds the file alone, against readers that come later only as far as
    // they honour it: a reader goes on without the lock, as anyone who can read a file can hold
    // it alone to stop us.
    void readersShareTheFileAndKeepWritersOut()
    {
        const QString copy = path(QStringLiteral("shared.db"));
        QVERIFY(QFile::copy(RealCache, copy));
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString tryLock = QStringLiteral(
            "import fcntl,sys\nf=open(sys.argv[1],'rb')\ntry:\n fcntl.flock(f,fcntl.LOCK_EX|fcntl.LOCK_NB)\n"
            "except OSError:\n sys.exit(3)\n");
        // Gives the script's exit code: 3 if the lock was refused, 0 if it was obtained.
        // QProcess::execute() returns a negative number if Python cannot be started or crashes, so
        // that matches neither expectation.
        const auto otherProcessLocks = [&] {
            return QProcess::execute(QStringLiteral(VISTREL_PYTHON3), {QStringLiteral("-c"), tryLock, copy});
        };
        ComPtr<IStorage> first, second, third;
        QCOMPARE(openFile(copy, Read, &first), S_OK);
        QCOMPARE(openFile(copy, Read, &second), S_OK);
        QCOMPARE(openFile(copy, STGM_READ | STGM_SHARE_DENY_WRITE, &third), S_OK);
        ComPtr<IStorage> writer;
        QCOMPARE(openFile(copy, ReadWrite, &writer), STG_E_SHAREVIOLATION);
        QCOMPARE(otherProcessLocks(), 3); // another process honours the same lock
        first.reset();
        second.reset();
        // One reader is enough to keep the writer out, even the one that asked for
        // STGM_SHARE_DENY_WRITE instead of exclusive sharing.
        QCOMPARE(openFile(copy, ReadWrite, &writer), STG_E_SHAREVIOLATION);
        third.reset(); // the last reader: the lock goes with it
        QCOMPARE(otherProcessLocks(), 0);

        QCOMPARE(openFile(copy, ReadWrite, &writer), S_OK);
        ComPtr<IStorage> otherWriter;
        QCOMPARE(openFile(copy, ReadWrite, &otherWriter), STG_E_SHAREVIOLATION);
        ComPtr<IStorage> reader;
        QCOMPARE(openFile(copy, Read, &reader), S_OK);
        QCOMPARE(readStream(*reader, u"1").size(), 643);
    }

    // A stream opened from a storage keeps the file (and its lock) after the storage goes.
    void aStreamOutlivesItsStorage()
    {
        const QString copy = path(QStringLiteral("outlived.db"));
        QVERIFY(QFile::copy(RealCache, copy));
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Declared outside the block so that it outlives `root`. The refused writer below shows
        // that the lock is still held, and the read that the file is still usable.
        ComPtr<IStream> stream;
        {
            ComPtr<IStorage> root;
            QCOMPARE(openFile(copy, Read, &root), S_OK);
            QCOMPARE(root->OpenStream(u"Catalog", nullptr, Read, 0, &stream), S_OK);
        }
        ComPtr<IStorage> writer;
        QCOMPARE(openFile(copy, ReadWrite, &writer), STG_E_SHAREVIOLATION);
        char header[4];
        quint32 got = 0;
        QCOMPARE(stream->Read(header, 4, &got), S_OK);
        QCOMPARE(got, 4u);
        quint64 position = 0;
        QCOMPARE(stream->Seek(-2, STREAM_SEEK_END, &position), S_OK);
        // Two bytes before the end of the 50-byte stream.
        QCOMPARE(position, 48u);
        QCOMPARE(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
    }

    void enumeratesInBatches()
    {
        // A storage of exactly 10 elements: one full batch, then an empty one with S_FALSE.
        const QString file = path(QStringLiteral("ten.db"));
        {
            ComPtr<IStorage> root;
            QCOMPARE(StgCreateDocfile(wide(file).c_str(), ReadWrite | STGM_CREATE, 0, &root), S_OK);
            // Names run down from "9" to "0" while sizes run up from 0 to 9 bytes, so "9" is empty
            // and "0" holds 9 bytes. "0" was written last, yet it must be listed first: the order
            // comes from the names and not from creation.
            for (int i = 0; i < 10; ++i)
                writeStream(*root, wide(QString::number(9 - i)).c_str(), QByteArray(i, 'a'));
        }
        ComPtr<IStorage> root;
        QCOMPARE(openFile(file, Read, &root), S_OK);
        ComPtr<IEnumSTATSTG> enumerator;
        QCOMPARE(root->EnumElements(0, nullptr, 0, &enumerator), S_OK);
        STATSTG elements[10];
        // Starts at a value no call here can return, so the check fails if Next() leaves the count
        // alone.
        quint32 fetched = 99;
        // A batch filled to the brim is S_OK even though nothing is left after it; only the next
        // call can tell that the end was reached.
        QCOMPARE(enumerator->Next(10, elements, &fetched), S_OK);
        QCOMPARE(fetched, 10u);
        for (STATSTG& element : elements)
            CoTaskMemFree(element.pwcsName);
        QCOMPARE(enumerator->Next(10, elements, &fetched), S_FALSE);
        QCOMPARE(fetched, 0u);
        QCOMPARE(listOf(*root, 3).first(), QStringLiteral("0:2:9"));
        QCOMPARE(listOf(*root, 3).size(), 10);
    }

    void writesFilesThatReadBack()
    {
        const QString file = path(QStringLiteral("written.db"));
        const std::u16string name = wide(file);
        const QByteArray big(10000, 'b'); // past the 4096-byte mini stream cutoff
        {
            ComPtr<IStorage> root;
            // Without STGM_CREATE an existing file is never replaced, which the second call checks
            // while the first storage is still open.
            QCOMPARE(StgCreateDocfile(name.c_str(), ReadWrite, 0, &root), S_OK);
            ComPtr<IStorage> again;
            QCOMPARE(StgCreateDocfile(name.c_str(), ReadWrite, 0, &again), STG_E_FILEALREADYEXISTS);
            ComPtr<IStorage> folder;
            QCOMPARE(root->CreateStorage(u"Folder", ReadWrite, 0, 0, &folder), S_OK);
            // These 17 bytes go to the mini stream and `big` to ordinary sectors, so both ways of
            // storing a stream are read back, here and by olefile.
            writeStream(*folder, u"Small", "mini stream bytes");
            writeStream(*folder, u"Big", big);
            writeStream(*root, u"Old name", "renamed");
            writeStream(*root, u"Doomed", "destroyed");
            ComPtr<IStream> stream;
            // Names that differ only in case collide, for creating as well as for opening.
            QCOMPARE(root->CreateStream(u"old NAME", ReadWrite, 0, 0, &stream), STG_E_FILEALREADYEXISTS);
            QCOMPARE(root->RenameElement(u"Old name", u"New name"), S_OK);
            QCOMPARE(root->RenameElement(u"Missing", u"Other"), STG_E_FILENOTFOUND);
            QCOMPARE(root->DestroyElement(u"Doomed"), S_OK);
            QCOMPARE(root->DestroyElement(u"Doomed"), STG_E_FILENOTFOUND);
            QCOMPARE(root->DestroyElement(u"Folder"), STG_E_ACCESSDENIED); // open, and streams in it too
            QCOMPARE(root->CreateStream(u"bad:name", ReadWrite, 0, 0, &stream), STG_E_INVALIDNAME);
            QCOMPARE(root->Commit(STGC_DEFAULT), S_OK);
        }
        ComPtr<IStorage> root;
        QCOMPARE(openFile(file, Read, &root), S_OK);
        // "Doomed" must be gone and the renamed stream must keep its 7 bytes. A storage is listed
        // with size 0 whatever it contains.
        QCOMPARE(listOf(*root), (QStringList{QStringLiteral("Folder:1:0"), QStringLiteral("New name:2:7")}));
        ComPtr<IStorage> folder;
        QCOMPARE(root->OpenStorage(u"Folder", nullptr, Read, nullptr, 0, &folder), S_OK);
        QCOMPARE(readStream(*folder, u"Small"), QByteArray("mini stream bytes"));
        QCOMPARE(readStream(*folder, u"Big"), big);
        QCOMPARE(readStream(*root, u"New name"), QByteArray("renamed"));

        // olefile reads what we wrote the same way.
        QProcess olefile;
        olefile.start(QStringLiteral(VISTREL_PYTHON3),
                      {QStringLiteral(VISTREL_SOURCE_DIR "/tests/cfb/olefile_dump.py"), file});
        QVERIFY(olefile.waitForFinished(60000));
        // One line for each stream, with path, size and SHA-256 separated by tabs. Storages get no
        // line of their own, and the order of the lines counts, as the whole output is compared as
        // one text.
        const QString expected =
            QStringLiteral("Folder/Big\t10000\t%1\nFolder/Small\t17\t%2\nNew name\t7\t%3\n")
                .arg(QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()),
                     QString::fromLatin1(
                         QCryptographicHash::hash("mini stream bytes", QCryptographicHash::Sha256).toHex()),
                     QString::fromLatin1(
                         QCryptographicHash::hash("renamed", QCryptographicHash::Sha256).toHex()));
        QCOMPARE(QString::fromUtf8(olefile.readAllStandardOutput()), expected);
    }

    // Two sessions change the same file one after the other. The second finds "1" with its 643
    // bytes, which proves that the first one's uncommitted DestroyElement() was dropped.
    void changesAFileOpenedForWriting()
    {
        const QString file = path(QStringLiteral("changed.db"));
        QVERIFY(QFile::copy(RealCache, file));
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            // Transacted: nothing reaches the file without a commit.
            ComPtr<IStorage> root;
            QCOMPARE(openFile(file, STGM_READWRITE | STGM_SHARE_DENY_WRITE | STGM_TRANSACTED, &root), S_OK);
            QCOMPARE(root->DestroyElement(u"1"), S_OK);
        }
        {
            // Direct: the change is saved when the last reference goes.
            ComPtr<IStorage> root;
            QCOMPARE(openFile(file, ReadWrite, &root), S_OK);
            QCOMPARE(readStream(*root, u"1").size(), 643);
            ComPtr<IStream> stream;
            // STGM_CREATE replaces the existing stream with an empty one, so none of the old 643
            // bytes may show up later. readStream() has already released its own stream on "1",
            // which would otherwise still be open.
            QCOMPARE(root->CreateStream(u"1", ReadWrite | STGM_CREATE, 0, 0, &stream), S_OK);
            QCOMPARE(stream->Write("new", 3, nullptr), S_OK);
            // Grows the stream from 3 to 5 bytes; the two added ones must read as zero.
            QCOMPARE(stream->SetSize(5), S_OK);
        }
        ComPtr<IStorage> root;
        QCOMPARE(openFile(file, Read, &root), S_OK);
        // The length is given because the text contains null bytes; without it QByteArray would
        // stop after "new".
        QCOMPARE(readStream(*root, u"1"), QByteArray("new\0\0", 5));
        QCOMPARE(readStream(*root, u"Catalog").size(), 50);
    }

    void describesStatuses()
    {
        // A code without a text of its own falls back to its eight hex digits, so the user still
        // has something to look up.
        QCOMPARE(StorageStatusText(HRESULT(0x8003ABCDu)), QStringLiteral("OLE error 8003ABCD"));
        QVERIFY(!StorageStatusText(STG_E_DOCFILECORRUPT).startsWith(QStringLiteral("OLE error")));
        QVERIFY(StorageStatusText(STG_E_FILENOTFOUND) != StorageStatusText(STG_E_PATHNOTFOUND));
        ComPtr<IStorage> storage;
        QCOMPARE(openFile(path(QStringLiteral("none.db")), Read, &storage), STG_E_FILENOTFOUND);
        QVERIFY2(GetStorageErrorDetail().contains(QStringLiteral("none.db")),
                 qPrintable(GetStorageErrorDetail()));
        // A successful call must clear the detail left by the failure before it, or a later
        // message could name the wrong file.
        QCOMPARE(openFile(RealCache, Read, &storage), S_OK);
        QCOMPARE(GetStorageErrorDetail(), QString());
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display. The .moc include has
// to follow because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestStructuredStorage)
#include "TestStructuredStorage.moc"
