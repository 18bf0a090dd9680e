#pragma once

#include "catalogue/Project.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class EmptyState;
class LiveModel;
class LiveTableModel;
class QCheckBox;
class QLabel;

class QStackedWidget;
class QTableView;

// The Live tab of a project: the agents running now, refreshed every two
// seconds while the tab is on screen, each with a Stop button.
class LiveView : public QWidget {
    Q_OBJECT
public:
    LiveView(const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    LiveModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QMessageBox* confirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update();
    void updateConfirmation();

    Project m_project;
    LiveModel* m_model;
    LiveTableModel* m_rows;
    QLabel* m_count;
    QLabel* m_message;
    QCheckBox* m_onlyProject;
    QStackedWidget* m_stack;
    EmptyState* m_empty;
    QTableView* m_table;
    QPointer<QMessageBox> m_confirmation;
};
