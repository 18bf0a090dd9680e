#pragma once

#include "transcripts/Session.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

// The full-text index of every session's messages: one SQLite database with
// an FTS5 table, kept as a cache (deleting it loses nothing). A hit is one
// message: a prompt, an answer, a tool call (its name and input) or the
// first 4 KiB of a tool result.
//
// One SearchIndex is one connection; use it from one thread at a time. The
// writer brings the index up to date in batched transactions; readers on
// other connections see the last committed batch (WAL).
class SearchIndex {
public:
    SearchIndex();
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // $XDG_CACHE_HOME/Cobaltrow/search.sqlite, else ~/.cache/Cobaltrow/search.sqlite.
    static QString defaultPath();

    // Opens or creates the index. An index laid out by another version is
    // deleted and made again; a file that is not a readable index is moved
    // aside (to "<path>.damaged") and a new one made; `note` then says which.
    // False when no index can be made at the path.
    bool open(const QString& path, QString* note = nullptr);
    // Opens an existing index for queries only: nothing is created, moved or
    // written. False when there is no usable index at the path.
    bool openForReading(const QString& path);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    // A transcript to keep indexed and what the results list shows of it.
    struct Target {
        QString file;
        QString project;
        QString session;
        Instant start = 0;
        QString firstPrompt;
        // The agent that wrote it: "claude" (or empty), "codex", "gemini".
        QString agent = {};
    };
    struct Stats {
        int files = 0;       // targets looked at
        int indexed = 0;     // files read from the start
        int grown = 0;       // files read from where they had been read to
        int removed = 0;     // files that left the index
        qint64 bytes = 0;    // bytes read
        qint64 messages = 0; // messages added
    };
    // Brings the index in line with `targets`: new and changed files are read
    // whole, files that only grew from their last indexed line on, and files
    // not among the targets leave. `progress(done, total)` is called from this
    // thread between files; `cancel` stops between files (what is committed
    // stays).
    Stats update(const QList<Target>& targets, const std::function<void(int, int)>& progress = {},
                 const std::atomic<bool>* cancel = nullptr);

    struct Hit {
        QString project;
        QString session;
        QString file;
        qint64 line = 0; // 1-based line of the hit in its file
        QString snippet; // the hit in context; matched words between \x02 and \x03
        Instant start = 0;
        QString firstPrompt;
        double rank = 0; // lower is better
    };
    // Sessions whose messages match, each with its best hit, best first.
    QList<Hit> search(const QString& query, const std::optional<QString>& project = {},
                      int limit = 50);

    // Messages in the index, for tests and the benchmark.
    qint64 messageCount();
    // Whether SQLite and FTS5 find the database and the index consistent, and
    // the full-text index holds exactly the words of the stored texts.
    bool check();
    // Commits after this many bytes read or files (defaults: 32 MiB, 200).
    void setBatch(qint64 bytes, int files)
    {
        m_batchBytes = bytes;
        m_batchFiles = files;
    }

    // Bytes of tool output indexed per result.
    static constexpr int kResultBytes = 4096;

private:
    enum class Layout { Current, Other, Unusable };
    bool exec(const char* sql);
    bool createSchema();
    Layout usable(bool writable);

    struct Prepared;
    std::unique_ptr<Prepared> m_prepared;
    sqlite3* m_db = nullptr;
    qint64 m_batchBytes = qint64(32) << 20;
    int m_batchFiles = 200;
};
