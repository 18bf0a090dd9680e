#include "app/ProjectDetail.h"

#include "widgets/Icons.h"
#include "context/ContextView.h"
#include "live/LiveView.h"
#include "review/ReviewView.h"
#include "sessions/SessionsView.h"
#include "usage/UsageView.h"

ProjectDetail::ProjectDetail(Store* store, const Project& project, QWidget* parent)
    : QTabWidget(parent), m_project(project), m_sessions(new SessionsView(store, project, this)),
      m_live(new LiveView(project, this)), m_review(new ReviewView(project, this)),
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
}

void ProjectDetail::setProject(const Project& project)
{
    if (project == m_project)
        return;
    m_project = project;
    m_sessions->setProject(project);
    m_live->setProject(project);
    m_review->setProject(project);
    m_usage->setProject(project);
    m_context->setProject(project);
}
