#pragma once

#include "catalogue/Project.h"
#include "context/LineBreaks.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ContextEditor;
class ContextFileList;
class EmptyState;
class QLabel;
class ContextCompare;
class QMessageBox;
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

    // Before `window` closes: with no unsaved context edits anywhere returns
    // true. Otherwise asks, in a window-modal box, to save them, discard
    // them or not close, and returns false; `close` runs once saving or
    // discarding has left nothing unsaved.
    static bool askBeforeClosing(QWidget* window, const std::function<void()>& close);

protected:
    // Coming back to the tab rescans the files; a file with unsaved edits
    // keeps them, others are read again.
    void showEvent(QShowEvent* event) override;

private:
    void showFiles();
    void showSelection();
    void showLoadedText();
    void takeEditedText();
    void refreshHeader();
    void saveCurrent();
    void showUnsaved();
    void askAboutConflict();
    void compareVersions(const QString& path);
    void askAboutLink(const QString& path, const QString& target);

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
    QWidget* m_readOnlyBand;
    QLabel* m_readOnlyText;
    QPlainTextEdit* m_edit;
    LineBreaks m_breaks;
    QPointer<QMessageBox> m_conflictBox;
    QPointer<ContextCompare> m_compare;
    bool m_syncing = false;
};
