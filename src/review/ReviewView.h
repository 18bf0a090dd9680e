#pragma once

#include "catalogue/Project.h"

#include <QPointer>
#include <QWidget>

class CommitSheet;
class DiffView;
class ElidedLabel;
class EmptyState;
class FileListModel;
class QLabel;
class QListView;
class QMessageBox;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class ReviewModel;

// The Review tab of a project: the changed files on the left, the selected
// file's side-by-side diff on the right, and the buttons to approve (stage),
// reject (discard, after a confirmation) and commit. All state and Git work
// live in ReviewModel; this view only shows it and forwards the clicks.
class ReviewView : public QWidget {
    Q_OBJECT
public:
    ReviewView(const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    ReviewModel* model() const { return m_model; }

    // Parts exposed for tests.
    QPushButton* approveButton() const { return m_approve; }
    QPushButton* rejectButton() const { return m_reject; }
    QPushButton* commitButton() const { return m_commit; }
    QString titleText() const;
    QString headerText() const;
    QString errorText() const;
    // The transient line after an action ("Moved a.txt to the trash"); empty when none.
    QString noticeText() const;
    DiffView* diffView() const { return m_diffView; }
    // The placeholder on screen: "not a repository", "folder not found",
    // "refused", "clean", "note", "no diff", or empty.
    QString placeholder() const;
    QMessageBox* rejectConfirmation() const;
    CommitSheet* commitSheet() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildRepositoryPage();
    void onStatusChanged();
    void onSelectedChanged();
    void onDiffChanged();
    void onErrorChanged();
    void onConfirmRejectChanged();
    void onShowCommitChanged();
    void onNoticeChanged();
    void updateButtons();
    void onListSelectionChanged();

    ReviewModel* m_model;
    bool m_started = false;
    bool m_syncingSelection = false;

    QStackedWidget* m_pages = nullptr;
    EmptyState* m_notRepo = nullptr;
    EmptyState* m_missing = nullptr;
    EmptyState* m_refused = nullptr;
    QSplitter* m_splitter = nullptr;

    QLabel* m_count = nullptr;
    QToolButton* m_refresh = nullptr;
    QStackedWidget* m_listStack = nullptr;
    EmptyState* m_clean = nullptr;
    QListView* m_list = nullptr;
    FileListModel* m_fileModel = nullptr;

    ElidedLabel* m_title = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_approve = nullptr;
    QPushButton* m_reject = nullptr;
    QPushButton* m_commit = nullptr;
    QStackedWidget* m_diffStack = nullptr;
    EmptyState* m_note = nullptr;
    DiffView* m_diffView = nullptr;
    EmptyState* m_noDiff = nullptr;

    QPointer<QMessageBox> m_confirm;
    QPointer<CommitSheet> m_sheet;
};
