#include "sessions/SessionsView.h"

#include "app/EmptyState.h"

#include <QVBoxLayout>

SessionsView::SessionsView(Store* store, const Project& project, QWidget* parent) : QWidget(parent), m_project(project)
{
    (void)store;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new EmptyState(QStringLiteral("hammer"), tr("Not built yet"), QString(), this));
}

void SessionsView::setProject(const Project& project)
{
    m_project = project;
}
