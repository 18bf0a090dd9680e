#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reading and writing of the context files, on POSIX calls so
// that failures carry the system's own error numbers.
namespace TextFile {

// The contents of the regular file at `path` (links followed) as UTF-8 text.
// Anything else (no such file, a folder, a device or pipe, no permission,
// bytes that are not valid UTF-8) gives the empty text.
QString read(const QString& path);

// Creates `folder` and every missing parent. An existing folder is no error.
// Returns 0 or the errno of the failure.
int makeFolders(const QString& folder);

// Replaces the file at `path` with `data` atomically: the bytes go to a
// temporary file in the same folder, which is then renamed over the target,
// so a failed write leaves the old file whole. Missing folders are created
// first. When `path` is a symbolic link the link's final target is written
// and the link stays. An existing file keeps its permissions (and its owner
// when the system allows). Returns 0 or the errno of the failure.
int write(const QString& path, const QByteArray& data);

// Where `path` finally leads through symbolic links: `path` itself when it
// is no link, otherwise the absolute or folder-joined path the last link
// names (it may not exist yet). Returns 0 or the errno of the failure
// (ELOOP for a loop).
int finalTarget(const QString& path, QString& target);

// The folder part of a path: everything before its last "/" ("/" for a
// file directly in the root folder, empty without any "/").
QString folderOf(const QString& path);

} // namespace TextFile
