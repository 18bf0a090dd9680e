#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

// One changed file as Git's short status reports it. `path` is relative to the
// top of the work tree, exactly as Git printed it; `x` is the index column and
// `y` the work-tree column (" ", "M", "A", "D", "R", "C", "U", "T" or "?").
// Its identity in lists and the selection is `path`; equality uses all fields.
struct GitFile {
    QString path;
    QString x;
    QString y;
    // False when Git printed a name that is not UTF-8: `path` then holds
    // replacement characters and names no file Git could be given.
    bool textName = true;

    // The status letters shown in the list: "U" for an untracked file, else
    // x followed by y with the surrounding blanks removed ("M", "MM", "AM", "R").
    QString badge() const;

    bool isUntracked() const { return x == QLatin1String("?"); }
    // Something of this file is in the index and differs from the last commit.
    bool hasStagedChange() const { return x != QLatin1String(" ") && !isUntracked(); }
    // Staged, with nothing left in the working tree that the index lacks.
    bool isFullyStaged() const { return hasStagedChange() && y == QLatin1String(" "); }
    // Both sides changed the file and the merge left it unresolved: UU, AA,
    // DU, UD, AU, UA or DD.
    bool isConflicted() const;

    friend bool operator==(const GitFile&, const GitFile&) = default;
};

size_t qHash(const GitFile& f, size_t seed = 0) noexcept;
