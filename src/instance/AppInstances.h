// Lets one copy of the program run per executable, user and login session. Copies started from
// the same executable (its path compared without regard to case, links resolved) by the same
// user in the same session see each other; the first one holds a lock file and listens on a
// local socket, a later one is turned away and hands its command line to the first. A copy
// that crashed or was killed leaves a lock that the next start recognises as stale.
// Lock and socket sit in a folder only their user can write to, so no other user can take
// their name first: one user's copies never block or answer for another's.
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
    // Where copies meet. Copies with the same place and key see each other.
    struct Place
    {
        // Used as it is when it already exists and is private to the user (XDG_RUNTIME_DIR).
        QString runtimeDirectory;
        // Otherwise vistrel-<uid>, vistrel-<uid>-2, ... are tried in here, made where missing.
        QString tempDirectory;
        // The login session (XDG_SESSION_ID); empty where none is known.
        QString sessionId;

        // The running program's place, from its environment.
        static Place fromEnvironment();
    };

    // Registers under the running executable's path.
    explicit AppInstances(QObject* parent = nullptr);
    // Registers under the given executable path instead.
    AppInstances(const QString& executablePath, QObject* parent);
    // Registers under the given executable path and place.
    AppInstances(const QString& executablePath, const Place& place, QObject* parent);
    ~AppInstances() override;

    // The name that copies of the same executable in the same session share: from the
    // executable's canonical path, lower-cased, and the session.
    static QString keyFor(const QString& executablePath, const QString& sessionId = QString());
    QString key() const { return m_key; }

    // The first folder of the place that only this user can write to, made where the place
    // allows it; empty when there is none.
    static QString privateDirectory(const Place& place);
    // The folder of this copy's lock and socket; empty when there was no safe one and the
    // guard is off.
    QString directory() const { return m_directory; }

    // Registers this copy. Returns true for the first copy, which from then on answers later
    // ones. For a later copy: emits rejected() and waits for its handlers, then asks the first
    // copy to come forward and sends it `arguments`, file names that arrive byte for byte as
    // encodeFileName() gives them, and returns false; the
    // caller then ends the program. Without a safe folder for the lock (or if the lock cannot
    // be written) it warns and returns true: an unguarded copy beats one that cannot start.
    bool check(const QStringList& arguments);

signals:
    void rejected();
    // In the first copy: a rejected copy asks it to come to the front.
    void activationRequested();
    // In the first copy: the command line of a rejected copy.
    void commandLineReceived(const QStringList& arguments);

private:
    QString serverPath() const;
    void answerConnections();
    void sendToFirstCopy(const QStringList& arguments) const;

    QString m_key;
    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
