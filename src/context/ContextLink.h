#pragma once

#include <QString>

// Context files that are symbolic links: where they lead, how that is shown
// beside the file's name, and whether saving through one writes somewhere the
// user may not expect (a cloned repository can ship a CLAUDE.md that links to
// any file of the user's).
namespace ContextLink {

// The file a save through `path` writes when some part of it below `root`
// (the project's folder or the home folder) is a symbolic link: the file
// itself, or a folder on the way such as a linked .claude or .cursor/rules.
// It is `path` with every link resolved as the system follows it; empty when
// no such link is on the way, or the links cannot be followed (a loop, a name
// too long).
QString target(const QString& path, const QString& root);

// The folder whose own links do not count for `path`: `project` for a file
// inside it, else `home` for a file inside that, else "/".
QString rootFor(const QString& path, const QString& project, const QString& home);

// `path` with every link resolved as the system follows it, the last
// component's links included; the missing rest is appended unchanged. Empty
// for a loop.
QString resolved(const QString& path);

// `target` as shown after the link's name: relative to the link's folder
// when it lies inside it ("AGENTS.md", "docs/AGENTS.md"), with "~" for the
// home folder, otherwise absolute.
QString shown(const QString& path, const QString& target, const QString& home);

// `path` with every link in its existing part resolved; the missing rest is
// appended unchanged.
QString canonical(const QString& path);

// Whether `target` lies outside the project folder and outside the agents'
// folders in the home folder (~/.claude, ~/.codex, ~/.gemini, ~/.cursor),
// comparing resolved paths.
bool isOutside(const QString& target, const QString& projectPath, const QString& home);

} // namespace ContextLink
