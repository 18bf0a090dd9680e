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
class Store;

// The Live tab of a project: the agents running now, refreshed every two
// seconds while the tab is on screen, each with a Stop button.
class LiveView : public QWidget {
    Q_OBJECT
public:
    LiveView(const Project& project, QWidget* parent = nullptr);
    // With the Store whose price table prices the sessions and whose
    // projects the rows open.
    LiveView(Store* store, const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    LiveModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QMessageBox* confirmation() const { return m_confirmation; }

    // Text of the Stop dialog's message: the folder breaks only after a "/".
    static QString breakablePath(const QString& text);

Q_SIGNALS:
    // A row was double-clicked or entered: show the project's session (the
    // one of that id, where several share the file: OpenCode's database).
    void openSession(const QString& projectPath, const QString& sessionFile,
                     const QString& sessionId = {});

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();
    void updateConfirmation();
    void open(const QModelIndex& index);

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
