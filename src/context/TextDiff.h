#pragma once

#include <QString>

// The difference of two texts line by line, as a unified diff (hunks with
// "@@ -a,b +c,d @@" headers and " ", "-", "+" lines, without file headers),
// for showing a file's version on disk beside the edits made to it.
namespace TextDiff {

// The unified diff from `before` to `after` with `context` unchanged lines
// around each change; empty when the texts have the same lines. Lines are
// split at line feeds; a carriage return before one is dropped. A shortest
// edit script is sought up to `maxEdits` changed lines; past that, the rest of
// the texts between their common start and end shows as replaced whole.
QString unified(const QString& before, const QString& after, int context = 3, int maxEdits = 1000);

} // namespace TextDiff
