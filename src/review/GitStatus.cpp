#include "review/GitStatus.h"

#include "process/RunProcess.h"

#include <QFileInfo>

namespace GitStatus {

QList<GitFile> parse(const QString& out)
{
    QList<GitFile> files;
    const QStringView all(out);
    // Walk the NUL-separated fields without building a list of them first.
    qsizetype pos = 0;
    bool skipNext = false;
    while (pos <= all.size()) {
        qsizetype end = all.indexOf(u'\0', pos);
        if (end < 0)
            end = all.size();
        const QStringView field = all.mid(pos, end - pos);
        pos = end + 1;
        if (skipNext) {
            // The source path of a rename or copy.
            skipNext = false;
            continue;
        }
        // Git's format is positional: two status characters, a space, the path.
        if (field.size() < 4)
            continue;
        GitFile f{field.mid(3).toString(), field.mid(0, 1).toString(), field.mid(1, 1).toString()};
        skipNext = f.x == QLatin1String("R") || f.x == QLatin1String("C");
        files.append(std::move(f));
    }
    return files;
}

StatusResult load(const QString& folder)
{
    StatusResult r;
    if (!QFileInfo(folder).isDir()) {
        r.missing = true;
        return r;
    }
    const ShellResult probe =
        runProcess(gitProgram(), {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"),
                                  QStringLiteral("--is-inside-work-tree")});
    // Inside a .git folder or a bare repository Git answers "false" with status
    // 0; there is no work tree to review there.
    if (probe.code != 0 || probe.out.trimmed() != QLatin1String("true"))
        return r;
    r.isRepo = true;

    const ShellResult head =
        runProcess(gitProgram(), {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"),
                                  QStringLiteral("--verify"), QStringLiteral("HEAD")});
    r.hasHead = head.code == 0;

    const ShellResult top =
        runProcess(gitProgram(), {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"),
                                  QStringLiteral("--show-toplevel")});
    QString topPath = top.out;
    if (topPath.endsWith(u'\n'))
        topPath.chop(1);
    r.top = (top.code == 0 && !topPath.isEmpty()) ? topPath : folder;

    const ShellResult status =
        runProcess(gitProgram(), {QStringLiteral("-C"), folder, QStringLiteral("status"),
                                  QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                                  QStringLiteral("-uall")});
    r.files = parse(status.out);
    return r;
}

} // namespace GitStatus
