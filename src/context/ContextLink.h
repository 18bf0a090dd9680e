#pragma once

#include <QString>

// Context files that are symbolic links: where they lead, how that is shown
// beside the file's name, and whether saving through one writes somewhere the
// user may not expect (a cloned repository can ship a CLAUDE.md that links to
// any file of the user's).
namespace ContextLink {

// The file a save through `path` writes: the final target of the link at
// `path`, lexically cleaned; empty when `path` is no link or the links cannot
// be followed (a loop, a name too long).
QString target(const QString& path);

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
