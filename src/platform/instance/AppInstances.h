// Lets one copy of the program run per executable. Copies started from the same executable
// (its path compared without regard to case, links resolved) see each other; the first one
// holds a lock file and listens on a local socket, a later one is turned away and hands its
// command line to the first. A copy that crashed or was killed leaves a lock that the next
// start recognises as stale.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

class AppInstances : public QObject
{
    Q_OBJECT
public:
    // Registers under the running executable's path.
    explicit AppInstances(QObject* parent = nullptr);
    // Registers under the given executable path instead.
    AppInstances(const QString& executablePath, QObject* parent);
    ~AppInstances() override;

    // The name that copies of the same executable share: from its canonical path, lower-cased.
    static QString keyFor(const QString& executablePath);
    QString key() const { return m_key; }

    // Registers this copy. Returns true for the first copy, which from then on answers later
    // ones. For a later copy: emits rejected() and waits for its handlers, then asks the first
    // copy to come forward and sends it `arguments`, one per line, and returns false; the
    // caller then ends the program.
    bool check(const QStringList& arguments);

signals:
    void rejected();
    // In the first copy: a rejected copy asks it to come to the front.
    void activationRequested();
    // In the first copy: the command line of a rejected copy.
    void commandLineReceived(const QStringList& arguments);

private:
    void answerConnections();
    void sendToFirstCopy(const QStringList& arguments) const;

    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
