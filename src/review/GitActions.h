#pragma once

#include "review/DiffParser.h"
#include "review/GitFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

class GitRunner;
#include <optional>

// What the diff area shows for one file: a note instead of rows (a binary
// file), or the parsed rows (possibly none).
struct DiffResult {
    std::optional<QString> note;
    QList<DiffRow> rows;
};

// The Git command lines of the review actions and the commit, run through the
// Git runner in the top of the work tree (the paths from the status are
// relative to it), with "--" before any path.
namespace GitActions {

inline constexpr char16_t trailer[] = u"Agent-assisted: true";

// Arguments of the diff command: the whole file against /dev/null when it is
// untracked, else against HEAD, else (no commit yet) what is staged; each
// with Git's numstat line before the patch.
QStringList diffArgs(const GitFile& file, bool hasHead);

// The note and rows for the output of the diff command: "Binary file" when
// Git counts the change as binary ("-" in its numstat line), else the
// parsed rows. The text of the change itself is never looked at.
DiffResult interpretDiff(const QString& diffText);

// Runs the diff command and interprets its output; its status and errors are
// not read, so a failed diff is an empty one. Blocks: call it off the UI thread.
DiffResult loadDiff(const QString& top, const GitFile& file, bool hasHead);
DiffResult loadDiff(const GitRunner& git, const GitFile& file, bool hasHead);

// "add -- <path>": stages the file's working-tree state.
QStringList approveArgs(const GitFile& file);

// Discards the file's change: "clean -f" for an untracked file, "rm -f" for a
// file new in the index or any file before the first commit, else
// "checkout HEAD".
QStringList rejectArgs(const GitFile& file, bool hasHead);

// Runs approve or reject; none on success, else Git's standard error as printed.
std::optional<QString> runAction(const GitRunner& git, const QStringList& args);

// The files of `files` that have a staged change, in order.
QList<GitFile> staged(const QList<GitFile>& files);

// "Commit 1 staged file", "Commit 3 staged files".
QString commitTitle(const QList<GitFile>& files);

// The message as committed: trimmed, with "\n\nAgent-assisted: true" appended
// unless it already ends with the trailer.
QString commitMessage(const QString& message);

// A fresh message-file path: <temp>/cobaltrow-msg-<UUID>.txt.
QString newMessageFilePath();

// What a commit attempt came to.
struct CommitOutcome {
    std::optional<QString> error; // none: committed
    QString hash;                 // the new commit's short hash, on success
    bool cancelled = false;       // ended through the cancel flag
};

// The bound of one commit, hooks included, in milliseconds (30 minutes unless
// changed for tests).
int commitTimeoutMs();
void setCommitTimeoutMs(int ms);

// Commits the index of the work tree at `top` with commitMessage(message),
// with the repository's hooks. The message goes through a file readable only
// by its owner, removed again after the attempt whatever its outcome; a
// message file that cannot be written whole stops the attempt before Git
// runs. Git's failure text is its standard error, or its standard output
// when that is empty. Setting `cancel` (or reaching the bound) ends Git and
// its hooks, asking first so that Git removes its index lock, and removes a
// lock it left all the same; when Git had made the commit by then (HEAD moved
// on from where it was), the outcome is that commit. A cancel after Git has
// ended changes nothing. Blocks while Git runs: call it off the UI thread.
CommitOutcome commit(const QString& top, const QString& message,
                     const std::atomic<bool>* cancel = nullptr);

} // namespace GitActions
