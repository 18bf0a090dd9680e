/*
 * Follows symbolic links by hand and compares the outcome with plain path text. target() walks the
 * whole path with resolved(), discounts the root's own links with canonical(), and reports only a
 * difference; shown() shortens such a result for display. isOutside() compares canonical paths on
 * both sides. No state is kept, so each call reads the file system afresh.
 */
#include "context/ContextLink.h"

#include "context/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The added slash keeps "/a/bc" from counting as inside "/a/b". The folder itself counts as
// inside, so callers that want only its contents also test for inequality.
bool isWithin(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

namespace ContextLink {

QString resolved(const QString& path)
{
    // Component by component, as the system follows a path: a link's text
    // continues from the folder the link really lies in, so "../x" climbs out
    // of a linked folder to the real parent.
    QStringList todo = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done = QStringLiteral("/");
    int links = 0;
    auto join = [](const QString& folder, const QString& name) {
        return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
    };
    while (!todo.isEmpty()) {
        const QString part = todo.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            done = TextFile::folderOf(done);
            if (done.isEmpty())
                done = QStringLiteral("/");
            continue;
        }
        const QString next = join(done, part);
        const QByteArray raw = QFile::encodeName(next);
        struct stat st;
        // A name that does not exist is kept like an ordinary one, which lets a path to a file not
        // yet created resolve.
        if (::lstat(raw.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        // A loop would refill the list without end, so the 41st link gives up with an empty
        // result.
        if (++links > 40)
            return {};
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(raw.constData(), buf, sizeof buf);
        // readlink() cuts a long text without an error, so a completely full buffer counts as a
        // failure.
        if (n <= 0 || n == ssize_t(sizeof buf))
            return {};
        const QString text = QFile::decodeName(QByteArray(buf, n));
        if (text.startsWith(QLatin1Char('/')))
            done = QStringLiteral("/");
        // The link's text goes before what is left. With "/a/l" linking to "../x" and "f" still to
        // come, the list becomes "..", "x", "f" and the walk ends at "/x/f".
        todo = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + todo;
    }
    return done;
}

QString rootFor(const QString& path, const QString& project, const QString& home)
{
    if (isWithin(path, project) && path != project)
        return project;
    if (isWithin(path, home) && path != home)
        return home;
    return QStringLiteral("/");
}

QString target(const QString& path, const QString& root)
{
    const QString clean = QDir::cleanPath(path);
    const QString out = resolved(clean);
    if (out.isEmpty())
        return {};
    // The root folder's own links (a project folder that is itself a link)
    // lead every file the same way; only links below it count.
    const QString base = isWithin(clean, root) && root != QLatin1String("/")
                             ? QDir::cleanPath(canonical(root) + clean.mid(root.size()))
                             : clean;
    // With root "/p" linking to "/q", "/p/a.md" gives "/q/a.md" on both sides, so the result is
    // empty.
    return out == base ? QString() : out;
}

QString shown(const QString& path, const QString& target, const QString& home)
{
    const QString folder = TextFile::folderOf(path);
    if (isWithin(target, folder) && target != folder)
        return folder == QLatin1String("/") ? target.mid(1) : target.mid(folder.size() + 1);
    if (isWithin(target, home) && home != QLatin1String("/"))
        return QLatin1Char('~') + target.mid(home.size());
    return target;
}

QString canonical(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    for (;;) {
        // Empty for a path that does not exist, so names move from the end into `rest` until a
        // folder is found.
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty())
            return rest.isEmpty() ? resolved : QDir::cleanPath(resolved + QLatin1Char('/') + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(path);
        const QString name = existing.mid(slash + 1);
        rest = rest.isEmpty() ? name : name + QLatin1Char('/') + rest;
        existing = existing.left(slash);
    }
}

bool isOutside(const QString& target, const QString& projectPath, const QString& home)
{
    const QString resolved = canonical(target);
    if (isWithin(resolved, canonical(projectPath)))
        return false;
    for (const char* agent : {"/.claude", "/.codex", "/.gemini", "/.cursor"}) {
        if (isWithin(resolved, canonical(home + QLatin1String(agent))))
            return false;
    }
    return true;
}

} // namespace ContextLink
