#pragma once

#include "review/GitFile.h"

#include <QList>
#include <QString>

#include <optional>

class GitRunner;

// One version of a file kept before a reject discarded it.
struct KeptEntry {
    enum class Place {
        Trash,  // moved to the desktop's trash, restorable to its original path
        Folder, // copied under the fallback folder
    };
    Place place = Place::Trash;
    QString location; // the entry in the trash, or the copy in the fallback folder
    QString folder;   // Folder: the folder of this reject, holding the copy at its work-tree path
    // Which version: empty for the file itself (its working-tree content, or
    // its index version when the work tree has none), else "staged", "base",
    // "ours" or "theirs", kept as "<name> (<version>)" beside it.
    QString version;
};

// Everything one reject kept, in the order it was kept; empty when there was
// nothing to keep (the change only removed the file).
struct KeptCopy {
    QList<KeptEntry> entries;
};

struct KeepResult {
    std::optional<KeptCopy> kept; // none: not everything could be kept, so nothing may be rejected
    QString error;                // why, and where what was kept already went, when `kept` is none
};

// Keeps what a reject is about to discard, then discards it. The current
// working-tree content of the file goes to the desktop's trash (see
// catalogue/Trash.h): the file itself is moved there and an exact copy takes
// its place in the work tree, so Git only ever overwrites or deletes the copy
// and the trash entry restores to the original path. A file without
// working-tree content keeps its index version the same way. A staged version
// that differs from the work tree is kept as "<name> (staged)"; a file left
// in conflict by a merge keeps each version the index holds, as
// "<name> (base)", "(ours)" and "(theirs)". When the trash cannot take a
// version, it goes to <data>/Cobaltrow/rejected/<local date and time>/<path
// in the work tree> instead, with the versions after it.
namespace RejectCopy {

// <data>/Cobaltrow/rejected, with <data> the XDG data folder.
QString fallbackRoot();

// Why `file` cannot be rejected from here (a name that is not UTF-8, a
// submodule, a repository of its own inside the work tree); none when it can.
std::optional<QString> refusal(const GitRunner& git, const GitFile& file);

// Keeps the current content of `file` of the work tree the runner works in
// (see above). Blocks while it copies and while Git writes index versions.
KeepResult keep(const GitRunner& git, const GitFile& file);

// The line the tab shows after a reject that kept `kept` for `path`
// ("Moved f.txt and its staged version to the trash"); empty when nothing
// was kept.
QString notice(const QString& path, const KeptCopy& kept);

struct Outcome {
    std::optional<QString> error; // none: rejected
    QString notice;               // where the kept versions went, on success
};

// Rejects `file` in the work tree at `top`: keeps it (see above), then
// discards its change, resolving a conflict to HEAD's version (or removing
// the file where HEAD has none). A failure after something was kept says
// where it went. Blocks while Git runs.
Outcome reject(const QString& top, const GitFile& file, bool hasHead);

} // namespace RejectCopy
