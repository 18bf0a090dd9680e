/*
 * Follows a context file's symbolic link and judges where it leads. The target found first is then
 * handed to shown or isOutside. shown compares paths as text, while isOutside first resolves the
 * links on both sides through canonical.
 */
#include "context/ContextLink.h"

#include "context/TextFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The added slash keeps /p/app2 from counting as inside /p/app.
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

QString target(const QString& path)
{
    if (!QFileInfo(path).isSymLink())
        return {};
    QString out;
    if (TextFile::finalTarget(path, out) != 0)
        return {};
    return QDir::cleanPath(out);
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
        // canonicalFilePath() is empty for a path that does not exist, so the last name moves to
        // rest and the parent is tried: with only /p existing, /p/new/a.md yields /p plus
        // new/a.md.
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
    // These folders are resolved too, as one of them may itself be a link.
    for (const char* agent : {"/.claude", "/.codex", "/.gemini", "/.cursor"}) {
        if (isWithin(resolved, canonical(home + QLatin1String(agent))))
            return false;
    }
    return true;
}

} // namespace ContextLink
