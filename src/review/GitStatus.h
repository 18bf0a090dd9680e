#pragma once

#include "review/GitFile.h"

#include <QList>
#include <QString>

// The facts one status load gathers about a project folder.
struct StatusResult {
    bool isRepo = false;  // the folder lies inside a Git work tree
    bool missing = false; // the folder does not exist (moved or deleted)
    QList<GitFile> files; // the changed files, in Git's order
    bool hasHead = false; // HEAD resolves: the repository has a commit
    // The top of the work tree. Status paths are relative to it, so every
    // per-file command runs there. Empty when the folder is not in a work tree.
    QString top;
};

namespace GitStatus {

// The fixed location of Git.
inline const QString& gitProgram()
{
    static const QString p = QStringLiteral("/usr/bin/git");
    return p;
}

// Turns the output of `git status --porcelain=v1 -z` into files. Entries are
// NUL-terminated "XY path"; a rename or copy (x "R" or "C") is followed by one
// more field, the source path, which is skipped. Fields shorter than 4
// characters are ignored. Pure.
QList<GitFile> parse(const QString& out);

// Runs the work-tree probe, the HEAD probe, the top-of-tree query and the
// status command for `folder`. Blocks while Git runs: call it off the UI thread.
StatusResult load(const QString& folder);

} // namespace GitStatus
