#include "process/RunProcess.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// How a call works: the child is started with posix_spawn (no shell, no search
// along PATH), in a process group of its own, with every descriptor above 2
// closed. One poll() loop on the calling thread drains standard output and
// standard error and feeds standard input, so no extra thread is needed and a
// child that fills any pipe cannot stall. The loop is bounded by the time
// limit: a child still running then is killed with its group. The loop also
// watches the child itself (a process descriptor where the kernel has them):
// once it has ended, the pipes are read for at most a second more, so
// something it left behind holding them open is simply no longer read.

namespace {

std::atomic<int> g_timeoutMs{60'000};

// How long the pipes are still read once the child has ended.
constexpr int drainAfterExitMs = 1000;

using Clock = std::chrono::steady_clock;

// A descriptor closed when it leaves scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

bool makePipe(Fd& readEnd, Fd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

ShellResult startFailure(const QString& text)
{
    ShellResult r;
    r.err = text;
    return r;
}

int remainingMs(Clock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

// Reads what is available now; returns false at end of file or on a hard error.
bool drain(int fd, QByteArray& into)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            if (static_cast<size_t>(n) < sizeof buf)
                return true;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Writes to the input pipe without letting SIGPIPE reach the program: the
// signal is blocked on this thread around the write, and one raised by that
// write is taken off the thread's pending set again. Returns false once the
// child no longer reads (EPIPE or another error), which is not a failure.
bool writeSome(int fd, const QByteArray& data, qsizetype& offset)
{
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE);

    bool ok = true;
    while (offset < data.size()) {
        ssize_t n =
            ::write(fd, data.constData() + offset, static_cast<size_t>(data.size() - offset));
        if (n > 0) {
            offset += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ok = false;
        break;
    }

    if (!ok && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    return ok;
}

int statusCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return -1;
}

pid_t waitChild(pid_t pid, int& status, int options)
{
    for (;;) {
        pid_t r = ::waitpid(pid, &status, options);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

} // namespace

int runProcessTimeoutMs()
{
    return g_timeoutMs.load();
}
void setRunProcessTimeoutMs(int ms)
{
    g_timeoutMs.store(ms);
}

ShellResult runProcess(const QString& program, const QStringList& args,
                       const std::optional<QString>& cwd, const std::optional<QString>& stdinText,
                       const RunOptions& options)
{
    const int limitMs = options.timeoutMs > 0 ? options.timeoutMs : runProcessTimeoutMs();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);

    const QByteArray programPath = QFile::encodeName(program);
    std::vector<QByteArray> argBytes;
    argBytes.reserve(static_cast<size_t>(args.size()) + 1);
    argBytes.push_back(programPath);
    for (const QString& a : args)
        argBytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The working folder is opened here, so a folder that cannot be entered is
    // reported as such; the child then only has to fchdir to it.
    Fd cwdFd;
    if (cwd) {
        cwdFd.reset(::open(QFile::encodeName(*cwd).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (cwdFd.fd < 0)
            return startFailure(
                QStringLiteral("Cannot use %1 as working folder: %2").arg(*cwd, errorText(errno)));
    }

    Fd outRead, outWrite, errRead, errWrite, inRead, inWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
        return startFailure(errorText(errno));
    if (stdinText) {
        if (!makePipe(inRead, inWrite))
            return startFailure(errorText(errno));
    } else {
        inRead.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (inRead.fd < 0)
            return startFailure(QStringLiteral("/dev/null: ") + errorText(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
    if (cwdFd.fd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, cwdFd.fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child gets an empty signal mask and default handling of SIGPIPE,
    // whatever this thread or the program has set, and a process group of its
    // own so that a timed-out child can be killed together with its children.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);

    QList<QByteArray> envBytes;
    std::vector<char*> envp;
    if (options.environment) {
        envBytes = *options.environment;
        for (QByteArray& e : envBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int spawnErr = ::posix_spawn(&pid, programPath.constData(), &actions, &attr, argv.data(),
                                       options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawnErr != 0)
        return startFailure(QStringLiteral("%1: %2").arg(errorText(spawnErr), program));

    // Only the child keeps its ends; ours see end of file once it (and anything
    // it passed them to) has closed them.
    outWrite.reset();
    errWrite.reset();
    inRead.reset();
    cwdFd.reset();

    setNonBlocking(outRead.fd);
    setNonBlocking(errRead.fd);
    QByteArray input;
    qsizetype inputOffset = 0;
    if (inWrite.fd >= 0) {
        input = stdinText->toUtf8();
        setNonBlocking(inWrite.fd);
        if (input.isEmpty())
            inWrite.reset();
    }

    // The child's end is seen through a process descriptor where the kernel
    // has them, else by looking at growing intervals.
    Fd pidfd;
#ifdef SYS_pidfd_open
    pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    long lookUs = 1000;

    QByteArray out, err;
    int status = 0;
    bool reaped = false;
    // Once the child has ended, what is left in the pipes is read until
    // this time; something it left running that holds them cannot hold us.
    Clock::time_point drainUntil;

    // Why the child was ended early, if it was. With a grace period the group
    // first gets SIGTERM and `deadline` becomes the end of the grace; past
    // that (or without a grace) the group is killed.
    enum class Ending { None, TimedOut, Cancelled };
    Ending ending = Ending::None;
    bool terminating = false;
    bool killed = false;
    const auto cancelRequested = [&] {
        return ending == Ending::None && options.cancel != nullptr && options.cancel->load();
    };
    const auto endChild = [&](Ending why) {
        if (ending == Ending::None)
            ending = why;
        if (!terminating && options.terminateGraceMs > 0) {
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
            terminating = true;
            deadline = Clock::now() + std::chrono::milliseconds(options.terminateGraceMs);
            return;
        }
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        killed = true;
    };
    const auto reap = [&](int waitOptions) {
        if (waitChild(pid, status, waitOptions) != pid)
            return false;
        reaped = true;
        pidfd.reset();
        inWrite.reset();
        drainUntil = Clock::now() + std::chrono::milliseconds(drainAfterExitMs);
        return true;
    };

    for (;;) {
        if (!reaped && killed)
            reap(0); // SIGKILL cannot be refused
        if (reaped && ((outRead.fd < 0 && errRead.fd < 0) || Clock::now() >= drainUntil))
            break;

        pollfd fds[4];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
        if (outRead.fd >= 0) {
            outIdx = n;
            fds[n++] = {outRead.fd, POLLIN, 0};
        }
        if (errRead.fd >= 0) {
            errIdx = n;
            fds[n++] = {errRead.fd, POLLIN, 0};
        }
        if (inWrite.fd >= 0) {
            inIdx = n;
            fds[n++] = {inWrite.fd, POLLOUT, 0};
        }
        if (!reaped && pidfd.fd >= 0) {
            pidIdx = n;
            fds[n++] = {pidfd.fd, POLLIN, 0};
        }

        int wait = remainingMs(reaped ? drainUntil : deadline);
        if (!reaped && options.cancel != nullptr && !terminating)
            wait = std::min(wait, 50); // looks at the cancel flag at least this often
        if (!reaped && pidfd.fd < 0)
            wait = std::min(wait, static_cast<int>((lookUs + 999) / 1000));
        const int r = wait > 0 ? ::poll(fds, static_cast<nfds_t>(n), wait) : 0;
        if (r < 0 && errno == EINTR)
            continue;

        if (outIdx >= 0 && r > 0 && fds[outIdx].revents != 0 && !drain(outRead.fd, out))
            outRead.reset();
        if (errIdx >= 0 && r > 0 && fds[errIdx].revents != 0 && !drain(errRead.fd, err))
            errRead.reset();
        if (inIdx >= 0 && r > 0 && fds[inIdx].revents != 0 && inWrite.fd >= 0) {
            if ((fds[inIdx].revents & (POLLERR | POLLHUP)) != 0 ||
                !writeSome(inWrite.fd, input, inputOffset) || inputOffset >= input.size())
                inWrite.reset();
        }
        if (reaped)
            continue;

        // The status comes from the child's end, not from its pipes closing.
        const bool mayHaveEnded = pidIdx >= 0 ? (r > 0 && fds[pidIdx].revents != 0) : true;
        if (pidfd.fd < 0)
            lookUs = std::min(lookUs * 2, 50'000L);
        if (mayHaveEnded && reap(WNOHANG))
            continue;
        if (cancelRequested())
            endChild(Ending::Cancelled);
        else if (!killed && Clock::now() >= deadline)
            endChild(Ending::TimedOut);
    }
    inWrite.reset();

    // The child was ended by us: what it left running goes with it.
    if (ending != Ending::None)
        ::kill(-pid, SIGKILL);

    ShellResult result;
    result.out = QString::fromUtf8(out);
    if (options.keepOutBytes)
        result.outBytes = out;
    result.err = QString::fromUtf8(err);
    if (ending != Ending::None) {
        result.code = -1;
        const QString note = ending == Ending::Cancelled
                                 ? QStringLiteral("%1 was cancelled").arg(program)
                                 : QStringLiteral("%1 timed out after %2 ms and was killed")
                                       .arg(program)
                                       .arg(limitMs);
        result.err = result.err.isEmpty() ? note : result.err + QLatin1Char('\n') + note;
    } else {
        result.code = statusCode(status);
    }
    return result;
}
