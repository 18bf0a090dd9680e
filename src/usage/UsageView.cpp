#include "usage/UsageView.h"

#include "app/EmptyState.h"

#include <QVBoxLayout>

UsageView::UsageView(Store* store, const Project& project, QWidget* parent) : QWidget(parent), m_project(project)
{
    (void)store;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new EmptyState(QStringLiteral("hammer"), tr("Not built yet"), QString(), this));
}

void UsageView::setProject(const Project& project)
{
    m_project = project;
}
