#include "review/GitActions.h"

#include "process/RunProcess.h"
#include "review/GitStatus.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString dashC = QStringLiteral("-C");
const QString dashDash = QStringLiteral("--");

// Writes `bytes` to a new file at `path` that only its owner may read or
// write. O_EXCL refuses a file or link someone put there first. Failures are
// left for Git to report when it cannot read the message.
void writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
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

QStringList diffArgs(const QString& top, const GitFile& file, bool hasHead)
{
    if (file.isUntracked())
        return {dashC,
                top,
                QStringLiteral("diff"),
                QStringLiteral("--no-index"),
                dashDash,
                QStringLiteral("/dev/null"),
                file.path};
    if (hasHead)
        return {dashC, top, QStringLiteral("diff"), QStringLiteral("HEAD"), dashDash, file.path};
    return {dashC, top, QStringLiteral("diff"), QStringLiteral("--cached"), dashDash, file.path};
}

DiffResult interpretDiff(const QString& diffText)
{
    if (diffText.contains(QLatin1String("Binary files")) ||
        diffText.contains(QLatin1String("GIT binary patch")))
        return {QStringLiteral("Binary file"), {}};
    return {std::nullopt, DiffParser::parse(diffText)};
}

DiffResult loadDiff(const QString& top, const GitFile& file, bool hasHead)
{
    return interpretDiff(runProcess(GitStatus::gitProgram(), diffArgs(top, file, hasHead)).out);
}

QStringList approveArgs(const QString& top, const GitFile& file)
{
    return {dashC, top, QStringLiteral("add"), dashDash, file.path};
}

QStringList rejectArgs(const QString& top, const GitFile& file, bool hasHead)
{
    if (file.isUntracked())
        return {dashC, top, QStringLiteral("clean"), QStringLiteral("-f"), dashDash, file.path};
    if (file.x == QLatin1String("A") || !hasHead)
        return {dashC, top, QStringLiteral("rm"), QStringLiteral("-f"), dashDash, file.path};
    return {dashC, top, QStringLiteral("checkout"), QStringLiteral("HEAD"), dashDash, file.path};
}

std::optional<QString> runAction(const QStringList& args)
{
    const ShellResult r = runProcess(GitStatus::gitProgram(), args);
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
    return QDir(QDir::tempPath()).filePath(QStringLiteral("cobaltrow-msg-%1.txt").arg(uuid));
}

std::optional<QString> commit(const QString& top, const QString& message)
{
    const QString path = newMessageFilePath();
    writePrivateFile(path, (commitMessage(message) + u'\n').toUtf8());
    const ShellResult r = runProcess(GitStatus::gitProgram(), {dashC, top, QStringLiteral("commit"),
                                                               QStringLiteral("-F"), path});
    QFile::remove(path);
    if (r.code == 0)
        return std::nullopt;
    return failureText(r, true);
}

} // namespace GitActions
