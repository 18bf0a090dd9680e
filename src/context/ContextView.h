#pragma once

#include "catalogue/Project.h"
#include "context/LineBreaks.h"

#include <QWidget>

class ContextEditor;
class ContextFileList;
class EmptyState;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

// The Context tab of a project: the project's and the home folder's context
// files on the left, the chosen one in a plain-text editor on the right,
// with its word count, the last save's outcome and a Save button.
class ContextView : public QWidget {
    Q_OBJECT
public:
    ContextView(const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    ContextEditor* editor() const { return m_state; }

protected:
    // Coming back to the tab rescans the files and selects the first one that
    // exists; unsaved edits are dropped.
    void showEvent(QShowEvent* event) override;

private:
    void showFiles();
    void showSelection();
    void showLoadedText();
    void takeEditedText();
    void refreshHeader();
    void saveCurrent();

    ContextEditor* m_state;
    ContextFileList* m_files;
    QListView* m_list;
    QStackedWidget* m_pane;
    EmptyState* m_empty;
    QLabel* m_label;
    QLabel* m_words;
    QLabel* m_status;
    QPushButton* m_save;
    QWidget* m_band;
    QPlainTextEdit* m_edit;
    LineBreaks m_breaks;
    bool m_syncing = false;
};
