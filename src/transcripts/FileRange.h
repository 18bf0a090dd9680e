#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

// Positioned reads of an open file, for the readers that check or fetch
// parts of a transcript without moving through it.
namespace FileRange {

// Reads up to `n` bytes at `at`, retrying interrupted and short reads until
// the end of the file; the bytes read, or -1 on an error.
ssize_t preadAll(int fd, char* into, size_t n, qint64 at);

// The bytes [from, to) of the file, fewer where it ends sooner; empty on an
// error or an empty range.
QByteArray readRange(int fd, qint64 from, qint64 to);

} // namespace FileRange
