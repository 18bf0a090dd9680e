#pragma once

#include <QByteArray>
#include <QString>

// Replacing a file whole, so that no reader, crash or full disk ever sees it
// half written: the bytes go to a temporary file in the target's folder,
// which is flushed to the disk and renamed over the target; the folder is
// then flushed so that the rename lasts. Failures carry the system's error
// number and its description. Any thread; nothing is shared.
namespace AtomicFile {

struct Result {
    int error = 0;  // the errno of the failure; 0 when the file was written
    QString reason; // the system's description of the failure ("No space left on device")

    explicit operator bool() const { return error == 0; }
};

struct Options {
    // Make the missing folders of the path (and of a link's target) first.
    bool createFolders = false;
    // The permission bits of a file that did not exist, before the umask.
    unsigned newFileMode = 0666;
};

// Replaces the file at `path` with `data`. When `path` is a symbolic link
// (or a chain of them), the file the last one names is written and the links
// stay. An existing file keeps its permission bits (and its owner where the
// system allows). Something at the target that is not a regular file (a
// folder, a device, a pipe) is never replaced: the result is EISDIR for a
// folder, EINVAL ("Not a regular file") otherwise. On failure the old file is
// as it was and no temporary file is left behind.
Result write(const QString& path, const QByteArray& data, const Options& options = {});

// Where `path` finally leads through symbolic links: `path` itself when it is
// no link, otherwise the absolute or folder-joined path the last link names
// (it may not exist yet). Returns 0 or the errno of the failure (ELOOP for a
// loop).
int finalTarget(const QString& path, QString& target);

// Creates `folder` and every missing parent. An existing folder is no error.
// Returns 0 or the errno of the failure.
int makeFolders(const QString& folder);

// The system's description of an error number.
QString describe(int error);

} // namespace AtomicFile
