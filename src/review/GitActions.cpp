#include "review/GitActions.h"

#include "review/GitRunner.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> g_commitTimeoutMs{30 * 60 * 1000};
const QString dashDash = QStringLiteral("--");

// Writes `bytes` to a new file at `path` that only its owner may read or
// write. O_EXCL refuses a file or link someone put there first. Returns why
// the file is not complete (it is removed then), or none.
std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    std::optional<QString> failure;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (n == 0) {
            failure = QStringLiteral("only %1 of %2 bytes written").arg(done).arg(bytes.size());
            break;
        }
        done += n;
    }
    if (::close(fd) != 0 && !failure)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (failure)
        ::unlink(native.constData());
    return failure;
}

// Git's own words for a failure; a failure that printed nothing still needs
// a text, or it would look like success on screen.
QString failureText(const ShellResult& r, bool outFallback)
{
    if (!r.err.isEmpty())
        return r.err;
    if (outFallback && !r.out.isEmpty())
        return r.out;
    return QStringLiteral("git exited with status %1").arg(r.code);
}

} // namespace

namespace GitActions {

QStringList diffArgs(const GitFile& file, bool hasHead)
{
    // --numstat first: Git's own verdict on whether the change is binary.
    QStringList args{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-p")};
    if (file.isUntracked())
        args << QStringLiteral("--no-index") << dashDash << QStringLiteral("/dev/null");
    else if (hasHead)
        args << QStringLiteral("HEAD") << dashDash;
    else
        args << QStringLiteral("--cached") << dashDash;
    return args << file.path;
}

DiffResult interpretDiff(const QString& diffText)
{
    // The numstat lines end at the first empty line; "-" for both counts
    // is a binary change.
    for (QStringView line : QStringView(diffText).split(u'\n')) {
        if (line.isEmpty())
            break;
        if (line.startsWith(u"-\t-\t"))
            return {QStringLiteral("Binary file"), {}};
    }
    return {std::nullopt, DiffParser::parse(diffText)};
}

DiffResult loadDiff(const GitRunner& git, const GitFile& file, bool hasHead)
{
    return interpretDiff(git.run(diffArgs(file, hasHead)).out);
}

DiffResult loadDiff(const QString& top, const GitFile& file, bool hasHead)
{
    return loadDiff(GitRunner(top), file, hasHead);
}

QStringList approveArgs(const GitFile& file)
{
    return {QStringLiteral("add"), dashDash, file.path};
}

QStringList rejectArgs(const GitFile& file, bool hasHead)
{
    if (file.isUntracked())
        return {QStringLiteral("clean"), QStringLiteral("-f"), dashDash, file.path};
    if (file.x == QLatin1String("A") || !hasHead)
        return {QStringLiteral("rm"), QStringLiteral("-f"), dashDash, file.path};
    return {QStringLiteral("checkout"), QStringLiteral("HEAD"), dashDash, file.path};
}

std::optional<QString> runAction(const GitRunner& git, const QStringList& args)
{
    const ShellResult r = git.run(args);
    if (r.code != 0)
        return failureText(r, false);
    return std::nullopt;
}

QList<GitFile> staged(const QList<GitFile>& files)
{
    QList<GitFile> out;
    for (const GitFile& f : files) {
        if (f.hasStagedChange())
            out.append(f);
    }
    return out;
}

QString commitTitle(const QList<GitFile>& files)
{
    const qsizetype n = staged(files).size();
    return QStringLiteral("Commit %1 staged file%2")
        .arg(QString::number(n), n == 1 ? QString() : QStringLiteral("s"));
}

QString commitMessage(const QString& message)
{
    QString m = message.trimmed();
    const QString t = QString::fromUtf16(trailer);
    if (!m.endsWith(t))
        m += QStringLiteral("\n\n") + t;
    return m;
}

QString newMessageFilePath()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // QDir::tempPath() is empty for a temporary folder that does not exist;
    // the file must still be named absolutely, or it would land in the
    // working folder of the program and Git would look for it elsewhere.
    QString dir = QDir::tempPath();
    if (!QDir::isAbsolutePath(dir)) {
        dir = qEnvironmentVariable("TMPDIR");
        if (!QDir::isAbsolutePath(dir))
            dir = QStringLiteral("/tmp");
    }
    return QDir::cleanPath(dir) + QStringLiteral("/cobaltrow-msg-%1.txt").arg(uuid);
}

int commitTimeoutMs()
{
    return g_commitTimeoutMs.load();
}
void setCommitTimeoutMs(int ms)
{
    g_commitTimeoutMs.store(ms);
}

CommitOutcome commit(const QString& top, const QString& message, const std::atomic<bool>* cancel)
{
    CommitOutcome outcome;
    const GitRunner git(top);
    const auto revision = [&git](const QString& name) {
        const ShellResult r = git.run({QStringLiteral("rev-parse"), QStringLiteral("--verify"),
                                       QStringLiteral("--quiet"), name});
        return r.code == 0 ? r.out.trimmed() : QString();
    };
    // Where this commit's index lock would be, and whether someone holds it already.
    const ShellResult lockPath =
        git.run({QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"),
                 QStringLiteral("--git-path"), QStringLiteral("index.lock")});
    QString lock = lockPath.code == 0 ? lockPath.out.trimmed() : QString();
    if (!lock.isEmpty() && QFileInfo::exists(lock))
        lock.clear(); // not ours to remove, whatever happens
    const QString before = revision(QStringLiteral("HEAD"));

    const QString path = newMessageFilePath();
    if (const auto failure = writePrivateFile(path, (commitMessage(message) + u'\n').toUtf8())) {
        outcome.error =
            QStringLiteral("Could not write the commit message to %1: %2").arg(path, *failure);
        return outcome;
    }
    GitRun how;
    how.repositoryHooks = true;
    how.process.timeoutMs = commitTimeoutMs();
    how.process.cancel = cancel;
    // Git removes its index lock when it is asked to stop; a kill would leave it.
    how.process.terminateGraceMs = 5000;
    const ShellResult r = git.run({QStringLiteral("commit"), QStringLiteral("-F"), path}, how);
    QFile::remove(path);
    const auto committed = [&] {
        outcome.error.reset();
        const ShellResult head = git.run(
            {QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
        outcome.hash = head.code == 0 ? head.out.trimmed() : QString();
        return outcome;
    };
    if (r.code == 0)
        return committed();
    // Ended by us (cancel or the bound): Git may have made the commit before
    // it went, with a hook still running after it. A new HEAD on top of the
    // old one is that commit.
    if (r.code == -1) {
        const QString after = revision(QStringLiteral("HEAD"));
        const bool moved =
            !after.isEmpty() && after != before && revision(QStringLiteral("HEAD^1")) == before;
        if (!lock.isEmpty())
            QFile::remove(lock);
        if (moved)
            return committed();
    }
    outcome.cancelled = cancel != nullptr && cancel->load();
    outcome.error = outcome.cancelled ? QStringLiteral("Commit cancelled") : failureText(r, true);
    return outcome;
}

} // namespace GitActions
