#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One project folder. Its identity in lists, the selection and the session
// map is `path` alone; equality compares all three fields.
struct Project {
    QString path;
    std::optional<QString> claudeDir;
    bool added = false;

    // The last path component of `path` ("/" stays "/", a trailing "/" is ignored).
    QString displayName() const;

    friend bool operator==(const Project&, const Project&) = default;
};

size_t qHash(const Project& p, size_t seed = 0) noexcept;

// Last path component of a path, ignoring one trailing "/"; "/" gives "/".
QString lastPathComponent(const QString& path);

// Whether `path` can name a project folder: only an absolute path can. A
// relative one (or the empty text) would be taken from wherever the program
// happens to run, so a transcript or setting giving one names no project.
inline bool isProjectPath(const QString& path)
{
    return path.startsWith(u'/');
}

// $HOME/.claude/projects, computed once per process.
const QString& claudeProjectsRoot();

// The name of a working folder's transcript folder: every user-perceived
// character whose first code point is alphabetic or numeric is kept, every
// other one becomes a single "-".
QString encodeClaudeDir(const QString& path);

// The projects of the transcript folders under claudeProjectsRoot() merged
// with the added folders, sorted by display name. Never fails; blocks on
// file-system reads.
QList<Project> discoverProjects(const QStringList& added);
// The same over another transcript root.
QList<Project> discoverProjects(const QStringList& added, const QString& root);

// Stable sort by display name: full lower-case mapping, then NFC, compared by
// code point.
void sortProjects(QList<Project>& projects);
