#pragma once

#include "catalogue/Project.h"
#include "review/DiffParser.h"
#include "review/GitFile.h"
#include "review/GitStatus.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The state of one project's Review tab and its operations: the changed
// files, the selection, the selected file's diff, the last action's error and
// the two pending dialogs. Status and diffs load on background tasks and are
// applied on the main thread; approve, reject and commit run Git directly on
// the calling (main) thread.
//
// Overlapping loads: only the most recently started status load and the most
// recently started diff load are applied; an earlier one that finishes later
// is dropped, so a diff for a selection that is no longer current never shows.
class ReviewModel : public QObject {
    Q_OBJECT
public:
    explicit ReviewModel(const Project& project, QObject* parent = nullptr);

    const Project& project() const { return m_project; }
    // A reload kept the project; its record may have changed, its path not.
    void setProject(const Project& project) { m_project = project; }

    bool isRepo() const { return m_isRepo; }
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

    // The enabling rules of the tab's buttons.
    bool canApprove() const;
    bool canReject() const { return selectedFile().has_value(); }
    bool canCommit() const;

    // True while a status or diff load is running.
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
    // Discards `file`'s change, then refreshes.
    void reject(const GitFile& file);
    void setShowCommit(bool show);

public:
    // Commits the index with `message` (trailer appended). On success clears
    // `error` and refreshes; returns none. On failure returns Git's text and
    // leaves the tab's state as it was. Closing the sheet clears `showCommit`.
    std::optional<QString> commit(const QString& message);

Q_SIGNALS:
    void statusChanged(); // isRepo, files, hasHead, top
    void selectedChanged();
    void diffChanged(); // diffRows, diffNote
    void errorChanged();
    void confirmRejectChanged();
    void showCommitChanged();
    // No status or diff load is running any more.
    void settled();

private:
    void applyStatus(const StatusResult& r);
    void setError(const std::optional<QString>& e);
    void setDiff(std::optional<QString> note, QList<DiffRow> rows);
    void finishTask();

    Project m_project;
    bool m_isRepo = true;
    QList<GitFile> m_files;
    bool m_hasHead = true;
    QString m_top;
    std::optional<QString> m_selected;
    QList<DiffRow> m_diffRows;
    std::optional<QString> m_diffNote;
    std::optional<QString> m_error;
    std::optional<GitFile> m_confirmReject;
    bool m_showCommit = false;

    quint64 m_statusGen = 0;
    quint64 m_diffGen = 0;
    int m_pending = 0;
};
