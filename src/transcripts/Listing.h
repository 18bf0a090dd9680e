#pragma once

#include <QString>
#include <QStringList>

// Plain file-system reads for discovery and reload. None of them asks for
// more than it needs, and every failure gives the empty answer.
namespace Listing {

// The names in a folder, hidden ones included, in byte order of their file
// names ("." and ".." left out). Empty when it cannot be listed.
QStringList entries(const QString& folder);

// Names whose extension (the text after the last ".") is exactly "jsonl".
bool isTranscriptName(const QString& name);

// The transcript names of a folder, in byte order.
QStringList transcripts(const QString& folder);

// Whether a folder exists at the path (symbolic links followed).
bool isFolder(const QString& path);
// Whether anything exists at the path (symbolic links followed).
bool exists(const QString& path);

} // namespace Listing
