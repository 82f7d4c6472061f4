// One running copy per executable, user and login session; see AppInstances.h.
#include "AppInstances.h"

#include "LockedFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include <QStandardPaths>
#endif

namespace {
// A rejected copy's message: this line, then each argument as the bytes of its file name, ended
// by a zero byte. A file name may hold any byte but that one (a newline, bytes that are not
// UTF-8), so every name arrives whole.
const QByteArray ActivateLine = QByteArrayLiteral("activate");
// The first copy may still be setting up its socket when a copy started at the same moment
// gets here; it tries a few times before giving up on the hand-over.
constexpr int ConnectAttempts = 20;
constexpr int ConnectWaitMilliseconds = 250;
constexpr int WriteWaitMilliseconds = 2000;
// A command line is a few paths; anyone who can reach the socket could otherwise make the first
// copy hold whatever they send. Past this size the connection is dropped unread.
constexpr qsizetype MaxMessageBytes = qsizetype(64) * 1024;

// A key is this prefix and as many hex digits of a hash.
const QString KeyPrefix = QStringLiteral("vistrel-");
constexpr int KeyDigits = 24;

#ifdef Q_OS_UNIX
// Another user may have taken vistrel-<uid> in the shared temp folder first; each name taken
// only moves us on to the next, and every copy of ours walks the same names in the same order.
constexpr int TempDirectoryNames = 8;

// QLocalServer takes a socket path of at most sizeof(sun_path) - 2 bytes (106 on Linux).
bool holdsSocket(const QString& directory)
{
    const qsizetype pathBytes = QFile::encodeName(directory).size() + 1 + KeyPrefix.size() + KeyDigits;
    return pathBytes + 2 <= qsizetype(sizeof(sockaddr_un::sun_path));
}

// No other user can plant or replace anything in a real folder (not a link to one) that we own
// and that grants nothing to group and others.
bool isPrivateDirectory(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}
#endif
} // namespace

AppInstances::Place AppInstances::Place::fromEnvironment()
{
    Place place;
#ifdef Q_OS_UNIX
    place.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
#else
    place.runtimeDirectory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    place.tempDirectory = QDir::tempPath();
    place.sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    return place;
}

AppInstances::AppInstances(QObject* parent)
    : AppInstances(QCoreApplication::applicationFilePath(), parent)
{
}

AppInstances::AppInstances(const QString& executablePath, QObject* parent)
    : AppInstances(executablePath, Place::fromEnvironment(), parent)
{
}

AppInstances::AppInstances(const QString& executablePath, const Place& place, QObject* parent)
    : QObject(parent)
    , m_key(keyFor(executablePath, place.sessionId))
    , m_directory(privateDirectory(place))
{
}

AppInstances::~AppInstances() = default;

QString AppInstances::keyFor(const QString& executablePath, const QString& sessionId)
{
    const QFileInfo info(executablePath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
    QByteArray identity = path.toLower().toUtf8();
    // A path holds no zero byte, so path and session cannot run into each other.
    if (!sessionId.isEmpty())
        identity.append('\0').append(sessionId.toUtf8());
    // Socket and lock names must be short and free of separators, so the path goes in hashed.
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256);
    return KeyPrefix + QString::fromLatin1(digest.toHex().left(KeyDigits));
}

QString AppInstances::privateDirectory(const Place& place)
{
#ifdef Q_OS_UNIX
    // The runtime folder belongs to the session manager: it is used as it is or not at all.
    const QString& runtime = place.runtimeDirectory;
    if (QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime) && holdsSocket(runtime))
        return QDir::cleanPath(runtime);
    if (place.tempDirectory.isEmpty())
        return {};
    const QDir temp(QFileInfo(place.tempDirectory).absoluteFilePath());
    const QString uid = QString::number(::getuid());
    for (int number = 1; number <= TempDirectoryNames; ++number) {
        const QString directory = temp.filePath(
            number == 1 ? KeyPrefix + uid : KeyPrefix + uid + QLatin1Char('-') + QString::number(number));
        // Fails on any entry already there, ours or planted; the check after it decides either way.
        ::mkdir(QFile::encodeName(directory).constData(), S_IRWXU);
        if (isPrivateDirectory(directory) && holdsSocket(directory))
            return directory;
    }
    return {};
#else
    // Elsewhere these folders are the user's own (on Windows, inside the user's profile).
    for (const QString& directory : {place.runtimeDirectory, place.tempDirectory}) {
        if (!directory.isEmpty() && QFileInfo(directory).isDir())
            return QFileInfo(directory).absoluteFilePath();
    }
    return {};
#endif
}

QString AppInstances::serverPath() const
{
    return QDir(m_directory).filePath(m_key);
}

bool AppInstances::check(const QStringList& arguments)
{
    if (m_directory.isEmpty()) {
        qWarning("single-instance guard off: no folder private to this user for its lock");
        return true;
    }
    m_lock = std::make_unique<QLockFile>(QDir(m_directory).filePath(m_key + QStringLiteral(".lock")));
    // Only a lock whose process is gone is stale; a live first copy holds it however long it runs.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        answerConnections();
        return true;
    }
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    if (error != QLockFile::LockFailedError) {
        qWarning("single-instance guard off: cannot write its lock in %s", qPrintable(m_directory));
        return true;
    }
    emit rejected();
    sendToFirstCopy(arguments);
    return false;
}

void AppInstances::answerConnections()
{
    m_server = new QLocalServer(this);
    // We hold the lock, so a socket file left under our name belongs to a copy that died.
    QLocalServer::removeServer(serverPath());
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverPath()))
        qWarning("single-instance socket %s: %s", qPrintable(serverPath()),
                 qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            auto refused = std::make_shared<bool>(false);
            // Reads no more than one byte past the limit, so that a long message is found
            // without holding it.
            const auto take = [socket, received, refused] {
                if (*refused)
                    return;
                *received += socket->read(MaxMessageBytes + 1 - received->size());
                if (received->size() > MaxMessageBytes) {
                    *refused = true;
                    received->clear();
                    socket->abort();
                }
            };
            connect(socket, &QLocalSocket::readyRead, socket, take);
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, received, refused, take] {
                take();
                socket->deleteLater();
                if (*refused)
                    return;
                const qsizetype lineEnd = received->indexOf('\n');
                if (lineEnd < 0 || received->first(lineEnd) != ActivateLine)
                    return;
                emit activationRequested();
                QStringList receivedArguments;
                // Only what a zero byte ends is an argument: a message cut short loses its tail.
                qsizetype start = lineEnd + 1;
                for (qsizetype end = received->indexOf('\0', start); end >= 0;
                     end = received->indexOf('\0', start)) {
                    receivedArguments << decodeFileName(received->sliced(start, end - start));
                    start = end + 1;
                }
                emit commandLineReceived(receivedArguments);
            });
        }
    });
}

void AppInstances::sendToFirstCopy(const QStringList& arguments) const
{
    QLocalSocket socket;
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(ConnectWaitMilliseconds))
            break;
        QThread::msleep(ConnectWaitMilliseconds);
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return; // the first copy went away meanwhile; nothing is left to bring forward
    QByteArray message = ActivateLine + '\n';
    for (const QString& argument : arguments)
        message += encodeFileName(argument) + '\0';
    socket.write(message);
    socket.waitForBytesWritten(WriteWaitMilliseconds);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(WriteWaitMilliseconds);
}
