#pragma once

#include "transcripts/Session.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

// The full-text index of every session's messages: one SQLite database with
// an FTS5 table, kept as a cache (deleting it loses nothing). A hit is one
// message: a prompt, an answer, a tool call (its name and input) or the
// first 4 KiB of a tool result.
//
// One SearchIndex is one connection; use it from one thread at a time. The
// writer brings the index up to date in batched transactions; readers on
// other connections see the last committed batch (WAL). Any number of
// writers and readers, in any number of processes, may share the files:
// the -wal and -shm files are never deleted, and an index is set aside
// (its three files renamed together) only by a writer that holds SQLite's
// write lock and found the damage itself.
class SearchIndex {
public:
    SearchIndex();
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // $XDG_CACHE_HOME/Cobaltrow/search.sqlite, else ~/.cache/Cobaltrow/search.sqlite.
    static QString defaultPath();

    // Opens or creates the index (its folder private to the user, its files
    // readable by the user only). An index laid out by another version is
    // emptied and made again; a file that is not a readable index is set
    // aside (as "<path>.damaged") and a new one made; `note` then says which.
    // False when no index can be made at the path (errorText() says why).
    bool open(const QString& path, QString* note = nullptr);
    // Opens an existing index for queries only: nothing is created, moved or
    // written. False when there is no usable index at the path.
    bool openForReading(const QString& path);
    bool isOpen() const { return m_db != nullptr; }
    void close();
    // Why the last open failed.
    const QString& errorText() const { return m_error; }
    // Whether the last open found the file damaged (not merely busy or
    // unreadable for now).
    bool foundDamage() const { return m_damaged; }

    // A transcript to keep indexed and what the results list shows of it.
    struct Target {
        QString file;
        QString project;
        QString session;
        Instant start = 0;
        QString firstPrompt;
        // The agent that wrote it: "claude" (or empty), "codex", "gemini",
        // "copilot", "qwen" or "opencode" (whose `file` names a session of
        // a database or storage file: OpenCodeConversation::sessionPath()).
        QString agent = {};
        // Its session is archived (its files are gone): every file indexed
        // for the session stays as it is, whether a target names it or not.
        bool archived = false;
    };
    // A file that is not (wholly) in the index, and why.
    struct Problem {
        QString file;
        QString project;
        QString session;
        QString agent;
        QString reason;
        friend bool operator==(const Problem&, const Problem&) = default;
    };
    struct Stats {
        int files = 0;       // targets looked at
        int indexed = 0;     // files read from the start
        int grown = 0;       // files read from where they had been read to
        int removed = 0;     // files that left the index
        qint64 bytes = 0;    // bytes read
        qint64 messages = 0; // messages added
        // The targets' files that could not be indexed, or only in part.
        QList<Problem> problems;
        // The index turned out damaged: set it aside and build it again.
        bool damaged = false;
    };
    // Brings the index in line with `targets`: new and changed files are read
    // whole, files that only grew from their last indexed line on, and files
    // not among the targets leave. `progress(done, total)` counts sessions
    // (the targets' project, agent and session) and is called from this
    // thread between files; `cancel` stops between files (what is committed
    // stays).
    Stats update(const QList<Target>& targets, const std::function<void(int, int)>& progress = {},
                 const std::atomic<bool>* cancel = nullptr);

    struct Hit {
        QString project;
        QString session;
        QString agent;
        QString file;
        qint64 line = 0; // 1-based line of the hit in its file
        QString snippet; // the hit in context; matched words between \x02 and \x03
        Instant start = 0;
        QString firstPrompt;
        double rank = 0; // lower is better
        int more = 0;    // the session's other matching messages
    };
    // The messages the index holds for one session, by file and line: the
    // texts kept of an archived session.
    struct Kept {
        QString file;
        qint64 line = 0;
        QString text;
    };
    QList<Kept> messagesOf(const QString& project, const QString& agent, const QString& session);

    // Sessions whose messages match (a session: its transcript, its
    // sub-agents' and its other files), each with its best hit, best first.
    // Every matching message is ranked; one that holds the query as typed
    // (case aside) ranks above those that only hold its words. `damaged`
    // tells of a stored text that did not unpack (its hit is left out).
    QList<Hit> search(const QString& query, const std::optional<QString>& project = {},
                      int limit = 50, bool* damaged = nullptr);

    enum class Health { Sound, Damaged, Unknown };
    // SQLite's quick_check of the whole file (Unknown: it could not run).
    Health quickCheck();
    // quick_check, and whether `query` is answered without a damaged page or
    // stored text: what a writer checks after a reader met damage.
    Health recheck(const QString& query);
    // Sets the open index aside and makes a new one in its place (for the
    // writer, after it found the index damaged); `note` says so.
    bool setAside(QString* note = nullptr);

    // Messages in the index, for tests and the benchmark.
    qint64 messageCount();
    // The least common word of the messages' texts found in at least
    // `share` (0...1) of them, and in how many; for the benchmark (it reads
    // the whole index).
    std::optional<std::pair<QString, qint64>> commonWord(double share);
    // Whether SQLite and FTS5 find the database and the index consistent, and
    // the full-text index holds exactly the words of the stored texts.
    bool check();
    // Commits after this many bytes read or files (defaults: 32 MiB, 200).
    void setBatch(qint64 bytes, int files)
    {
        m_batchBytes = bytes;
        m_batchFiles = files;
    }
    // While `stop` is set, every statement of this connection (an update's,
    // a check's) is cut short; set before open().
    void setStop(const std::atomic<bool>* stop) { m_stop = stop; }
    // Lines (and a .json chat's messages) longer than this are left out;
    // the catalogue's bound unless set.
    void setLineLimit(size_t bytes) { m_lineLimit = bytes; }

    // Bytes of tool output indexed per result.
    static constexpr int kResultBytes = 4096;
    // Messages indexed per file at most.
    static constexpr qint64 kMaxMessages = (qint64(1) << 24) - 1;

private:
    enum class Opened { Ok, Missing, Other, Damaged, Failed };
    bool exec(const char* sql);
    bool createSchema();
    Opened connect(bool writable);
    Opened layout(bool writable);
    bool create();
    bool emptyInPlace();
    void fail(const QString& what);

    struct Prepared;
    std::unique_ptr<Prepared> m_prepared;
    // Reading connections that search parts of a large index.
    std::vector<std::unique_ptr<SearchIndex>> m_helpers;
    bool m_helpersFailed = false;
    sqlite3* m_db = nullptr;
    QString m_path;
    QString m_error;
    bool m_damaged = false;
    quint64 m_dev = 0, m_ino = 0; // the database file the connection has open
    qint64 m_batchBytes = qint64(32) << 20;
    int m_batchFiles = 200;
    size_t m_lineLimit;
    const std::atomic<bool>* m_stop = nullptr;
};
