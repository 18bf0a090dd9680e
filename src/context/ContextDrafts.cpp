/*
 * Holds unsaved texts in a hash by file path and writes them out together. Listeners hear through
 * pathsChanged when a path enters or leaves the hash, not when its text is replaced. Before
 * saveAll, a caller can ask unconfirmedLinks which targets need the user's consent, because
 * saveAll itself asks nothing. Consents live in a separate set that discarding drafts does not
 * clear.
 */
#include "context/ContextDrafts.h"

#include "catalogue/AtomicFile.h"
#include "context/ContextLink.h"
#include "context/DiskCopy.h"
#include "context/TextFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <algorithm>

namespace {

QString confirmationKey(const QString& link, const QString& target)
{
    // A null character cannot occur in a path, so the pairs "a", "bc" and "ab", "c" get different
    // keys.
    return link + QChar(0) + target;
}

} // namespace

ContextDrafts::ContextDrafts(QObject* parent) : QObject(parent) {}

ContextDrafts* ContextDrafts::shared()
{
    // The application object owns the instance; the QPointer turns null when it is destroyed, so
    // no dangling pointer is returned.
    static QPointer<ContextDrafts> instance;
    if (!instance)
        instance = new ContextDrafts(QCoreApplication::instance());
    return instance;
}

const ContextDrafts::Draft* ContextDrafts::find(const QString& path) const
{
    // The pointer leads into the hash and must not be used after a put, remove or discardAll.
    const auto it = m_drafts.constFind(path);
    return it == m_drafts.constEnd() ? nullptr : &it.value();
}

QStringList ContextDrafts::paths() const
{
    QStringList out = m_drafts.keys();
    std::sort(out.begin(), out.end());
    return out;
}

bool ContextDrafts::changedOnDisk(const QString& path) const
{
    const Draft* draft = find(path);
    return draft && !TextFile::holds(path, draft->base);
}

void ContextDrafts::put(const QString& path, const Draft& draft)
{
    const bool added = !m_drafts.contains(path);
    m_drafts.insert(path, draft);
    if (added)
        Q_EMIT pathsChanged();
}

void ContextDrafts::remove(const QString& path)
{
    if (m_drafts.remove(path))
        Q_EMIT pathsChanged();
}

void ContextDrafts::discardAll()
{
    if (m_drafts.isEmpty())
        return;
    m_drafts.clear();
    Q_EMIT pathsChanged();
}

bool ContextDrafts::isConfirmed(const QString& link, const QString& target) const
{
    return m_confirmed.contains(confirmationKey(link, target));
}

void ContextDrafts::confirm(const QString& link, const QString& target)
{
    m_confirmed.insert(confirmationKey(link, target));
}

QStringList ContextDrafts::unconfirmedLinks(const QString& home) const
{
    QStringList out;
    for (const QString& path : paths()) {
        const QString project = m_drafts.value(path).project;
        // Each path is judged against the project its draft was edited in, not the one on screen.
        // An empty target means that no link is involved.
        const QString target = ContextLink::target(path, ContextLink::rootFor(path, project, home));
        if (target.isEmpty() || isConfirmed(path, target))
            continue;
        if (ContextLink::isOutside(target, project, home))
            out << path << target;
    }
    return out;
}

QList<ContextDrafts::Failure> ContextDrafts::saveAll()
{
    QList<Failure> failures;
    // paths() returns a copy, so removing drafts inside the loop does not disturb it.
    for (const QString& path : paths()) {
        const Draft draft = m_drafts.value(path);
        const QString home = QDir::homePath();
        const QString target =
            ContextLink::target(path, ContextLink::rootFor(path, draft.project, home));
        // For kept edits the base is already the other version's text, so changedOnDisk alone
        // would miss them. If the copy fails, the file is not written and the draft stays.
        if (draft.keptOver || changedOnDisk(path)) {
            QString why;
            if (!DiskCopy::keep(path, why)) {
                failures.append(
                    {path, QStringLiteral("the version on disk could not be kept: ") + why});
                continue;
            }
        }
        const AtomicFile::Result written =
            AtomicFile::write(path, draft.text.toUtf8(), {.createFolders = true});
        if (!written) {
            failures.append({path, written.reason});
            continue;
        }
        if (!target.isEmpty())
            confirm(path, target);
        // The draft goes before `saved` is emitted, so listeners no longer find it. The local copy
        // still supplies the text.
        m_drafts.remove(path);
        Q_EMIT pathsChanged();
        Q_EMIT saved(path, draft.text);
    }
    return failures;
}
