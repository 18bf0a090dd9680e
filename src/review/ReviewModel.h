#pragma once

#include "catalogue/Project.h"
#include "review/DiffParser.h"
#include "review/GitFile.h"
#include "review/GitStatus.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;

// The state of one project's Review tab and its operations: the changed
// files, the selection, the selected file's diff, the last action's error and
// the two pending dialogs. Status and diffs load on background tasks and are
// applied on the main thread; approve and reject run Git directly on the
// calling (main) thread, the sheet's commit on a background task that can be
// cancelled.
//
// Overlapping loads: only the most recently started status load and the most
// recently started diff load are applied; an earlier one that finishes later
// is dropped, so a diff for a selection that is no longer current never shows.
class ReviewModel : public QObject {
    Q_OBJECT
public:
    explicit ReviewModel(const Project& project, QObject* parent = nullptr);
    // Ends a commit still running: nobody would see its outcome.
    ~ReviewModel() override;

    const Project& project() const { return m_project; }
    // A reload kept the project; its record may have changed, its path not.
    void setProject(const Project& project) { m_project = project; }

    bool isRepo() const { return m_isRepo; }
    // Git's reason when it refuses the repository (unsafe ownership, damage);
    // empty otherwise.
    const QString& refusal() const { return m_refusal; }
    // A commit would run hooks of the repository.
    bool commitHooks() const { return m_commitHooks; }
    // The project folder did not exist at the last status load.
    bool folderMissing() const { return m_folderMissing; }
    const QList<GitFile>& files() const { return m_files; }
    bool hasHead() const { return m_hasHead; }
    // Where per-file commands run: the top of the work tree (the project
    // folder until the first status load has found the top).
    const QString& top() const { return m_top; }

    const std::optional<QString>& selected() const { return m_selected; }
    // The file in `files` whose path is `selected`.
    std::optional<GitFile> selectedFile() const;

    const QList<DiffRow>& diffRows() const { return m_diffRows; }
    const std::optional<QString>& diffNote() const { return m_diffNote; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<GitFile>& confirmReject() const { return m_confirmReject; }
    bool showCommit() const { return m_showCommit; }
    // A short line about the last action ("Moved a.txt to the trash",
    // "Committed 1a2b3c4"), shown for a few seconds or until the next action.
    const std::optional<QString>& notice() const { return m_notice; }
    // How long a notice stays, in milliseconds.
    void setNoticeDuration(int ms);
    // A commit started by startCommit() is running.
    bool committing() const { return m_cancelCommit != nullptr; }

    // The enabling rules of the tab's buttons.
    bool canApprove() const;
    bool canReject() const { return selectedFile().has_value(); }
    bool canCommit() const;

    // True while a status or diff load or a started commit is running.
    bool busy() const { return m_pending > 0; }

public Q_SLOTS:
    // Reloads the status in the background, keeps the selection when the file
    // is still listed (else the first file, or none), then loads its diff.
    void refresh();
    // Selects a file by path (none clears it); a change loads its diff.
    void setSelected(const std::optional<QString>& path);
    // Loads the selected file's diff in the background.
    void loadDiff();
    // Stages the selected file, then refreshes.
    void approve();
    // Asks for confirmation to discard the selected file's change.
    void requestReject();
    void cancelReject();
    // Keeps the current content of `file` (trash, or the fallback folder),
    // then discards its change and refreshes. When nothing could be kept,
    // nothing is discarded and `error` says why.
    void reject(const GitFile& file);
    void setShowCommit(bool show);

public:
    // Commits the index with `message` (trailer appended). On success clears
    // `error` and refreshes; returns none. On failure returns Git's text and
    // leaves the tab's state as it was. Closing the sheet clears `showCommit`.
    // Blocks while Git and its hooks run.
    std::optional<QString> commit(const QString& message);
    // The same on a background task; commitFinished() brings the outcome.
    // Does nothing while a commit is running.
    void startCommit(const QString& message);
    // Ends the running commit and its hooks; the index stays as it was.
    void cancelCommit();

Q_SIGNALS:
    void statusChanged(); // isRepo, refusal, files, hasHead, top, commitHooks
    void selectedChanged();
    void diffChanged(); // diffRows, diffNote
    void errorChanged();
    void confirmRejectChanged();
    void showCommitChanged();
    void noticeChanged();
    void committingChanged();
    // A commit started by startCommit() ended: none on success, else the text
    // for the sheet.
    void commitFinished(const std::optional<QString>& failure);
    // No status or diff load or commit is running any more.
    void settled();

private:
    void applyStatus(const StatusResult& r);
    void setError(const std::optional<QString>& e);
    void setDiff(std::optional<QString> note, QList<DiffRow> rows);
    void finishTask();
    void setNotice(const std::optional<QString>& n);
    std::optional<QString> applyCommit(const QString& hash, const std::optional<QString>& error);

    Project m_project;
    bool m_isRepo = true;
    QString m_refusal;
    bool m_commitHooks = false;
    QList<GitFile> m_files;
    bool m_hasHead = true;
    QString m_top;
    std::optional<QString> m_selected;
    QList<DiffRow> m_diffRows;
    std::optional<QString> m_diffNote;
    std::optional<QString> m_error;
    std::optional<GitFile> m_confirmReject;
    bool m_showCommit = false;
    bool m_folderMissing = false;
    std::optional<QString> m_notice;
    QTimer* m_noticeTimer;
    std::shared_ptr<std::atomic<bool>> m_cancelCommit;

    quint64 m_statusGen = 0;
    quint64 m_diffGen = 0;
    int m_pending = 0;
};
