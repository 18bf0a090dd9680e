#pragma once

#include "catalogue/CatalogueLoader.h"
#include "catalogue/Project.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct sqlite3;

// A session as Forget names it: its project, agent and id.
struct SessionKey {
    QString project;
    QString agent;
    QString id;

    friend bool operator==(const SessionKey&, const SessionKey&) = default;
};
size_t qHash(const SessionKey& k, size_t seed = 0) noexcept;
Q_DECLARE_METATYPE(SessionKey)

// What a reload published and what it learnt of each file: the catalogue a
// start shows before it reads any transcript, and the cache its check of the
// files goes on from.
struct HistorySnapshot {
    QList<Project> projects;
    SessionMap sessions; // archived sessions included
    CatalogueCache cache;
    QStringList watchFolders;
    // Archived sessions that their files would make again (sub-agent
    // transcripts without theirs) but that were forgotten.
    QSet<SessionKey> forgotten;
    // When the store was made: since when it keeps what the files lose.
    std::optional<Instant> created;
};

// The history store: one SQLite database (WAL) that keeps the last published
// catalogue, archived sessions included, and every file's identity and
// parse. Costs are never kept: records are. One connection; not
// thread-safe: its owner uses it from one thread.
//
// Schema (user_version 1, application_id "CbRw"):
//   projects(position, path, claude_dir, added): the project list in order;
//   sessions(project, agent, id, file, archived, data): one row per session,
//     `data` the packed session (HistoryPacking), `archived` when its file
//     was first found missing (null while it is there);
//   files(path, kind, data): per file the cache entry of the last reload:
//     0 a Claude transcript, 1 a Claude sub-agent transcript, 2 a Codex
//     rollout, 3 a Gemini chat, 4 a sub-agent folder without its transcript;
//     a parse equal to the published session of the file is written as a
//     mark, not again;
//   forgotten(project, agent, id); meta(key, value): "watchFolders", "created".
class HistoryDatabase {
public:
    static constexpr int kVersion = 1;

    // $XDG_DATA_HOME/Cobaltrow/history.sqlite.
    static QString defaultPath();

    explicit HistoryDatabase(QString path);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    const QString& path() const { return m_path; }

    enum class Open {
        Ready,   // an existing store of this version
        Created, // a new, empty store
        Damaged, // there, but SQLite cannot open it, or it is not a store of ours
                 // (the lock is held: setAside() may move it)
        Newer,   // written by a newer version: never written to
        Failed,  // cannot be made (an unwritable folder)
        Busy,    // another process writes it: open for reading only
    };
    // Opens (or creates) the file for writing: its folder 0700, the files
    // 0600. One process writes a store: it holds a lock on "<path>.lock"
    // while the store is open; another one gets Busy and may only read.
    Open open();
    bool isWritable() const { return m_lock >= 0; }
    bool isOpen() const { return m_db != nullptr; }
    void close();
    // SQLite's quick_check.
    bool check();
    // Closes the connection and moves the file and its -wal and -shm files
    // aside, to "<name>.damaged" (or "<name>.damaged-2", ... when taken);
    // the new name of the database, or empty when it could not be moved.
    QString setAside();

    // The published part; none when the store cannot be read back whole.
    std::optional<HistorySnapshot> readCatalogue();
    // The files' entries into `snapshot.cache`, parses equal to a published
    // session sharing its records; false when they cannot be read back.
    bool readFiles(HistorySnapshot& snapshot);

    // Drops every file entry (ones that did not read back): the next write
    // writes them all again.
    bool clearFiles();

    // Writes `next` where it differs from what was written last (or read),
    // in one transaction: a kill loses at most this write.
    bool write(const HistorySnapshot& next);
    // Removes these sessions and files (Forget), in one transaction.
    bool forget(const QList<SessionKey>& sessions, const QSet<SessionKey>& forgotten);

    const QString& lastError() const { return m_error; }

private:
    bool exec(const char* sql);
    void closeConnection(); // the lock stays
    bool createSchema();
    void fail(const char* what);

    QString m_path;
    sqlite3* m_db = nullptr;
    int m_lock = -1; // the lock file, held while open for writing
    QString m_error;
    // What the file holds now, to write only what changed.
    struct Written;
    std::unique_ptr<Written> m_written;
};
