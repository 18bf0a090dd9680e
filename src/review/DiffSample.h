#pragma once

#include <QString>

// A one-file unified diff of `lines` body lines for timing the diff parser and
// view: runs of context, removed and added lines with a hunk header every 60
// lines, like a large rewrite.
QString makeDiffSample(int lines);
