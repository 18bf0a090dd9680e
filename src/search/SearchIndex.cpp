#include "search/SearchIndex.h"

#include "search/IndexedMessages.h"
#include "search/SearchQuery.h"
#include "transcripts/Conversation.h"
#include "transcripts/FileRange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bumped whenever the tables or what goes into them change: an index of
// another version is dropped and built again.
constexpr int kSchemaVersion = 2;
// Bytes from the start and from the end of what was read of a file whose
// digests tell a file that grew from one that was rewritten.
constexpr qint64 kFingerprint = 1024;
// Texts shorter than this are stored as they are: deflate gains nothing on
// them.
constexpr qsizetype kPackFrom = 48;
// The longest text a stored body may claim to unpack to.
constexpr quint64 kMaxText = quint64(1) << 30;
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

// What the files table keeps of a file's first or last bytes.
QByteArray digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Message texts are stored deflated: a body is either the text itself (as
// TEXT, when it is short or deflate does not make it smaller) or a BLOB of
// the text's length as a varint followed by the raw deflate stream.
class Packer {
public:
    Packer()
    {
        // A small hash table: it is cleared for every text, and texts are
        // short.
        m_ok = deflateInit2(&m_z, 1, Z_DEFLATED, -MAX_WBITS, 4, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Packer()
    {
        if (m_ok)
            deflateEnd(&m_z);
    }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // The packed body of `text`; null when the text is to be stored as it is.
    QByteArray pack(const QByteArray& text)
    {
        if (!m_ok || text.size() < kPackFrom)
            return {};
        const auto n = quint64(text.size());
        QByteArray out(qsizetype(10 + deflateBound(&m_z, uLong(n))), Qt::Uninitialized);
        auto* bytes = reinterpret_cast<unsigned char*>(out.data());
        size_t head = 0;
        for (quint64 v = n;; v >>= 7) {
            bytes[head++] = (unsigned char)((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
            if (v <= 0x7F)
                break;
        }
        deflateReset(&m_z);
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
        m_z.avail_in = uInt(n);
        m_z.next_out = bytes + head;
        m_z.avail_out = uInt(size_t(out.size()) - head);
        if (deflate(&m_z, Z_FINISH) != Z_STREAM_END || head + m_z.total_out >= n)
            return {};
        out.truncate(qsizetype(head + m_z.total_out));
        return out;
    }

private:
    z_stream m_z{};
    bool m_ok = false;
};

// The bodies of the messages being added. Their texts are packed on a
// second thread, a chunk at a time, while the writer goes on reading and
// indexing; flush() stores all that was added, and the writer calls it
// before it commits or takes messages out.
class BodyWriter {
public:
    explicit BodyWriter(Statement& insert) : m_insert(insert) { m_pool.setMaxThreadCount(1); }
    ~BodyWriter() { m_packing.waitForFinished(); }
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    void add(qint64 id, qint64 line, QByteArray text)
    {
        m_bytes += text.size();
        m_filling.push_back({id, line, std::move(text), {}});
        if (m_bytes >= kChunk)
            handOff();
    }

    void flush()
    {
        store();
        // What is left is packed here: a small update needs no second thread.
        for (Body& body : m_filling)
            body.packed = m_packer.pack(body.text);
        m_packed.swap(m_filling);
        insertPacked();
        m_bytes = 0;
    }

private:
    struct Body {
        qint64 id = 0;
        qint64 line = 0;
        QByteArray text;
        QByteArray packed;
    };

    void handOff()
    {
        store();
        m_packed.swap(m_filling);
        m_bytes = 0;
        m_packing = QtConcurrent::run(&m_pool, [this] {
            for (Body& body : m_packed)
                body.packed = m_packer.pack(body.text);
        });
    }

    // Waits for the chunk being packed and stores it.
    void store()
    {
        if (!m_packing.isValid())
            return;
        m_packing.waitForFinished();
        m_packing = {};
        insertPacked();
    }

    void insertPacked()
    {
        for (const Body& body : m_packed) {
            m_insert.bind(1, body.id);
            m_insert.bind(2, body.line);
            if (body.packed.isNull())
                m_insert.bind(3, body.text);
            else
                m_insert.bindBlob(3, body.packed);
            m_insert.run();
        }
        m_packed.clear();
    }

    Statement& m_insert;
    Packer m_packer;             // used by one chunk at a time
    std::vector<Body> m_filling; // added, not handed off yet
    std::vector<Body> m_packed;  // handed off; the worker's while it runs
    qint64 m_bytes = 0;
    QThreadPool m_pool;
    QFuture<void> m_packing;
};

// message_text(body): the text a body holds. An error for a body that does
// not unpack to the length it names.
struct Unpacker {
    z_stream z{};
    bool ok = false;
    Unpacker() { ok = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
    ~Unpacker()
    {
        if (ok)
            inflateEnd(&z);
    }
};

void messageText(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    if (sqlite3_value_type(v) != SQLITE_BLOB) {
        sqlite3_result_value(ctx, v);
        return;
    }
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    const auto n = size_t(sqlite3_value_bytes(v));
    quint64 length = 0;
    size_t head = 0;
    for (int shift = 0;; shift += 7) {
        if (head >= n || shift > 35) {
            sqlite3_result_error(ctx, "damaged message body", -1);
            return;
        }
        const unsigned char b = p[head++];
        length |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    auto* u = static_cast<Unpacker*>(sqlite3_user_data(ctx));
    if (!u->ok || length > kMaxText) {
        sqlite3_result_error(ctx, "damaged message body", -1);
        return;
    }
    auto* out = static_cast<char*>(sqlite3_malloc64(length + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    inflateReset(&u->z);
    u->z.next_in = const_cast<Bytef*>(p + head);
    u->z.avail_in = uInt(n - head);
    u->z.next_out = reinterpret_cast<Bytef*>(out);
    u->z.avail_out = uInt(length + 1);
    if (inflate(&u->z, Z_FINISH) != Z_STREAM_END || u->z.total_out != length) {
        sqlite3_free(out);
        sqlite3_result_error(ctx, "damaged message body", -1);
        return;
    }
    sqlite3_result_text64(ctx, out, length, sqlite3_free, SQLITE_UTF8);
}

// hit_rank(messages): how well the current row matches, lower is better.
// BM25 (k1 = 1.2, b = 0.75) with every term weighed alike: FTS5's bm25()
// counts the rows of each term of the query for its weights first, which
// on a large index costs more than ranking the rows themselves.
void hitRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
             sqlite3_value**)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    auto* average = static_cast<double*>(api->xGetAuxdata(fts, 0));
    if (!average) {
        sqlite3_int64 rows = 0;
        sqlite3_int64 tokens = 0;
        if (api->xRowCount(fts, &rows) != SQLITE_OK ||
            api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK) {
            sqlite3_result_error(ctx, "no row count", -1);
            return;
        }
        average = new double(rows > 0 && tokens > 0 ? double(tokens) / double(rows) : 1.0);
        if (api->xSetAuxdata(fts, average, [](void* p) { delete static_cast<double*>(p); }) !=
            SQLITE_OK) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    int length = 0;
    int instances = 0;
    if (api->xColumnSize(fts, -1, &length) != SQLITE_OK ||
        api->xInstCount(fts, &instances) != SQLITE_OK) {
        sqlite3_result_error(ctx, "no instances", -1);
        return;
    }
    std::vector<int> frequency(size_t(std::max(0, api->xPhraseCount(fts))), 0);
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 &&
            size_t(phrase) < frequency.size())
            ++frequency[size_t(phrase)];
    }
    const double norm = k1 * (1 - b + b * double(length) / *average);
    double score = 0;
    for (int f : frequency)
        score += double(f) * (k1 + 1) / (double(f) + norm);
    sqlite3_result_double(ctx, -score);
}

fts5_api* fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s);
    sqlite3_finalize(s);
    return api;
}

bool registerFunctions(sqlite3* db)
{
    auto* u = new Unpacker;
    if (sqlite3_create_function_v2(db, "message_text", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, u,
                                   messageText, nullptr, nullptr,
                                   [](void* p) { delete static_cast<Unpacker*>(p); }) != SQLITE_OK)
        return false;
    fts5_api* fts = fts5Api(db);
    return fts && fts->iVersion >= 2 &&
           fts->xCreateFunction(fts, "hit_rank", nullptr, hitRank, nullptr) == SQLITE_OK;
}

} // namespace

// The statements every search runs, prepared once per connection.
struct SearchIndex::Prepared {
    explicit Prepared(sqlite3* db)
        : candidates(db, "SELECT rowid, hit_rank(messages) FROM messages WHERE messages MATCH ? "
                         "ORDER BY rowid DESC"),
          file(db, "SELECT project, session, path, start, prompt FROM files WHERE id = ?"),
          line(db, "SELECT line FROM bodies WHERE id = ?"),
          project(db, "SELECT id FROM files WHERE project = ?")
    {}
    bool ok() const { return candidates && file && line && project; }
    Statement candidates, file, line, project;
};

SearchIndex::SearchIndex() = default;

SearchIndex::~SearchIndex()
{
    close();
}

void SearchIndex::close()
{
    m_prepared.reset();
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
    // The messages' texts live in `bodies`, stored deflated, with the line
    // they come from; the full-text table indexes them through the `texts`
    // view and keeps no copy of its own.
    return exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT "
                "NULL, project TEXT, session TEXT, start REAL, prompt TEXT, dev INTEGER, ino "
                "INTEGER, indexed INTEGER, mtime INTEGER, lines INTEGER, seq INTEGER, head BLOB, "
                "tail BLOB);"
                "CREATE INDEX IF NOT EXISTS files_project ON files(project);"
                "CREATE TABLE IF NOT EXISTS bodies(id INTEGER PRIMARY KEY, line INTEGER NOT "
                "NULL, body NOT NULL);"
                "CREATE VIEW IF NOT EXISTS texts(id, text) AS SELECT id, message_text(body) FROM "
                "bodies;"
                "CREATE VIRTUAL TABLE IF NOT EXISTS messages USING fts5(text, content = 'texts', "
                "content_rowid = 'id', tokenize = 'unicode61 remove_diacritics 2');") &&
           [this] {
               Statement s(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES('version', ?)");
               if (!s)
                   return false;
               s.bind(1, qint64(kSchemaVersion));
               return s.run();
           }();
}

// What the open database is: an index of this version (the tables of a new,
// empty one made when writable), one of another version, or neither.
SearchIndex::Layout SearchIndex::usable(bool writable)
{
    if (!registerFunctions(m_db))
        return Layout::Unusable;
    // The log of a large batch is cut back once it has been copied in.
    if (writable && (!exec("PRAGMA journal_mode = WAL;") || !exec("PRAGMA synchronous = NORMAL;") ||
                     !exec("PRAGMA journal_size_limit = 16777216;")))
        return Layout::Unusable;
    Statement tables(m_db, "SELECT count(*) FROM sqlite_schema");
    if (!tables || tables.step() != SQLITE_ROW)
        return Layout::Unusable;
    if (tables.integer(0) == 0)
        return writable && createSchema() ? Layout::Current : Layout::Unusable;
    Statement version(m_db, "SELECT value FROM meta WHERE key = 'version'");
    if (!version || version.step() != SQLITE_ROW ||
        sqlite3_column_type(version.get(), 0) != SQLITE_INTEGER)
        return Layout::Unusable;
    if (version.integer(0) != kSchemaVersion)
        return Layout::Other;
    // The tables must answer.
    Statement probe(m_db, "SELECT count(*) FROM files");
    Statement bodies(m_db, "SELECT line, message_text(body) FROM bodies LIMIT 1");
    Statement fts(m_db, "SELECT rowid FROM messages WHERE messages MATCH '\"probe\"' LIMIT 1");
    if (!probe || probe.step() != SQLITE_ROW || !bodies || !fts)
        return Layout::Unusable;
    const int b = bodies.step();
    const int rc = fts.step();
    return (b == SQLITE_ROW || b == SQLITE_DONE) && (rc == SQLITE_ROW || rc == SQLITE_DONE)
               ? Layout::Current
               : Layout::Unusable;
}

bool SearchIndex::open(const QString& path, QString* note)
{
    close();
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    bool busy = false;
    Layout layout = Layout::Unusable;
    auto attempt = [&] {
        if (sqlite3_open_v2(native.constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            close();
            return false;
        }
        sqlite3_busy_timeout(m_db, 5000);
        layout = usable(true);
        if (layout != Layout::Current) {
            const int code = sqlite3_errcode(m_db) & 0xFF;
            busy = layout == Layout::Unusable && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
            close();
            return false;
        }
        return true;
    };
    auto removeFiles = [&] {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    };
    if (attempt())
        return true;
    // Another connection holds it: not a damaged file.
    if (busy)
        return false;
    if (layout == Layout::Other) {
        // An index laid out by another version: a cache, made again.
        removeFiles();
        if (!attempt())
            return false;
        if (note)
            *note = QStringLiteral("The search index at %1 was made by another version of "
                                   "Cobaltrow; it is being rebuilt.")
                        .arg(path);
        return true;
    }
    // Damaged or unreadable: set aside and start again.
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::rename(path, aside);
    removeFiles();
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
    if (usable(false) != Layout::Current) {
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
    Statement insert(m_db, "INSERT INTO messages(rowid, text) VALUES(?, ?)");
    Statement insertBody(m_db, "INSERT INTO bodies(id, line, body) VALUES(?, ?, ?)");
    // The full-text table keeps no texts: what it indexed of a message is
    // taken out with the text it was given, which its body still holds.
    Statement unindex(m_db, "INSERT INTO messages(messages, rowid, text) SELECT 'delete', id, "
                            "text FROM texts WHERE id BETWEEN ? AND ?");
    Statement dropBodies(m_db, "DELETE FROM bodies WHERE id BETWEEN ? AND ?");
    Statement dropFile(m_db, "DELETE FROM files WHERE id = ?");
    Statement addFile(m_db, "INSERT INTO files(path) VALUES(?)");
    Statement saveFile(m_db, "UPDATE files SET project = ?, session = ?, start = ?, prompt = ?, "
                             "dev = ?, ino = ?, indexed = ?, mtime = ?, lines = ?, seq = ?, head "
                             "= ?, tail = ? WHERE id = ?");
    Statement saveMeta(
        m_db, "UPDATE files SET project = ?, session = ?, start = ?, prompt = ? WHERE id = ?");
    if (!insert || !insertBody || !unindex || !dropBodies || !dropFile || !addFile || !saveFile ||
        !saveMeta)
        return stats;
    BodyWriter bodies(insertBody);

    auto dropMessages = [&](qint64 file) {
        bodies.flush();
        for (Statement* s : {&unindex, &dropBodies}) {
            s->bind(1, rowidOf(file, 0));
            s->bind(2, rowidOf(file, 0xFFFFFFFF));
            if (!s->run() && s == &unindex) {
                // A body that no longer unpacks: the words indexed from it
                // cannot be taken out. The file is marked so that the next
                // open sets it aside and builds the index again.
                exec("UPDATE meta SET value = 'damaged' WHERE key = 'version'");
            }
        }
    };
    auto removeFile = [&](const FileRow& r) {
        dropMessages(r.id);
        dropFile.bind(1, r.id);
        dropFile.run();
    };

    qint64 batchBytes = 0;
    int batchFiles = 0;
    exec("BEGIN");
    auto commitIfFull = [&] {
        if (batchBytes >= m_batchBytes || batchFiles >= m_batchFiles) {
            bodies.flush();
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
            const qint64 ends = std::min(row.indexed, kFingerprint);
            const bool prefixKept =
                same && size >= row.indexed && digest(readRange(fd, 0, ends)) == row.head &&
                digest(readRange(fd, row.indexed - ends, row.indexed)) == row.tail;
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
                dropMessages(row.id);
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
            for (IndexedMessage& m : extracted) {
                const qint64 rowid = rowidOf(row.id, row.seq++);
                insert.bind(1, rowid);
                insert.bind(2, m.text);
                insert.run();
                bodies.add(rowid, m.line, std::move(m.text));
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
        row.head = digest(readRange(fd, 0, std::min(consumed, kFingerprint)));
        row.tail = digest(readRange(fd, std::max<qint64>(0, consumed - kFingerprint), consumed));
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
    bodies.flush();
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
    if (!m_prepared)
        m_prepared = std::make_unique<Prepared>(m_db);
    Prepared& p = *m_prepared;
    if (!p.ok())
        return out;
    // Ranking every match of a common word would take long in a large
    // index: the newest matches are read, in the index's order, up to a
    // bound, and ranked among themselves.
    constexpr int kCandidates = 4000;
    QSet<qint64> inProject;
    if (project) {
        p.project.bind(1, *project);
        while (p.project.step() == SQLITE_ROW)
            inProject.insert(p.project.integer(0));
        p.project.reset();
        if (inProject.isEmpty())
            return out;
    }
    struct Candidate {
        qint64 rowid;
        double rank;
    };
    std::vector<Candidate> found;
    p.candidates.bind(1, match);
    while (int(found.size()) < kCandidates && p.candidates.step() == SQLITE_ROW) {
        const qint64 rowid = p.candidates.integer(0);
        if (project && !inProject.contains(rowid >> 32))
            continue;
        found.push_back({rowid, p.candidates.real(1)});
    }
    p.candidates.reset();
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });

    // Each session's best hit, best first.
    std::vector<Candidate> shown;
    QSet<qint64> seen;
    for (const Candidate& c : found) {
        if (int(shown.size()) >= limit)
            break;
        if (!seen.contains(c.rowid >> 32)) {
            seen.insert(c.rowid >> 32);
            shown.push_back(c);
        }
    }
    if (shown.empty())
        return out;

    // The snippets of the shown hits, in one pass over the rows they span:
    // a query per row would seek every term in every segment of the index
    // again.
    QHash<qint64, QString> snippets;
    {
        qint64 low = shown.front().rowid;
        qint64 high = low;
        QByteArray ids;
        for (const Candidate& c : shown) {
            low = std::min(low, c.rowid);
            high = std::max(high, c.rowid);
            ids += (ids.isEmpty() ? "" : ",") + QByteArray::number(c.rowid);
        }
        const QByteArray sql = "SELECT rowid, snippet(messages, 0, char(2), char(3), '\u2026', "
                               "16) FROM messages WHERE messages MATCH ? AND rowid BETWEEN ? AND "
                               "? AND +rowid IN (" +
                               ids + ")";
        Statement snippet(m_db, sql.constData());
        if (snippet) {
            snippet.bind(1, match);
            snippet.bind(2, low);
            snippet.bind(3, high);
            while (snippet.step() == SQLITE_ROW)
                snippets.insert(snippet.integer(0), snippet.text(1));
        }
    }

    for (const Candidate& c : shown) {
        p.file.bind(1, c.rowid >> 32);
        if (p.file.step() != SQLITE_ROW) {
            p.file.reset();
            continue;
        }
        Hit h;
        h.project = p.file.text(0);
        h.session = p.file.text(1);
        h.file = p.file.text(2);
        h.start = p.file.real(3);
        h.firstPrompt = p.file.text(4);
        p.file.reset();
        p.line.bind(1, c.rowid);
        h.line = p.line.step() == SQLITE_ROW ? p.line.integer(0) : 0;
        p.line.reset();
        h.rank = c.rank;
        h.snippet = snippets.value(c.rowid);
        out.append(h);
    }
    return out;
}

qint64 SearchIndex::messageCount()
{
    Statement s(m_db, "SELECT count(*) FROM bodies");
    return s && s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

bool SearchIndex::check()
{
    Statement quick(m_db, "PRAGMA quick_check");
    if (!quick || quick.step() != SQLITE_ROW || quick.text(0) != QLatin1String("ok"))
        return false;
    if (!exec("INSERT INTO messages(messages) VALUES('integrity-check')"))
        return false;
    // FTS5 checks its own structures only: that it holds each word of each
    // stored text where the text has it, and nothing else, is checked
    // against an index made afresh from the texts.
    const auto dropTemp = qScopeGuard([this] {
        exec("DROP TABLE IF EXISTS temp.check_words; DROP TABLE IF EXISTS temp.check_fresh;"
             "DROP TABLE IF EXISTS temp.check_index;");
    });
    if (!exec("CREATE VIRTUAL TABLE temp.check_index USING fts5(text, tokenize = 'unicode61 "
              "remove_diacritics 2');"
              "INSERT INTO temp.check_index(rowid, text) SELECT id, text FROM texts;"
              "CREATE VIRTUAL TABLE temp.check_words USING fts5vocab(main, messages, instance);"
              "CREATE VIRTUAL TABLE temp.check_fresh USING fts5vocab(temp, check_index, "
              "instance);"))
        return false;
    Statement differ(m_db, "SELECT (SELECT count(*) FROM (SELECT * FROM temp.check_words EXCEPT "
                           "SELECT * FROM temp.check_fresh)) + (SELECT count(*) FROM (SELECT * "
                           "FROM temp.check_fresh EXCEPT SELECT * FROM temp.check_words))");
    return differ && differ.step() == SQLITE_ROW && differ.integer(0) == 0;
}
