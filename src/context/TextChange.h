#pragma once

#include <QStringView>

// Where two versions of a text differ: they share their first `prefix` and
// their last `suffix` characters, and the two never overlap in either text.
// An edit replaced before[prefix, before.size() - suffix) with
// after[prefix, after.size() - suffix).
struct TextChange {
    qsizetype prefix = 0;
    qsizetype suffix = 0;

    static TextChange between(QStringView before, QStringView after);
};
