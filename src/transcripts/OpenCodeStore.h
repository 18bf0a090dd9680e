#pragma once

#include "transcripts/Session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reads OpenCode's history: the SQLite database opencode.db (WAL mode; also
// opencode-<channel>.db beside it, or $OPENCODE_DB) with its tables session,
// message and part, and the JSON files older versions kept under
// storage/{session,message,part}/ (and project/<slug>/storage/). The
// database is opened read-only and never copied.
namespace OpenCodeStore {

// One stored session on its own, before sub-agent sessions join their roots.
struct Stored {
    // Agent "opencode"; id, start (time_created), end (the latest of
    // time_updated and its messages' times), prompts from user messages'
    // text parts that are not synthetic, one record per assistant message
    // (the sum of its step-finish parts, else its own tokens), oldest first.
    // `file` is the database, or the session's JSON file.
    Session session;
    QString directory; // the project folder, a trailing "/" dropped
    QString parentId;  // set for a sub-agent's task session
    QString title;

    friend bool operator==(const Stored&, const Stored&) = default;
};

enum class Status {
    Read,      // every session read
    Busy,      // the database was locked (SQLITE_BUSY): read again next time
    Unreadable // not an OpenCode database, or not there
};

struct Database {
    Status status = Status::Unreadable;
    QList<Stored> sessions; // in id order
};

// Reads every session of a database in one read transaction. Safe to call
// from any thread (one connection per call).
Database readDatabase(const QString& path);

// The session of one storage/session/<project>/<id>.json file with its
// messages (storage/message/<id>/) and their parts (storage/part/<message>/),
// `storage` being the storage folder. None when it cannot be read or names
// no id.
std::optional<Stored> readStorageSession(const QString& storage, const QString& sessionFile);

// The sessions with every sub-agent session's records added to its root
// parent's (through any chain of parents) and left out itself. A session
// whose chain of parents ends in a session that is not listed, or loops,
// stays on its own. Ids are taken to be unique. Records of a joined session
// are sorted again.
QList<Stored> joined(const QList<Stored>& sessions);

// The database files of an OpenCode data folder: opencode.db and
// opencode-<channel>.db, in name order.
QStringList databasesIn(const QString& dataFolder);

// The storage folders of an OpenCode data folder: storage/ and every
// project/<slug>/storage/ that exists.
QStringList storageFolders(const QString& dataFolder);

} // namespace OpenCodeStore
