#include "search/SearchIndex.h"

#include "search/IndexedMessages.h"
#include "search/SearchQuery.h"
#include "transcripts/Conversation.h"
#include "transcripts/FileRange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bumped whenever the tables or what goes into them change: an index of
// another version is dropped and built again.
constexpr int kSchemaVersion = 1;
// Bytes kept from the start and from the end of what was read of a file, to
// tell a file that grew from one that was rewritten.
constexpr qint64 kFingerprint = 1024;
constexpr qint64 kChunk = qint64(1) << 20;

class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }

    void bind(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bind(int i, double v) { sqlite3_bind_double(m_stmt, i, v); }
    void bind(int i, const QByteArray& utf8)
    {
        sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, const QString& s) { bind(i, s.toUtf8()); }
    void bindBlob(int i, const QByteArray& b)
    {
        sqlite3_bind_blob(m_stmt, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_stmt); }
    bool run()
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    qint64 integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    double real(int c) const { return sqlite3_column_double(m_stmt, c); }
    QString text(int c) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c)),
                                 sqlite3_column_bytes(m_stmt, c));
    }
    QByteArray blob(int c) const
    {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, c)),
                          sqlite3_column_bytes(m_stmt, c));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

struct FileRow {
    qint64 id = 0;
    qint64 dev = 0, ino = 0;
    qint64 indexed = 0; // bytes read: up to the end of the last complete line
    qint64 mtime = 0;
    qint64 lines = 0; // complete lines read
    qint64 seq = 0;   // messages added (the next rowid's low half)
    QByteArray head, tail;
    QString project, session, prompt;
    double start = 0;
};

using FileRange::preadAll;
using FileRange::readRange;

static_assert(SearchIndex::kResultBytes == IndexedMessages::kResultBytes);

qint64 rowidOf(qint64 file, qint64 seq)
{
    return (file << 32) | (seq & 0xFFFFFFFF);
}

} // namespace

SearchIndex::~SearchIndex()
{
    close();
}

void SearchIndex::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QString SearchIndex::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/Cobaltrow/search.sqlite");
}

bool SearchIndex::exec(const char* sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SearchIndex::createSchema()
{
    return exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT "
                "NULL, project TEXT, session TEXT, start REAL, prompt TEXT, dev INTEGER, ino "
                "INTEGER, indexed INTEGER, mtime INTEGER, lines INTEGER, seq INTEGER, head BLOB, "
                "tail BLOB);"
                "CREATE INDEX IF NOT EXISTS files_project ON files(project);"
                "CREATE VIRTUAL TABLE IF NOT EXISTS messages USING fts5(text, line UNINDEXED, "
                "tokenize = 'unicode61 remove_diacritics 2');") &&
           [this] {
               Statement s(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES('version', ?)");
               if (!s)
                   return false;
               s.bind(1, qint64(kSchemaVersion));
               return s.run();
           }();
}

// Whether the open database is an index of this version (making the tables
// of a new, empty one).
bool SearchIndex::usable(bool writable)
{
    if (writable && (!exec("PRAGMA journal_mode = WAL;") || !exec("PRAGMA synchronous = NORMAL;")))
        return false;
    Statement tables(m_db, "SELECT count(*) FROM sqlite_schema");
    if (!tables || tables.step() != SQLITE_ROW)
        return false;
    if (tables.integer(0) == 0)
        return writable && createSchema();
    Statement version(m_db, "SELECT value FROM meta WHERE key = 'version'");
    if (!version || version.step() != SQLITE_ROW || version.integer(0) != kSchemaVersion)
        return false;
    // The tables must answer.
    Statement probe(m_db, "SELECT count(*) FROM files");
    Statement fts(m_db, "SELECT rowid FROM messages WHERE messages MATCH '\"probe\"' LIMIT 1");
    if (!probe || probe.step() != SQLITE_ROW || !fts)
        return false;
    const int rc = fts.step();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool SearchIndex::open(const QString& path, QString* note)
{
    close();
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    bool busy = false;
    auto attempt = [&] {
        if (sqlite3_open_v2(native.constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            close();
            return false;
        }
        sqlite3_busy_timeout(m_db, 5000);
        if (!usable(true)) {
            const int code = sqlite3_errcode(m_db) & 0xFF;
            busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
            close();
            return false;
        }
        return true;
    };
    if (attempt())
        return true;
    // Another connection holds it: not a damaged file.
    if (busy)
        return false;
    // Damaged, unreadable or of another version: set aside and start again.
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::rename(path, aside);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    if (!attempt())
        return false;
    if (note)
        *note = QStringLiteral("The search index at %1 could not be read; it was set aside as %2 "
                               "and is being rebuilt.")
                    .arg(path, aside);
    return true;
}

bool SearchIndex::openForReading(const QString& path)
{
    close();
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        close();
        return false;
    }
    sqlite3_busy_timeout(m_db, 2000);
    if (!usable(false)) {
        close();
        return false;
    }
    return true;
}

SearchIndex::Stats SearchIndex::update(const QList<Target>& targets,
                                       const std::function<void(int, int)>& progress,
                                       const std::atomic<bool>* cancel)
{
    Stats stats;
    if (!m_db)
        return stats;
    QHash<QString, FileRow> known;
    {
        Statement all(m_db, "SELECT path, id, dev, ino, indexed, mtime, lines, seq, head, tail, "
                            "project, session, prompt, start FROM files");
        while (all && all.step() == SQLITE_ROW) {
            FileRow r;
            r.id = all.integer(1);
            r.dev = all.integer(2);
            r.ino = all.integer(3);
            r.indexed = all.integer(4);
            r.mtime = all.integer(5);
            r.lines = all.integer(6);
            r.seq = all.integer(7);
            r.head = all.blob(8);
            r.tail = all.blob(9);
            r.project = all.text(10);
            r.session = all.text(11);
            r.prompt = all.text(12);
            r.start = all.real(13);
            known.insert(all.text(0), r);
        }
    }
    Statement insert(m_db, "INSERT INTO messages(rowid, text, line) VALUES(?, ?, ?)");
    Statement dropMessages(m_db, "DELETE FROM messages WHERE rowid BETWEEN ? AND ?");
    Statement dropFile(m_db, "DELETE FROM files WHERE id = ?");
    Statement addFile(m_db, "INSERT INTO files(path) VALUES(?)");
    Statement saveFile(m_db, "UPDATE files SET project = ?, session = ?, start = ?, prompt = ?, "
                             "dev = ?, ino = ?, indexed = ?, mtime = ?, lines = ?, seq = ?, head "
                             "= ?, tail = ? WHERE id = ?");
    Statement saveMeta(
        m_db, "UPDATE files SET project = ?, session = ?, start = ?, prompt = ? WHERE id = ?");
    if (!insert || !dropMessages || !dropFile || !addFile || !saveFile || !saveMeta)
        return stats;

    auto removeFile = [&](const FileRow& r) {
        dropMessages.bind(1, rowidOf(r.id, 0));
        dropMessages.bind(2, rowidOf(r.id, 0xFFFFFFFF));
        dropMessages.run();
        dropFile.bind(1, r.id);
        dropFile.run();
    };

    qint64 batchBytes = 0;
    int batchFiles = 0;
    exec("BEGIN");
    auto commitIfFull = [&] {
        if (batchBytes >= m_batchBytes || batchFiles >= m_batchFiles) {
            exec("COMMIT");
            exec("BEGIN");
            batchBytes = 0;
            batchFiles = 0;
        }
    };

    QSet<QString> wanted;
    const int total = int(targets.size());
    for (int i = 0; i < total; ++i) {
        if (cancel && cancel->load())
            break;
        if (progress)
            progress(i, total);
        const Target& t = targets[i];
        wanted.insert(t.file);
        ++stats.files;
        auto it = known.find(t.file);
        const int fd =
            ::open(QFile::encodeName(t.file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            continue; // left for the removal below
        }
        const auto closer = qScopeGuard([fd] { ::close(fd); });
        const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const qint64 size = qint64(st.st_size);

        IndexedMessages messages(Conversation::formatOf(t.agent, t.file));
        std::vector<IndexedMessage> extracted;
        FileRow row;
        qint64 from = 0;
        bool fresh = true;
        if (it != known.end()) {
            row = *it;
            const bool same = row.dev == qint64(st.st_dev) && row.ino == qint64(st.st_ino);
            const bool prefixKept =
                same && size >= row.indexed && readRange(fd, 0, row.head.size()) == row.head &&
                readRange(fd, row.indexed - row.tail.size(), row.indexed) == row.tail;
            if (prefixKept && row.mtime == mtime && size == row.indexed) {
                // Unchanged; only what the results list shows may differ.
                if (row.project != t.project || row.session != t.session || row.start != t.start ||
                    row.prompt != t.firstPrompt) {
                    saveMeta.bind(1, t.project);
                    saveMeta.bind(2, t.session);
                    saveMeta.bind(3, t.start);
                    saveMeta.bind(4, t.firstPrompt);
                    saveMeta.bind(5, row.id);
                    saveMeta.run();
                }
                continue;
            }
            if (prefixKept && size >= row.indexed && !messages.wholeDocument()) {
                from = row.indexed;
                fresh = false;
            } else {
                dropMessages.bind(1, rowidOf(row.id, 0));
                dropMessages.bind(2, rowidOf(row.id, 0xFFFFFFFF));
                dropMessages.run();
                row.lines = 0;
                row.seq = 0;
            }
        } else {
            addFile.bind(1, t.file);
            if (!addFile.run())
                continue;
            row.id = sqlite3_last_insert_rowid(m_db);
        }

        auto store = [&] {
            for (const IndexedMessage& m : extracted) {
                insert.bind(1, rowidOf(row.id, row.seq++));
                insert.bind(2, m.text);
                insert.bind(3, m.line);
                insert.run();
                ++stats.messages;
            }
        };
        // Read the complete lines from `from` on.
        qint64 at = from;
        qint64 consumed = from;
        QByteArray carry;
        std::unique_ptr<char[]> buffer(new char[size_t(kChunk)]);
        for (;;) {
            const ssize_t n = preadAll(fd, buffer.get(), size_t(kChunk), at);
            if (n <= 0)
                break;
            at += n;
            stats.bytes += n;
            const char* p = buffer.get();
            const char* stop = p + n;
            while (p < stop) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
                if (!nl) {
                    carry.append(p, qsizetype(stop - p));
                    break;
                }
                std::string_view line;
                if (!carry.isEmpty()) {
                    carry.append(p, qsizetype(nl - p));
                    line = std::string_view(carry.constData(), size_t(carry.size()));
                } else {
                    line = std::string_view(p, size_t(nl - p));
                }
                consumed += qint64(line.size()) + 1;
                ++row.lines;
                extracted.clear();
                messages.addLine(line, row.lines, extracted);
                store();
                carry.clear();
                p = nl + 1;
            }
        }
        // A whole document is read through its last line.
        extracted.clear();
        if (messages.finish(std::string_view(carry.constData(), size_t(carry.size())), extracted)) {
            consumed += carry.size();
            store();
        }
        row.indexed = consumed;
        row.dev = qint64(st.st_dev);
        row.ino = qint64(st.st_ino);
        row.mtime = mtime;
        row.head = readRange(fd, 0, std::min(consumed, kFingerprint));
        row.tail = readRange(fd, std::max<qint64>(0, consumed - kFingerprint), consumed);
        saveFile.bind(1, t.project);
        saveFile.bind(2, t.session);
        saveFile.bind(3, t.start);
        saveFile.bind(4, t.firstPrompt);
        saveFile.bind(5, row.dev);
        saveFile.bind(6, row.ino);
        saveFile.bind(7, row.indexed);
        // A file still being written (a line without its line feed) is
        // looked at again next time.
        saveFile.bind(8, consumed == size ? mtime : qint64(0));
        saveFile.bind(9, row.lines);
        saveFile.bind(10, row.seq);
        saveFile.bindBlob(11, row.head);
        saveFile.bindBlob(12, row.tail);
        saveFile.bind(13, row.id);
        saveFile.run();
        (fresh ? stats.indexed : stats.grown) += 1;
        batchBytes += at - from;
        ++batchFiles;
        commitIfFull();
    }
    if (!(cancel && cancel->load())) {
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            if (wanted.contains(it.key()))
                continue;
            removeFile(*it);
            ++stats.removed;
        }
        // Targets that could not be read leave too.
        for (const Target& t : targets) {
            if (QFileInfo(t.file).isFile())
                continue;
            if (auto k = known.find(t.file); k != known.end()) {
                removeFile(*k);
                ++stats.removed;
            }
        }
    }
    exec("COMMIT");
    if (progress)
        progress(total, total);
    return stats;
}

QList<SearchIndex::Hit> SearchIndex::search(const QString& query,
                                            const std::optional<QString>& project, int limit)
{
    QList<Hit> out;
    const QString match = SearchQuery::parse(query).toFts();
    if (!m_db || match.isEmpty() || limit <= 0)
        return out;
    // Ranking every match of a common word would take long in a large
    // index: the newest matches are read, in the index's order, up to a
    // bound, and ranked among themselves.
    constexpr int kCandidates = 4000;
    QSet<qint64> inProject;
    if (project) {
        Statement ids(m_db, "SELECT id FROM files WHERE project = ?");
        if (!ids)
            return out;
        ids.bind(1, *project);
        while (ids.step() == SQLITE_ROW)
            inProject.insert(ids.integer(0));
        if (inProject.isEmpty())
            return out;
    }
    Statement candidates(
        m_db, "SELECT rowid, line, rank FROM messages WHERE messages MATCH ? ORDER BY rowid DESC");
    if (!candidates)
        return out;
    candidates.bind(1, match);
    struct Candidate {
        qint64 rowid, line;
        double rank;
    };
    std::vector<Candidate> found;
    while (int(found.size()) < kCandidates && candidates.step() == SQLITE_ROW) {
        const qint64 rowid = candidates.integer(0);
        if (project && !inProject.contains(rowid >> 32))
            continue;
        found.push_back({rowid, candidates.integer(1), candidates.real(2)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    Statement snippet(m_db, "SELECT snippet(messages, 0, char(2), char(3), '\u2026', 16) FROM "
                            "messages WHERE messages MATCH ? AND rowid = ?");
    Statement file(m_db, "SELECT project, session, path, start, prompt FROM files WHERE id = ?");
    if (!snippet || !file)
        return out;
    QSet<qint64> seen;
    for (const Candidate& c : found) {
        if (out.size() >= limit)
            break;
        const qint64 id = c.rowid >> 32;
        if (seen.contains(id))
            continue;
        seen.insert(id);
        file.bind(1, id);
        if (file.step() != SQLITE_ROW) {
            file.reset();
            continue;
        }
        Hit h;
        h.project = file.text(0);
        h.session = file.text(1);
        h.file = file.text(2);
        h.start = file.real(3);
        h.firstPrompt = file.text(4);
        file.reset();
        h.line = c.line;
        h.rank = c.rank;
        snippet.bind(1, match);
        snippet.bind(2, c.rowid);
        if (snippet.step() == SQLITE_ROW)
            h.snippet = snippet.text(0);
        snippet.reset();
        out.append(h);
    }
    return out;
}

qint64 SearchIndex::messageCount()
{
    Statement s(m_db, "SELECT count(*) FROM messages");
    return s && s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

bool SearchIndex::check()
{
    Statement quick(m_db, "PRAGMA quick_check");
    if (!quick || quick.step() != SQLITE_ROW || quick.text(0) != QLatin1String("ok"))
        return false;
    return exec("INSERT INTO messages(messages) VALUES('integrity-check')");
}
