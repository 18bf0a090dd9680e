/*
 * Keeps unsaved edits by file path, together with the links the user has agreed to write through.
 * Editors put and remove drafts as their text changes, while saveAll() writes whatever is left in
 * one go. Listeners learn of gained or lost paths from pathsChanged and of texts written by
 * saveAll() from saved.
 */
#include "context/ContextDrafts.h"

#include "context/ContextLink.h"
#include "context/TextFile.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cstring>

namespace {

// A file path cannot contain a NUL, so two different pairs never join into the same key.
QString confirmationKey(const QString& link, const QString& target)
{
    return link + QChar(0) + target;
}

} // namespace

ContextDrafts::ContextDrafts(QObject* parent) : QObject(parent) {}

ContextDrafts* ContextDrafts::shared()
{
    // The application owns the object; QPointer turns null when it is deleted, so a later call
    // makes a new one instead of using a dangling pointer.
    static QPointer<ContextDrafts> instance;
    if (!instance)
        instance = new ContextDrafts(QCoreApplication::instance());
    return instance;
}

// The pointer leads into the hash: do not hold it across a put, remove or discard.
const ContextDrafts::Draft* ContextDrafts::find(const QString& path) const
{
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
    return draft && TextFile::read(path) != draft->base;
}

// Replacing a draft is silent, because editors put one on each edit and the set of paths stays the
// same.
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
        const QString target = ContextLink::target(path);
        if (target.isEmpty() || isConfirmed(path, target))
            continue;
        // Outside is judged by the project the draft was edited in, not by the one open now.
        if (ContextLink::isOutside(target, m_drafts.value(path).project, home))
            out << path << target;
    }
    return out;
}

QList<ContextDrafts::Failure> ContextDrafts::saveAll()
{
    QList<Failure> failures;
    // paths() returns a copy, so removing drafts inside the loop is fine.
    for (const QString& path : paths()) {
        const Draft draft = m_drafts.value(path);
        const QString target = ContextLink::target(path);
        if (const int err = TextFile::write(path, draft.text.toUtf8())) {
            failures.append({path, QString::fromLocal8Bit(std::strerror(err))});
            continue;
        }
        if (!target.isEmpty())
            confirm(path, target);
        // The draft goes before the signals, so slots on `saved` no longer find it.
        m_drafts.remove(path);
        Q_EMIT pathsChanged();
        Q_EMIT saved(path, draft.text);
    }
    return failures;
}
