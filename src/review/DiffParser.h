#pragma once

#include <QList>
#include <QString>

#include <optional>

// What one side of a side-by-side diff row holds.
enum class DiffKind { Context, Added, Removed, Empty };

// One side of one row: the line number in the old (left) or new (right) text,
// the line without its diff marker, and its kind. An Empty cell has no number
// and no text.
struct DiffCell {
    std::optional<int> num;
    QString text;
    DiffKind kind = DiffKind::Empty;

    friend bool operator==(const DiffCell&, const DiffCell&) = default;
};

// One display row: either a hunk header or a side-by-side line. `id` is the
// row's position in the parsed list, from 0 without gaps.
struct DiffRow {
    enum class Type { Hunk, Line };

    int id = 0;
    Type type = Type::Line;
    QString hunk;   // the whole header line, for a Hunk row
    DiffCell left;  // old text, for a Line row
    DiffCell right; // new text, for a Line row

    bool isHunk() const { return type == Type::Hunk; }

    static DiffRow makeHunk(int id, QString text)
    {
        DiffRow r;
        r.id = id;
        r.type = Type::Hunk;
        r.hunk = std::move(text);
        return r;
    }
    static DiffRow makeLine(int id, DiffCell left, DiffCell right)
    {
        DiffRow r;
        r.id = id;
        r.type = Type::Line;
        r.left = std::move(left);
        r.right = std::move(right);
        return r;
    }

    friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

namespace DiffParser {

// Turns one file's unified diff into side-by-side rows. Removed and added lines
// wait until the next context line, hunk header or the end, and are then paired
// first with first; the longer run gets Empty cells opposite. Lines before the
// first "@@" header are ignored. Never fails.
QList<DiffRow> parse(const QString& text);

// "context", "added", "removed" or "empty".
QString kindName(DiffKind kind);

} // namespace DiffParser
