#pragma once

#include "review/GitFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The facts one status load gathers about a project folder.
struct StatusResult {
    bool isRepo = false;  // the folder lies inside a Git work tree
    bool missing = false; // the folder does not exist (moved or deleted)
    // Git's own words when it refuses a repository it finds at or above the
    // folder (one owned by someone else and not in safe.directory, a damaged
    // one); empty otherwise. `isRepo` is false then.
    QString refusal;
    QList<GitFile> files; // the changed files, in Git's order
    bool hasHead = false; // HEAD resolves: the repository has a commit
    // The top of the work tree. Status paths are relative to it, so every
    // per-file command runs there. Empty when the folder is not in a work tree.
    QString top;
    // A commit would run hooks of the repository (an executable hook a commit
    // calls, in the hooks folder or core.hooksPath).
    bool commitHooks = false;
};

namespace GitStatus {

// Turns the output of `git status --porcelain=v1 -z` into files. Entries are
// NUL-terminated "XY path"; a rename or copy (x "R" or "C") is followed by one
// more field, the source path, which is skipped. Fields shorter than 4
// characters are ignored. A path that is not UTF-8 is kept with replacement
// characters and `textName` false. Pure.
QList<GitFile> parse(const QByteArray& out);
QList<GitFile> parse(const QString& out);

// Whether the hooks folder `hooks` holds a hook that a commit runs, as an
// executable file that is no sample.
bool hasCommitHooks(const QString& hooks);

// Runs the work-tree probe, the HEAD probe and the status command for
// `folder`. Blocks while Git runs: call it off the UI thread.
StatusResult load(const QString& folder);

} // namespace GitStatus
