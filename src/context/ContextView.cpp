#include "context/ContextView.h"

#include "app/EmptyState.h"

#include <QVBoxLayout>

ContextView::ContextView(const Project& project, QWidget* parent) : QWidget(parent), m_project(project)
{
    
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new EmptyState(QStringLiteral("hammer"), tr("Not built yet"), QString(), this));
}

void ContextView::setProject(const Project& project)
{
    m_project = project;
}
