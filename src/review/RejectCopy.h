#pragma once

#include "review/GitFile.h"

#include <QString>

#include <optional>

// Where the content of a file went before a reject discarded it.
struct KeptCopy {
    enum class Place {
        Nothing, // there was nothing to keep (the change only removed the file)
        Trash,   // moved to the desktop's trash, restorable to its original path
        Folder,  // copied under the fallback folder
    };
    Place place = Place::Nothing;
    QString location; // the entry in the trash, or the copy in the fallback folder
    QString folder;   // Folder: the folder of this reject, holding the copy at its work-tree path
    // A file whose index version differs from both the work tree and HEAD
    // also keeps that staged version, as "<name> (staged)" beside it in the
    // trash, or at "<path> (staged)" in a fallback folder.
    Place stagedPlace = Place::Nothing;
    QString stagedLocation;
    QString stagedFolder;
};

struct KeepResult {
    std::optional<KeptCopy> kept; // none: nothing could be kept, so nothing may be rejected
    QString error;                // why, when `kept` is none
};

// Keeps what a reject is about to discard. The current working-tree content
// of the file goes to the desktop's trash (see catalogue/Trash.h): the
// file itself is moved there and an exact copy takes its place in the work
// tree, so Git only ever overwrites or deletes the copy and the trash entry
// restores to the original path. A file without working-tree content keeps
// its index version the same way. When the trash cannot take the file, the
// copy goes to <data>/Cobaltrow/rejected/<local date and time>/<path in the
// work tree> instead. A staged version that differs from the work tree is
// kept as well, under the name "<name> (staged)".
namespace RejectCopy {

// <data>/Cobaltrow/rejected, with <data> the XDG data folder.
QString fallbackRoot();

// Keeps the current content of `file` of the work tree at `top` (see above).
// Blocks while it copies and while Git writes an index version.
KeepResult keep(const QString& top, const GitFile& file);

// The line the tab shows after a reject that kept `kept` for `path`; empty
// when nothing was kept.
QString notice(const QString& path, const KeptCopy& kept);

} // namespace RejectCopy
