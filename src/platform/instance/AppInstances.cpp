// One running copy per executable; see AppInstances.h.
#include "AppInstances.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {
// A rejected copy's message: this line, then its arguments, one per line.
const QByteArray ActivateLine = QByteArrayLiteral("activate");
// The first copy may still be setting up its socket when a copy started at the same moment
// gets here; it tries a few times before giving up on the hand-over.
constexpr int ConnectAttempts = 20;
constexpr int ConnectWaitMilliseconds = 250;
constexpr int WriteWaitMilliseconds = 2000;
} // namespace

AppInstances::AppInstances(QObject* parent)
    : AppInstances(QCoreApplication::applicationFilePath(), parent)
{
}

AppInstances::AppInstances(const QString& executablePath, QObject* parent)
    : QObject(parent)
    , m_key(keyFor(executablePath))
{
}

AppInstances::~AppInstances() = default;

QString AppInstances::keyFor(const QString& executablePath)
{
    const QFileInfo info(executablePath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
    // Socket and lock names must be short and free of separators, so the path goes in hashed.
    const QByteArray digest = QCryptographicHash::hash(path.toLower().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("vistrel-%1").arg(QString::fromLatin1(digest.toHex().left(24)));
}

bool AppInstances::check(const QStringList& arguments)
{
    m_lock = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(m_key + QStringLiteral(".lock")));
    // Only a lock whose process is gone is stale; a live first copy holds it however long it runs.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        answerConnections();
        return true;
    }
    m_lock.reset();
    emit rejected();
    sendToFirstCopy(arguments);
    return false;
}

void AppInstances::answerConnections()
{
    m_server = new QLocalServer(this);
    // We hold the lock, so a socket file left under our name belongs to a copy that died.
    QLocalServer::removeServer(m_key);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_key))
        qWarning("single-instance socket %s: %s", qPrintable(m_key), qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket,
                    [socket, received] { *received += socket->readAll(); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
                *received += socket->readAll();
                socket->deleteLater();
                QList<QByteArray> lines = received->split('\n');
                if (lines.isEmpty() || lines.takeFirst() != ActivateLine)
                    return;
                emit activationRequested();
                if (!lines.isEmpty() && lines.last().isEmpty())
                    lines.removeLast();
                QStringList receivedArguments;
                for (const QByteArray& line : lines)
                    receivedArguments << QString::fromUtf8(line);
                emit commandLineReceived(receivedArguments);
            });
        }
    });
}

void AppInstances::sendToFirstCopy(const QStringList& arguments) const
{
    QLocalSocket socket;
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        socket.connectToServer(m_key);
        if (socket.waitForConnected(ConnectWaitMilliseconds))
            break;
        QThread::msleep(ConnectWaitMilliseconds);
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return; // the first copy went away meanwhile; nothing is left to bring forward
    QByteArray message = ActivateLine + '\n';
    for (const QString& argument : arguments)
        message += argument.toUtf8() + '\n';
    socket.write(message);
    socket.waitForBytesWritten(WriteWaitMilliseconds);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(WriteWaitMilliseconds);
}
