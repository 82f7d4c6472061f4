// The single-instance guard inside one process: which paths count as the same program, what
// the first copy hears from a rejected one, and where copies meet: only those of one user and
// login session, in a folder that no other user can have prepared for them.
#include "AppInstances.h"
#include "LockedFile.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// A lock held by a live process and a socket listening under a key's name, as a first copy
// leaves them; here planted where another user could have put them.
struct PlantedCopy
{
    PlantedCopy(const QString& directory, const QString& key)
        : lock(QDir(directory).filePath(key + QStringLiteral(".lock")))
    {
        lock.setStaleLockTime(0);
        locked = lock.tryLock(0);
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        listening = server.listen(QDir(directory).filePath(key));
    }
    QLockFile lock;
    QLocalServer server;
    bool locked = false;
    bool listening = false;
};

#ifdef Q_OS_UNIX
// A folder only this user may enter and write to.
bool makePrivateDirectory(const QString& path)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0;
}

QString userFolderName(int number)
{
    const QString name = QStringLiteral("vistrel-%1").arg(::getuid());
    return number == 1 ? name : QStringLiteral("%1-%2").arg(name).arg(number);
}
#endif
} // namespace

class TestAppInstances : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void samePathMeansSameProgram_data();
    void samePathMeansSameProgram();
    void laterCopyIsRejectedAndHandsOver();
    void handedOverNamesArriveWhole_data();
    void handedOverNamesArriveWhole();
    void otherPathRunsBeside();
    void endedFirstCopyFreesTheName();
    void overlongMessageIsDropped();
    void copiesMeetPerUserAndSession_data();
    void copiesMeetPerUserAndSession();
    void environmentNamesUserFolderAndSession();
    void userFolderIsMadePrivate();
    void unsafeFolderIsPassedOver_data();
    void unsafeFolderIsPassedOver();
    void noSafeFolderRunsUnguarded();

private:
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QTemporaryDir m_dir;
};

void TestAppInstances::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("other")));
    for (const QString& name : {QStringLiteral("bin/vistrel"), QStringLiteral("other/vistrel")}) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(path(QStringLiteral("bin/vistrel")), path(QStringLiteral("link-to-vistrel"))));
}

void TestAppInstances::samePathMeansSameProgram_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("identical") << "bin/vistrel"
                               << "bin/vistrel" << true;
    QTest::newRow("case differs") << "bin/vistrel"
                                  << "BIN/Vistrel" << true;
    QTest::newRow("through a link") << "bin/vistrel"
                                    << "link-to-vistrel" << true;
    QTest::newRow("through a dot folder") << "bin/vistrel"
                                          << "other/../bin/vistrel" << true;
    QTest::newRow("another folder") << "bin/vistrel"
                                    << "other/vistrel" << false;
}

void TestAppInstances::samePathMeansSameProgram()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(AppInstances::keyFor(path(first)) == AppInstances::keyFor(path(second)), same);
}

void TestAppInstances::laterCopyIsRejectedAndHandsOver()
{
    AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
    QStringList heard;
    connect(&first, &AppInstances::activationRequested, this, [&] { heard << QStringLiteral("activate"); });
    connect(&first, &AppInstances::commandLineReceived, this,
            [&](const QStringList& arguments) { heard << arguments.join(QLatin1Char('|')); });
    QSignalSpy firstRejected(&first, &AppInstances::rejected);
    QVERIFY(first.check({}));

    AppInstances second(path(QStringLiteral("bin/vistrel")), nullptr);
    int heardWhenRejected = -1;
    connect(&second, &AppInstances::rejected, this, [&] { heardWhenRejected = int(heard.size()); });
    QVERIFY(!second.check({QStringLiteral("a b"), QStringLiteral("c")}));
    QCOMPARE(heardWhenRejected, 0); // the warning comes before anything reaches the first copy

    QTRY_COMPARE(heard, (QStringList{QStringLiteral("activate"), QStringLiteral("a b|c")}));
    QCOMPARE(firstRejected.count(), 0);
}

void TestAppInstances::handedOverNamesArriveWhole_data()
{
    // The bytes of each name as the file system holds them.
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::newRow("a newline inside") << QList<QByteArray>{"/in/x\ny.db"};
    QTest::newRow("a newline at the end, then another name")
        << QList<QByteArray>{"/in/x.db\n", "/in/second.db"};
    QTest::newRow("carriage return and tab") << QList<QByteArray>{"/in/a\rb\tc.db"};
    QTest::newRow("Latin-1, not UTF-8") << QList<QByteArray>{"/in/Fotos_\xe9t\xe9/thumbs.db"};
    QTest::newRow("a lone UTF-8 continuation byte") << QList<QByteArray>{"/in/\x80.db", "/in/\xff"};
    QTest::newRow("UTF-8") << QList<QByteArray>{"/in/\xd0\x9a\xd0\xb0\xd1\x82.db"};
    QTest::newRow("an empty argument between two") << QList<QByteArray>{"/a", "", "/b"};
}

void TestAppInstances::handedOverNamesArriveWhole()
{
    QFETCH(QList<QByteArray>, names);
    AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
    QSignalSpy heard(&first, &AppInstances::commandLineReceived);
    QVERIFY(first.check({}));
    QStringList given;
    for (const QByteArray& name : names)
        given << decodeFileName(name);
    AppInstances second(path(QStringLiteral("bin/vistrel")), nullptr);
    QVERIFY(!second.check(given));
    QTRY_COMPARE(heard.count(), 1);
    QList<QByteArray> arrived;
    for (const QString& argument : heard.first().first().toStringList())
        arrived << encodeFileName(argument);
    QCOMPARE(arrived, names);
}

void TestAppInstances::otherPathRunsBeside()
{
    AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
    QVERIFY(first.check({}));
    AppInstances beside(path(QStringLiteral("other/vistrel")), nullptr);
    QSignalSpy rejected(&beside, &AppInstances::rejected);
    QVERIFY(beside.check({}));
    QCOMPARE(rejected.count(), 0);
}

void TestAppInstances::endedFirstCopyFreesTheName()
{
    {
        AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
        QVERIFY(first.check({}));
    }
    AppInstances next(path(QStringLiteral("bin/vistrel")), nullptr);
    QVERIFY(next.check({}));
}

// Whoever can reach the socket may send anything; the first copy holds no more of it than a
// command line needs, and hangs up on the rest.
void TestAppInstances::overlongMessageIsDropped()
{
    AppInstances first(path(QStringLiteral("bin/vistrel")), nullptr);
    QSignalSpy activated(&first, &AppInstances::activationRequested);
    QSignalSpy heard(&first, &AppInstances::commandLineReceived);
    QVERIFY(first.check({}));

    QLocalSocket sender;
    sender.connectToServer(QDir(first.directory()).filePath(first.key()));
    QVERIFY(sender.waitForConnected(2000));
    sender.write("activate\n" + QByteArray(4 * 1024 * 1024, 'x') + '\n');
    // The sender never hangs up itself: only the first copy can end the connection.
    QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(activated.count(), 0);
    QCOMPARE(heard.count(), 0);

    // A long command line within the limit still arrives whole.
    const QString longArgument(60000, QLatin1Char('y'));
    AppInstances second(path(QStringLiteral("bin/vistrel")), nullptr);
    QVERIFY(!second.check({longArgument}));
    QTRY_COMPARE(heard.count(), 1);
    QCOMPARE(heard.first().first().toStringList(), QStringList{longArgument});
}

void TestAppInstances::copiesMeetPerUserAndSession_data()
{
    // Each user has a runtime folder of their own, as the session manager gives it. Session 0:
    // none known.
    QTest::addColumn<char>("firstUser");
    QTest::addColumn<int>("firstSession");
    QTest::addColumn<char>("secondUser");
    QTest::addColumn<int>("secondSession");
    QTest::addColumn<bool>("meet");
    QTest::newRow("same user, same session") << 'a' << 3 << 'a' << 3 << true;
    QTest::newRow("same user, no session known") << 'a' << 0 << 'a' << 0 << true;
    QTest::newRow("same user, other session") << 'a' << 3 << 'a' << 4 << false;
    QTest::newRow("same user, session known to one") << 'a' << 0 << 'a' << 3 << false;
    QTest::newRow("other user") << 'a' << 0 << 'b' << 0 << false;
    QTest::newRow("other user, same session number") << 'a' << 3 << 'b' << 3 << false;
}

void TestAppInstances::copiesMeetPerUserAndSession()
{
#ifndef Q_OS_UNIX
    QSKIP("private runtime folders are checked on Unix only");
#else
    QFETCH(char, firstUser);
    QFETCH(int, firstSession);
    QFETCH(char, secondUser);
    QFETCH(int, secondSession);
    QFETCH(bool, meet);
    QTemporaryDir users;
    QVERIFY(users.isValid());
    const auto placeOf = [&](char user, int session) {
        const QString runtime = users.filePath(QString(QLatin1Char(user)));
        // No temp folder: a copy that could not use its runtime folder would run unguarded.
        return AppInstances::Place{runtime, QString(), session ? QString::number(session) : QString()};
    };
    const AppInstances::Place firstPlace = placeOf(firstUser, firstSession);
    const AppInstances::Place secondPlace = placeOf(secondUser, secondSession);
    QVERIFY(makePrivateDirectory(firstPlace.runtimeDirectory));
    QVERIFY(makePrivateDirectory(secondPlace.runtimeDirectory));
    const QString program = path(QStringLiteral("bin/vistrel"));

    AppInstances first(program, firstPlace, nullptr);
    QCOMPARE(first.directory(), firstPlace.runtimeDirectory);
    QSignalSpy activated(&first, &AppInstances::activationRequested);
    QVERIFY(first.check({}));

    AppInstances second(program, secondPlace, nullptr);
    QCOMPARE(second.directory(), secondPlace.runtimeDirectory);
    QSignalSpy rejected(&second, &AppInstances::rejected);
    QCOMPARE(second.check({QStringLiteral("x")}), !meet);
    QCOMPARE(rejected.count(), meet ? 1 : 0);
    if (meet)
        QTRY_COMPARE(activated.count(), 1);
    else
        QCOMPARE(activated.count(), 0); // a copy that was let through has sent nothing
#endif
}

void TestAppInstances::environmentNamesUserFolderAndSession()
{
#ifndef Q_OS_UNIX
    QSKIP("XDG_RUNTIME_DIR and XDG_SESSION_ID are read on Unix only");
#else
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid()); // made 0700
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldSession = qgetenv("XDG_SESSION_ID");
    const auto restore = qScopeGuard([&] {
        oldRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", oldRuntime);
        oldSession.isNull() ? qunsetenv("XDG_SESSION_ID") : qputenv("XDG_SESSION_ID", oldSession);
    });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString program = path(QStringLiteral("bin/vistrel"));

    qputenv("XDG_SESSION_ID", "1");
    AppInstances first(program, nullptr);
    QCOMPARE(first.directory(), runtime.path());
    QVERIFY(first.check({}));
    qputenv("XDG_SESSION_ID", "2");
    AppInstances otherSession(program, nullptr);
    QVERIFY(otherSession.check({}));
    qputenv("XDG_SESSION_ID", "1");
    AppInstances sameSession(program, nullptr);
    QVERIFY(!sameSession.check({}));
#endif
}

void TestAppInstances::userFolderIsMadePrivate()
{
#ifndef Q_OS_UNIX
    QSKIP("the folder's owner and mode are checked on Unix only");
#else
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // A runtime folder that is not there is the session manager's to make, not ours.
    const QString missingRuntime = temp.filePath(QStringLiteral("run"));
    const AppInstances::Place place{missingRuntime, temp.path(), QString()};
    const QString expected = temp.filePath(userFolderName(1));
    QCOMPARE(AppInstances::privateDirectory(place), expected);
    QVERIFY(!QFileInfo::exists(missingRuntime));
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(status.st_uid, ::getuid());
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
    // Found again as it is by the next copy.
    QCOMPARE(AppInstances::privateDirectory(place), expected);
#endif
}

void TestAppInstances::unsafeFolderIsPassedOver_data()
{
    // entry: what stands at the name ("folder", "link" to a private folder of ours, "file").
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("foreign");
    QTest::newRow("link to a private folder") << "link" << 0700 << false;
    QTest::newRow("open to everyone") << "folder" << 0777 << false;
    QTest::newRow("open to the group") << "folder" << 0750 << false;
    QTest::newRow("owned by another user") << "folder" << 0700 << true;
    QTest::newRow("a plain file") << "file" << 0600 << false;
}

// The unsafe entry stands both as the runtime folder and as the first name in the temp folder,
// holding the lock and socket of a first copy; the guard goes on to the second name and is the
// first copy there.
void TestAppInstances::unsafeFolderIsPassedOver()
{
#ifndef Q_OS_UNIX
    QSKIP("the folder's owner and mode are checked on Unix only");
#else
    QFETCH(QString, entry);
    QFETCH(int, mode);
    QFETCH(bool, foreign);
    const passwd* nobody = ::getpwnam("nobody");
    if (foreign && ::getuid() != 0)
        QSKIP("giving a folder to another user takes root");
    if (foreign && !nobody)
        QSKIP("no user 'nobody' to give the folder to");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString program = path(QStringLiteral("bin/vistrel"));
    const QString key = AppInstances::keyFor(program);
    const QString runtime = temp.filePath(QStringLiteral("run"));
    const QString firstName = temp.filePath(userFolderName(1));

    std::vector<std::unique_ptr<PlantedCopy>> planted;
    for (const QString& unsafe : {runtime, firstName}) {
        const QByteArray name = QFile::encodeName(unsafe);
        if (entry == QLatin1String("link")) {
            QVERIFY(makePrivateDirectory(unsafe + QStringLiteral("-target")));
            QVERIFY(QFile::link(unsafe + QStringLiteral("-target"), unsafe));
        } else if (entry == QLatin1String("file")) {
            QFile file(unsafe);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(unsafe));
        }
        if (entry != QLatin1String("link"))
            QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        if (foreign)
            QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        if (QFileInfo(unsafe).isDir()) {
            planted.push_back(std::make_unique<PlantedCopy>(unsafe, key));
            QVERIFY(planted.back()->locked);
            QVERIFY(planted.back()->listening);
        }
    }
    struct stat before;
    QCOMPARE(::lstat(QFile::encodeName(firstName).constData(), &before), 0);

    AppInstances guard(program, {runtime, temp.path(), QString()}, nullptr);
    QCOMPARE(guard.directory(), temp.filePath(userFolderName(2)));
    QSignalSpy rejected(&guard, &AppInstances::rejected);
    QVERIFY(guard.check({QStringLiteral("private argument")}));
    QCOMPARE(rejected.count(), 0);
    for (const auto& copy : planted)
        QVERIFY(!copy->server.hasPendingConnections()); // nothing was handed to it

    // The entry is left as it was found: not repaired, not taken over.
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(firstName).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);

    // Later copies of the same user agree on the second name and are turned away there.
    AppInstances later(program, {runtime, temp.path(), QString()}, nullptr);
    QCOMPARE(later.directory(), guard.directory());
    QVERIFY(!later.check({}));
#endif
}

void TestAppInstances::noSafeFolderRunsUnguarded()
{
#ifndef Q_OS_UNIX
    QSKIP("the folder's owner and mode are checked on Unix only");
#else
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const AppInstances::Place place{QString(), temp.path(), QString()};
    // Take every name the guard turns to, until it runs out of names.
    QStringList taken;
    for (QString next = AppInstances::privateDirectory(place); !next.isEmpty();
         next = AppInstances::privateDirectory(place)) {
        // Only an empty folder of its own inside `temp` is replaced; a wrong answer stops here.
        QCOMPARE(QFileInfo(next).absolutePath(), temp.path());
        QVERIFY2(!taken.contains(next), qPrintable(next));
        QVERIFY2(taken.size() < 100, "the guard keeps finding new names");
        QVERIFY(QDir().rmdir(next));
        QFile blocker(next);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        taken << next;
    }
    QVERIFY(taken.size() > 1);

    const QString program = path(QStringLiteral("bin/vistrel"));
    AppInstances first(program, place, nullptr);
    AppInstances second(program, place, nullptr);
    QCOMPARE(first.directory(), QString());
    const QRegularExpression warning(QStringLiteral("^single-instance guard off"));
    QTest::ignoreMessage(QtWarningMsg, warning);
    QVERIFY(first.check({}));
    QTest::ignoreMessage(QtWarningMsg, warning);
    QVERIFY(second.check({}));
#endif
}

QTEST_GUILESS_MAIN(TestAppInstances)
#include "TestAppInstances.moc"
