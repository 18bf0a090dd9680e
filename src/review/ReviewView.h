#pragma once

#include "catalogue/Project.h"

#include <QWidget>

// The Review tab of a project.
class ReviewView : public QWidget {
    Q_OBJECT
public:
    ReviewView(const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

private:
    Project m_project;
};
