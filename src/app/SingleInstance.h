#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running window per user. The first start takes a lock in a private
// folder of the user's and listens on a local socket beside it; a later start
// finds the lock taken, asks the running one through the socket to come to the
// front, and exits. The lock is the kernel's (flock), so it ends with the
// process that held it, however that ended; the socket a killed run leaves
// behind is replaced by the next one that takes the lock.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // holds the lock and listens: this start opens the window
        Secondary, // another start holds the lock
        Alone,     // the folder could not be used; runs without the check
    };

    // `folder`: where the lock and the socket live (defaultFolder() when empty).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/cobaltrow, else cobaltrow-<uid> in the temporary folder.
    static QString defaultFolder();
    QString folder() const { return m_folder; }
    QString socketPath() const;

    // Takes the lock and starts listening, or finds that another start holds
    // it. The folder is made with mode 0700 and refused when it is a link or
    // belongs to another user; then, and when listening fails, the answer is
    // Alone and problem() says why.
    Role claim();
    QString problem() const { return m_problem; }

    // For a Secondary: asks the running start to come to the front, passing
    // on `activationToken` (the one the desktop gave this start, if any), and
    // emits handedOver(true) once it answered, or handedOver(false) when it
    // did not within `timeoutMs`.
    void askRunningToActivate(const QString& activationToken, int timeoutMs = 5000);
    // The same from main(): runs the event loop until the answer and returns
    // the exit code, 0 when the running window came forward, else 1 (with the
    // reason on standard error).
    int handOver();

Q_SIGNALS:
    // Primary: another start asked for the window.
    void activationRequested(const QString& activationToken);
    void handedOver(bool answered);

private:
    void serve(QLocalSocket* socket);

    QString m_folder;
    QString m_problem;
    int m_lock = -1;
    QLocalServer* m_server = nullptr;
    bool m_asked = false;
};
