#pragma once

#include <QString>

#include <optional>

// The version of a context file on disk, kept before a save replaces it when
// someone else wrote it since it was read (an agent adding to its memory,
// another editor): the user chose to keep their edits over it, and it stays
// restorable from the desktop's trash.
namespace DiskCopy {

struct Kept {
    bool inTrash = false; // else copied into the fallback folder
    QString location;     // the entry in the trash, or the copy; empty when nothing was there
};

// Moves the file that `path` leads to (through any links) into the trash
// while an exact copy takes its place, so the save then replaces only the
// copy. Where the trash cannot take it, copies it to
// <data>/Cobaltrow/replaced/<yyyy-MM-dd_HH-mm-ss>/<name> instead. Nothing at
// the path is nothing to keep. None, with `error`, when it could not be kept:
// then nothing may be written over it.
std::optional<Kept> keep(const QString& path, QString& error);

// What the header says after a save that kept `kept`; empty when nothing was
// kept.
QString notice(const Kept& kept, const QString& home);

// <data>/Cobaltrow/replaced.
QString fallbackRoot();

} // namespace DiskCopy
