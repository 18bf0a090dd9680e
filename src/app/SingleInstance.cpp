/*
 * Lets one process per private folder hold a lock and listen on a local socket, and lets a later
 * process reach it. claim() goes from the folder check to the lock to the socket, and gives the
 * lock back when listening fails. The holder answers connections in serve(), which turns a valid
 * line into activationRequested. A process that finds the lock taken uses askRunningToActivate(),
 * whose single result arrives as handedOver, and handOver() wraps that for main(). Both sides work
 * through signals, so they need a running event loop.
 */
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In bytes, for the request and for the reply. The longest request with a token that cleanToken()
// accepts is 9 + 512 + 1 = 522 bytes, so it fits.
constexpr qint64 kMaxRequest = 1024;
constexpr int kServeTimeoutMs = 3000;

// Makes `path` a folder only this user can enter, or says why it is not one.
bool makePrivateFolder(const QString& path, QString* problem)
{
    const QByteArray native = QFile::encodeName(path);
    // A folder left by an earlier run is fine here, as the checks below apply to it too. mkdir()
    // makes one level, so the parent has to exist.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("cannot make %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    // lstat() does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(native.constData(), &st) != 0) {
        *problem = QStringLiteral("cannot read %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *problem = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *problem = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // An existing folder with mode 0755 gives 0755 & 077 = 055 and is tightened; one with 0700
    // gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        *problem = QStringLiteral("cannot make %1 private: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// An activation token is passed on as it came, if it looks like one.
QString cleanToken(const QByteArray& raw)
{
    if (raw.size() > 512)
        return {};
    // One byte outside '!' to '~' empties the token. The request still counts, just without a
    // token.
    for (const char c : raw)
        if (c <= ' ' || c > '~')
            return {};
    return QString::fromLatin1(raw);
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder))
{}

SingleInstance::~SingleInstance()
{
    // Closed before the lock is released: the other way round, a new start could take the lock and
    // have its fresh socket file removed from here.
    if (m_server)
        m_server->close(); // removes the socket file
    if (m_lock >= 0)
        ::close(m_lock);
}

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/cobaltrow");
    return QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/cobaltrow-%1").arg(::geteuid());
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance");
}

SingleInstance::Role SingleInstance::claim()
{
    // A flock belongs to the open file, so opening the lock file again would conflict with this
    // object's own lock and answer Secondary.
    if (m_lock >= 0)
        return Role::Primary;
    if (!makePrivateFolder(m_folder, &m_problem))
        return Role::Alone;
    // The lock file stays when the app ends. Were it removed, two starts could each lock a
    // different file under the same name. O_NOFOLLOW makes the open fail when a link lies in its
    // place.
    const QString lockPath = m_folder + QStringLiteral("/instance.lock");
    // Close-on-exec: a child process (Git, an editor) must not keep holding
    // the lock after the app has ended.
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_problem = QStringLiteral("cannot open %1: %2")
                        .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        return Role::Alone;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept because close() may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Role::Secondary;
        m_problem = QStringLiteral("cannot lock %1: %2")
                        .arg(lockPath, QString::fromLocal8Bit(std::strerror(error)));
        return Role::Alone;
    }
    m_lock = fd;

    // Holding the lock, any socket there is a finished run's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    // Must be set before listen(), which creates the socket with these permissions.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_problem =
            QStringLiteral("cannot listen on %1: %2").arg(socketPath(), m_server->errorString());
        // Without a socket this start could not answer, so it gives up the lock; otherwise later
        // starts would become Secondary and wait for it in vain.
        delete m_server;
        m_server = nullptr;
        ::close(m_lock);
        m_lock = -1;
        return Role::Alone;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return Role::Primary;
}

// One request a connection: "activate [TOKEN]\n", answered "ok\n". Anything
// else, too long or too slow, is dropped.
void SingleInstance::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Counted from the connection, not from the last byte. The socket is the timer's context, so a
    // connection deleted earlier takes its timer along.
    QTimer::singleShot(kServeTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // A request may arrive in pieces: wait for the newline, unless the limit is already passed
        // without one.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequest) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        const QByteArray line = socket->readLine(kMaxRequest).trimmed();
        if (line != "activate" && !line.startsWith("activate ")) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // mid(9) skips "activate ": "activate abc" gives "abc", and a bare "activate" gives an
        // empty token. The signal goes out before the reply, so directly connected slots have run
        // when the other side reads "ok".
        emit activationRequested(cleanToken(line.mid(9).trimmed()));
        socket->write("ok\n");
        socket->disconnectFromServer();
    });
}

void SingleInstance::askRunningToActivate(const QString& activationToken, int timeoutMs)
{
    // One question per object: a later call does nothing and emits nothing of its own.
    if (m_asked)
        return;
    m_asked = true;
    auto* socket = new QLocalSocket(this);
    // Shared by the copies of `finish` and the retries. Whichever of reply and timeout comes first
    // sets it, so handedOver is emitted once.
    auto done = std::make_shared<bool>(false);
    auto finish = [this, socket, done](bool answered) {
        if (std::exchange(*done, true))
            return;
        socket->abort();
        socket->deleteLater();
        emit handedOver(answered);
    };
    const QDeadlineTimer deadline(timeoutMs);
    connect(socket, &QLocalSocket::connected, socket, [socket, activationToken] {
        QByteArray request = "activate";
        if (!activationToken.isEmpty())
            request += ' ' + activationToken.toLatin1();
        socket->write(request + '\n');
    });
    connect(socket, &QLocalSocket::readyRead, socket, [socket, finish] {
        // A full line other than "ok" counts as a refusal at once, without waiting for the
        // timeout.
        if (socket->canReadLine())
            finish(socket->readLine(kMaxRequest).trimmed() == "ok");
    });
    // The running start may be between taking the lock and listening, or busy
    // for a moment: try again until the deadline.
    connect(socket, &QLocalSocket::errorOccurred, socket, [this, socket, done, deadline] {
        if (*done || socket->state() != QLocalSocket::UnconnectedState)
            return;
        if (deadline.hasExpired())
            return;
        // With the default of 5000 ms this makes about fifty tries at most. The flag is read again
        // when the timer fires, as the result may have come meanwhile.
        QTimer::singleShot(100, socket, [this, socket, done] {
            if (!*done)
                socket->connectToServer(socketPath());
        });
    });
    // Connection errors alone do not end the asking; this timer reports the failure.
    QTimer::singleShot(timeoutMs, socket, [finish] { finish(false); });
    socket->connectToServer(socketPath());
}

int SingleInstance::handOver()
{
    // The first variable is the Wayland one, the second its X11 counterpart.
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    connect(this, &SingleInstance::handedOver, this, [this](bool answered) {
        if (!answered)
            std::fprintf(stderr,
                         "cobaltrow: another Cobaltrow is running (%s) but did not answer; "
                         "start with --new-instance to open a window anyway\n",
                         qPrintable(QDir::toNativeSeparators(m_folder)));
        QCoreApplication::exit(answered ? 0 : 1);
    });
    askRunningToActivate(token);
    return QCoreApplication::exec();
}
