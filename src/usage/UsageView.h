#pragma once

#include "catalogue/Project.h"

#include <QWidget>

class Store;

// The Usage tab of a project.
class UsageView : public QWidget {
    Q_OBJECT
public:
    UsageView(Store* store, const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

private:
    Project m_project;
};
