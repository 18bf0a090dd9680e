#pragma once

#include <QString>

// Reading the context files, on POSIX calls so that failures carry the
// system's own error numbers. Writing goes through AtomicFile.
namespace TextFile {

// Files up to this size are edited; larger ones are shown in part.
inline constexpr qint64 maxEditableBytes = qint64(8) << 20;
// How much of a larger file is shown.
inline constexpr qint64 shownBytes = qint64(1) << 20;

// What reading a context file found.
struct Contents {
    enum class Problem {
        None,       // UTF-8 text (or no file yet): it can be edited
        NotUtf8,    // bytes that are not valid UTF-8, shown with U+FFFD in their place
        Unreadable, // no permission, a folder, a device or pipe: nothing shown
        TooLarge,   // larger than maxEditableBytes: its first shownBytes shown
    };
    QString text;
    Problem problem = Problem::None;
    QString reason; // Unreadable: the system's description ("Permission denied")

    bool editable() const { return problem == Problem::None; }
    // The line saying why the file is shown read-only; empty when editable.
    QString readOnlyNote() const;
};

// Reads the file at `path` (links followed) with a strict UTF-8 decode. A
// missing file is an empty, editable text. Never reads more than
// maxEditableBytes, and only shownBytes of a larger file.
Contents load(const QString& path);

// Whether the file at `path` holds exactly `text` as editable UTF-8 text (a
// missing file holds the empty text).
bool holds(const QString& path, const QString& text);

// The folder part of a path: everything before its last "/" ("/" for a
// file directly in the root folder, empty without any "/").
QString folderOf(const QString& path);

} // namespace TextFile
