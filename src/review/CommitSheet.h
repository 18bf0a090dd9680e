#pragma once

#include "review/GitFile.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class ReviewModel;

// The modal sheet that asks for a commit message and commits the index
// through the review model. Shown with open(); it closes itself after a
// successful commit and keeps the message and Git's error after a failure.
// The commit runs in the background: meanwhile the sheet says "Running
// commit hooks…", its editor and Commit button are disabled, and Cancel (or
// Escape) ends the commit instead of closing the sheet.
class CommitSheet : public QDialog {
    Q_OBJECT
public:
    CommitSheet(ReviewModel* model, const QList<GitFile>& files, QWidget* parent = nullptr);

    QString message() const;
    void setMessage(const QString& text);
    // The last failure's text; empty when there was none.
    QString errorText() const;

    QPushButton* commitButton() const { return m_commit; }
    // The "This repository's commit hooks will run." line is shown.
    bool warnsOfHooks() const;
    QPushButton* cancelButton() const { return m_cancel; }
    // The "Running commit hooks…" line is on screen.
    bool running() const;

    // Ends a running commit rather than closing.
    void reject() override;

public Q_SLOTS:
    void commit();

private:
    void updateEnabled();
    void onCommitFinished(const std::optional<QString>& failure);

    ReviewModel* m_model;
    QList<GitFile> m_files;
    QPlainTextEdit* m_editor;
    QLabel* m_hooks;
    QLabel* m_error;
    QLabel* m_running;
    QPushButton* m_cancel;
    QPushButton* m_commit;
};
