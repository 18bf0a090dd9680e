#include "review/GitStatus.h"

#include "review/GitRunner.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <unistd.h>

namespace {

QString lineOf(const QStringList& lines, qsizetype i)
{
    return i < lines.size() ? lines[i] : QString();
}

// Whether a repository (a .git folder or file) is at or above `folder`.
bool repositoryAbove(const QString& folder)
{
    QString dir = QDir::cleanPath(folder);
    for (;;) {
        if (QFileInfo::exists(dir + QStringLiteral("/.git")))
            return true;
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            return false;
        dir = parent;
    }
}

} // namespace

namespace GitStatus {

QList<GitFile> parse(const QByteArray& out)
{
    QList<GitFile> files;
    const QByteArrayView all(out);
    // Walk the NUL-separated fields without building a list of them first.
    qsizetype pos = 0;
    bool skipNext = false;
    while (pos <= all.size()) {
        qsizetype end = all.indexOf('\0', pos);
        if (end < 0)
            end = all.size();
        const QByteArrayView field = all.sliced(pos, end - pos);
        pos = end + 1;
        if (skipNext) {
            // The source path of a rename or copy.
            skipNext = false;
            continue;
        }
        // Git's format is positional: two status characters, a space, the
        // path. The status characters are ASCII; the path needs one byte.
        if (field.size() < 4)
            continue;
        const QByteArrayView name = field.sliced(3);
        QStringDecoder strict(QStringDecoder::Utf8);
        QString path = strict.decode(name);
        const bool textName = !strict.hasError();
        if (!textName)
            path = QString::fromUtf8(name);
        GitFile f{std::move(path), QString(QLatin1Char(field[0])), QString(QLatin1Char(field[1])),
                  textName};
        skipNext = f.x == QLatin1String("R") || f.x == QLatin1String("C");
        files.append(std::move(f));
    }
    return files;
}

QList<GitFile> parse(const QString& out)
{
    return parse(out.toUtf8());
}

bool hasCommitHooks(const QString& hooks)
{
    // The hooks `git commit` itself may call.
    static const QStringList names{
        QStringLiteral("pre-commit"),        QStringLiteral("prepare-commit-msg"),
        QStringLiteral("commit-msg"),        QStringLiteral("post-commit"),
        QStringLiteral("post-index-change"), QStringLiteral("reference-transaction"),
        QStringLiteral("pre-auto-gc"),
    };
    for (const QString& name : names) {
        const QString path = hooks + u'/' + name;
        if (QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0)
            return true;
    }
    return false;
}

StatusResult load(const QString& folder)
{
    StatusResult r;
    if (!QFileInfo(folder).isDir()) {
        r.missing = true;
        return r;
    }
    const GitRunner git(folder);
    // One probe: inside a work tree, its top, the common Git folder and HEAD
    // (exit status 1 when the repository has no commit yet).
    const ShellResult probe =
        git.run({QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree"),
                 QStringLiteral("--path-format=absolute"), QStringLiteral("--show-toplevel"),
                 QStringLiteral("--git-common-dir"), QStringLiteral("--verify"),
                 QStringLiteral("--quiet"), QStringLiteral("HEAD")});
    const QStringList lines = probe.out.split(u'\n');
    // Inside a .git folder or a bare repository Git answers "false"; there is
    // no work tree to review there.
    if ((probe.code != 0 && probe.code != 1) || lineOf(lines, 0) != QLatin1String("true") ||
        lineOf(lines, 1).isEmpty()) {
        // Git ran and said no (not a start failure), about a repository that is there.
        if (probe.code > 0 && lineOf(lines, 0).isEmpty() && repositoryAbove(folder))
            r.refusal = probe.err.trimmed();
        return r;
    }
    r.isRepo = true;
    r.top = lineOf(lines, 1);
    r.hasHead = probe.code == 0 && !lineOf(lines, 3).isEmpty();

    // Hooks run at the top of the work tree, so a relative hooks path starts there.
    const std::optional<QString> configured = git.hooksPath();
    const QString commonDir = lineOf(lines, 2);
    QString hooks;
    if (configured)
        hooks = QDir(r.top).absoluteFilePath(*configured);
    else if (!commonDir.isEmpty())
        hooks = commonDir + QStringLiteral("/hooks");
    r.commitHooks = !hooks.isEmpty() && hasCommitHooks(hooks);

    GitRun raw;
    raw.process.keepOutBytes = true;
    const ShellResult status = git.run({QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                        QStringLiteral("-z"), QStringLiteral("-uall")},
                                       raw);
    r.files = parse(status.outBytes);
    return r;
}

} // namespace GitStatus
