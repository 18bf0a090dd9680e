#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The desktop's trash (the freedesktop.org trash layout), and the copies a
// file's old version is kept as before the program discards or replaces it.
//
// An entry is moved into `<trash>/files/<name>` after its
// `<trash>/info/<name>.trashinfo` was created exclusively, so two programs
// trashing at once never share a name, and a file manager restores the entry
// to the path the info records (percent-encoded, as the layout requires).
namespace Trash {

// The trash for `absPath`: the top-directory trash of the file's file system
// when that is not the home's ($topdir/.Trash/$uid when $topdir/.Trash is a
// sticky folder, else $topdir/.Trash-$uid), else $XDG_DATA_HOME/Trash.
// Creates the trash folder when it is missing; empty when none can be had.
QString trashFor(const QString& absPath);

// Whether `trash` can take an entry now: its files and info folders exist
// (or were made) and a new info entry can be created.
bool usable(const QString& trash);

// `path` as the info file's Path= value: each byte of its file-system name
// outside the unreserved characters of RFC 2396 (letters, digits and
// - _ . ! ~ * ' ( )) and '/' written as %XX.
QByteArray encodePath(const QByteArray& path);

// Moves the file, link or folder at `absPath` into its trash. Returns the
// entry's path in the trash, or none with `error` set; on failure nothing was
// moved and no info entry is left behind.
std::optional<QString> move(const QString& absPath, QString* error = nullptr);

// Moves the file or link at `absPath` into its trash while an exact copy
// (content and permission bits) takes its place, so the folder looks
// untouched afterwards. None, with everything as it was, when the trash did
// not take it.
std::optional<QString> moveKeepingCopy(const QString& absPath, QString* error = nullptr);

// Copies the file or symbolic link at `from` to a new entry `to` (which must
// not exist), with the same permission bits, and flushes it to the disk: it
// may be the only copy left. On failure nothing is left at `to`.
bool copyEntry(const QString& from, const QString& to, QString& error);

// <data>/Cobaltrow/<name>, with <data> the XDG data folder: where copies go
// that the trash cannot take.
QString fallbackRoot(const QString& name);

} // namespace Trash
