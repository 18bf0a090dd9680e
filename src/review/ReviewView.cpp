#include "review/ReviewView.h"

#include "app/EmptyState.h"

#include <QVBoxLayout>

ReviewView::ReviewView(const Project& project, QWidget* parent)
    : QWidget(parent), m_project(project)
{

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new EmptyState(QStringLiteral("hammer"), tr("Not built yet"), QString(), this));
}

void ReviewView::setProject(const Project& project)
{
    m_project = project;
}
