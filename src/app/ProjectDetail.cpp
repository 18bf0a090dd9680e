/*
 * Builds the five tabs of one project and keeps them on the same project record. setProject()
 * hands a changed record to each view, so the tabs live on through a reload. showSession() works
 * on the Sessions tab alone: it finds a row in the source model and selects it in the table.
 */
#include "app/ProjectDetail.h"

#include "context/ContextView.h"
#include "live/LiveView.h"
#include "review/ReviewView.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "usage/UsageView.h"
#include "widgets/Icons.h"

#include <QAbstractProxyModel>
#include <QTableView>

ProjectDetail::ProjectDetail(Store* store, const Project& project, QWidget* parent)
    : QTabWidget(parent), m_project(project), m_sessions(new SessionsView(store, project, this)),
      m_live(new LiveView(store, project, this)), m_review(new ReviewView(project, this)),
      m_usage(new UsageView(store, project, this)), m_context(new ContextView(project, this))
{
    setObjectName(QStringLiteral("ProjectDetail"));
    setDocumentMode(true);
    addTab(m_sessions, Icons::symbol(QStringLiteral("list.bullet.rectangle")), tr("Sessions"));
    addTab(m_live, Icons::symbol(QStringLiteral("waveform.path.ecg")), tr("Live"));
    addTab(m_review, Icons::symbol(QStringLiteral("checkmark.seal")), tr("Review"));
    addTab(m_usage, Icons::symbol(QStringLiteral("chart.bar")), tr("Usage"));
    addTab(m_context, Icons::symbol(QStringLiteral("doc.text")), tr("Context"));
    setCurrentIndex(0);
    // Only passed on: the session may belong to another project, which this widget cannot show.
    connect(m_live, &LiveView::openSession, this, &ProjectDetail::openSessionRequested);
}

// The tab changes before the search, so an unknown file still brings Sessions to the front, with
// its selection as it was.
void ProjectDetail::showSession(const QString& sessionFile, const QString& sessionId)
{
    setCurrentWidget(m_sessions);
    const QList<Session>& sessions = m_sessions->model()->sessions();
    // The session read from that file, else the one it is part of (a
    // session of several files names any of them).
    qsizetype found = -1;
    for (qsizetype i = 0; i < sessions.size() && found < 0; ++i)
        if (sessions[i].file == sessionFile && (sessionId.isEmpty() || sessions[i].id == sessionId))
            found = i;
    for (qsizetype i = 0; i < sessions.size() && found < 0; ++i)
        if (sessions[i].otherFiles.contains(sessionFile))
            found = i;
    if (found < 0)
        return;
    QModelIndex index = m_sessions->model()->index(int(found), 0);
    QTableView* table = m_sessions->table();
    // The row was found in the source model, while the table may show a proxy with another order,
    // so the index is translated before it is used.
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(table->model()))
        index = proxy->mapFromSource(index);
    table->setCurrentIndex(index);
    table->selectRow(index.row());
    table->scrollTo(index);
}

void ProjectDetail::setProject(const Project& project)
{
    // An equal record stops here and spares the five views an update.
    if (project == m_project)
        return;
    m_project = project;
    m_sessions->setProject(project);
    m_live->setProject(project);
    m_review->setProject(project);
    m_usage->setProject(project);
    m_context->setProject(project);
}
