#pragma once

#include "transcripts/Session.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;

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
// are sorted again; a sub-agent session of another file (the JSON storage's)
// is named in its root's otherFiles.
QList<Stored> joined(const QList<Stored>& sessions);

// The database files of an OpenCode data folder: opencode.db and
// opencode-<channel>.db, in name order.
QStringList databasesIn(const QString& dataFolder);

// The storage folders of an OpenCode data folder: storage/ and every
// project/<slug>/storage/ that exists.
QStringList storageFolders(const QString& dataFolder);

// The record the session reader makes of one message from its data and its
// parts' (in id order): the sum of its step-finish parts, else its own
// tokens, dated by its time.created (else `createdMs`); none for a message
// that is not an assistant's with tokens.
std::optional<UsageRecord> recordOf(std::string_view message,
                                    const std::vector<std::string_view>& parts,
                                    std::optional<qint64> createdMs = std::nullopt);

// One message of a database: its data and its parts' data, in id order.
struct StoredMessage {
    QByteArray data;
    qint64 createdMs = 0; // the message's time_created
    QList<QByteArray> parts;
};

// A read-only connection to one database (never creating it), for reading a
// session piece by piece. Each call is a statement (or one read transaction)
// of its own; a locked database makes it fail (busy() then tells), to be
// tried again later. For one thread at a time.
class Connection {
public:
    explicit Connection(const QString& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // Whether the last call failed on a lock.
    bool busy() const { return m_busy; }

    // The ids of a session's messages, oldest first; none on a failure.
    std::optional<QStringList> messageIds(const QString& sessionId);
    // The sessions whose parent is `sessionId`, oldest first; none on a
    // failure.
    std::optional<QStringList> children(const QString& sessionId);
    // The session without a parent in `directory` updated last.
    std::optional<QString> newestRoot(const QString& directory);
    // For each of `sessionIds`, the message of `sessionId` with the first
    // part (by id) whose data names it; none on a failure.
    std::optional<QHash<QString, QString>> messagesNaming(const QString& sessionId,
                                                          const QStringList& sessionIds);
    std::optional<StoredMessage> message(const QString& id);
    // The number of a session's parts and the latest time_updated of its
    // messages and parts.
    std::optional<std::pair<qint64, qint64>> partsVersion(const QString& sessionId);
    // One session as readDatabase() reads it, on its own.
    std::optional<Stored> session(const QString& id, Status& status);

private:
    std::optional<QStringList> column(const char* sql, const QString& param);

    QString m_path;
    sqlite3* m_db = nullptr;
    bool m_busy = false;
};

// The session `id` of a database with its sub-agent sessions' records (any
// depth) joined to it, as joined() joins them; none when the database was
// locked (`status` Busy), cannot be read or lacks the session.
std::optional<Stored> readJoinedSession(const QString& path, const QString& id, Status& status);

} // namespace OpenCodeStore
