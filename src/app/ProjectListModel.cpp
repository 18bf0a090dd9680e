/*
 * Turns the Store's projects into sidebar rows: the shown ones, then the "Hidden" row, then the
 * hidden ones if unfolded. The Store's signals lead to refresh(), which compares the new rows with
 * the old and either updates them in place or resets the model, or to a dataChanged for the few
 * roles affected. Which folders are missing is looked up on disk by missingOf() and kept in
 * m_missing, so data() does no disk access for it. m_header marks the one row without a project,
 * and row-based methods have to treat it apart.
 */
#include "app/ProjectListModel.h"

#include "catalogue/Store.h"

#include <QFileInfo>

#include <algorithm>

namespace {

QSet<QString> missingOf(const QList<Project>& projects)
{
    QSet<QString> out;
    for (const Project& p : projects)
        if (!QFileInfo(p.path).isDir())
            out.insert(p.path);
    return out;
}

} // namespace

ProjectListModel::ProjectListModel(Store* store, QObject* parent)
    : QAbstractListModel(parent), m_store(store), m_projects(store->projects()),
      m_missing(missingOf(m_projects))
{
    m_projects.clear();
    m_missing.clear();
    refresh();
    connect(store, &Store::projectsChanged, this, &ProjectListModel::refresh);
    // The set of rows does not depend on sessions, so just the two roles that read them are
    // announced.
    connect(store, &Store::sessionsChanged, this, [this] {
        if (!m_projects.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_projects.size()) - 1),
                               {ArchivedOnlyRole, Qt::ToolTipRole});
    });
    connect(store, &Store::hiddenChanged, this, &ProjectListModel::refresh);
    connect(store, &Store::saveFailureChanged, this, [this] {
        if (!m_projects.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_projects.size()) - 1),
                               {UnsavedRole, Qt::ToolTipRole});
    });
}

QList<Project> ProjectListModel::rows() const
{
    // Shown projects, then (a placeholder for) the "Hidden" row, then the
    // hidden ones when they are listed.
    QList<Project> shown, hidden;
    for (const Project& p : m_store->projects())
        (m_store->isHidden(p.path) ? hidden : shown).append(p);
    if (hidden.isEmpty())
        return shown;
    shown.append(Project{});
    if (m_hiddenShown)
        shown.append(hidden);
    return shown;
}

// With hidden projects present the number of rows changes, so refresh() takes the reset path and
// views lose their selection.
void ProjectListModel::setHiddenShown(bool shown)
{
    if (m_hiddenShown == shown)
        return;
    m_hiddenShown = shown;
    refresh();
}

Qt::ItemFlags ProjectListModel::flags(const QModelIndex& index) const
{
    // The heading can be clicked but not selected. The validity test matters: an invalid index has
    // row -1, which equals m_header when nothing is hidden.
    if (index.isValid() && index.row() == m_header)
        return Qt::ItemIsEnabled;
    return QAbstractListModel::flags(index);
}

void ProjectListModel::refresh()
{
    const QList<Project> next = rows();
    int hiddenCount = 0;
    for (const Project& p : m_store->projects())
        hiddenCount += m_store->isHidden(p.path);
    // The heading sits just before the listed hidden projects. With 3 shown and 2 hidden, the
    // folded list has 4 rows and the heading is 4 - 0 - 1 = 3; unfolded it has 6 rows and 6 - 2 -
    // 1 = 3 again.
    const int header =
        hiddenCount > 0 ? int(next.size() - (m_hiddenShown ? hiddenCount : 0)) - 1 : -1;
    // The heading's position is compared as well as the paths, since it decides how a row is drawn
    // and whether it can be selected.
    bool samePaths = next.size() == m_projects.size() && header == m_header;
    for (qsizetype i = 0; samePaths && i < next.size(); ++i)
        samePaths = next.at(i).path == m_projects.at(i).path;
    // Set ahead of both branches, because the heading's text is read again after either signal.
    m_hiddenCount = hiddenCount;
    if (samePaths) {
        // The usual reload: the same rows, perhaps with new records. Updating
        // them in place keeps the list's scroll position and selection.
        m_projects = next;
        m_missing = missingOf(m_projects);
        if (!m_projects.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_projects.size()) - 1));
        return;
    }
    beginResetModel();
    m_projects = next;
    m_header = header;
    m_missing = missingOf(m_projects);
    endResetModel();
}

// Compares the whole set with the last one and stays silent when nothing changed, so it is cheap
// for views to call often. After a change all rows are announced.
void ProjectListModel::recheckFolders()
{
    const QSet<QString> now = missingOf(m_projects);
    if (now == m_missing)
        return;
    m_missing = now;
    if (!m_projects.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_projects.size()) - 1));
}

int ProjectListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_projects.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_projects.size())
        return {};
    if (index.row() == m_header) {
        switch (role) {
        case Qt::DisplayRole:
            return tr("Hidden (%1)").arg(m_hiddenCount);
        case HeaderRole:
            return true;
        case Qt::ToolTipRole:
            return m_hiddenShown ? tr("Click to fold the hidden projects away")
                                 : tr("Click to list the hidden projects");
        case HiddenRole:
            return m_hiddenShown;
        default:
            return {};
        }
    }
    const Project& p = m_projects.at(index.row());
    // Added in this run, but the list of added folders could not be saved:
    // the folder is gone at the next start unless a later save works.
    const bool unsaved =
        p.added && !m_store->savedAdded().contains(p.path) && m_store->added().contains(p.path);
    // A lambda, so the sessions are scanned just for the roles that ask. The isEmpty() test is
    // needed because std::all_of is true for an empty list, which would dim a project without
    // sessions.
    auto archivedOnly = [&] {
        if (p.claudeDir || p.added)
            return false;
        const auto it = m_store->sessions().constFind(p.path);
        return it != m_store->sessions().constEnd() && !it->isEmpty() &&
               std::all_of(it->cbegin(), it->cend(), [](const Session& s) { return s.archived; });
    };
    switch (role) {
    case Qt::DisplayRole:
        return p.displayName();
    case ArchivedOnlyRole:
        return archivedOnly();
    // The first reason that holds wins: archived only, then missing folder, then not saved, else
    // the plain path.
    case Qt::ToolTipRole:
        if (archivedOnly())
            return tr("Only archived sessions");
        if (m_missing.contains(p.path))
            return tr("Folder not found");
        return unsaved
                   ? tr("%1\nNot saved: the list of added folders could not be written").arg(p.path)
                   : p.path;
    case UnsavedRole:
        return unsaved;
    case PathRole:
        return p.path;
    case MissingRole:
        return m_missing.contains(p.path);
    case AddedRole:
        return p.added;
    case HiddenRole:
        return m_store->isHidden(p.path);
    case HeaderRole:
        return false;
    case IconNameRole:
        return p.added ? QStringLiteral("folder.badge.plus") : QStringLiteral("folder");
    default:
        return {};
    }
}

Project ProjectListModel::project(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_projects.size() || index.row() == m_header)
        return {};
    return m_projects.at(index.row());
}

// The heading is skipped because its placeholder record is no project. A hidden project has no row
// while the list is folded, so its path gives an invalid index.
QModelIndex ProjectListModel::indexOf(const QString& path) const
{
    for (int i = 0; i < m_projects.size(); ++i)
        if (i != m_header && m_projects.at(i).path == path)
            return index(i);
    return {};
}
