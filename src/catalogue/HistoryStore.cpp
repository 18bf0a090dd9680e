/*
 * Keeps the published catalogue and the parse results behind it in one SQLite database, with one
 * process at a time as its writer. open() takes the lock and finds out what the file is; then
 * readCatalogue() and, after it, readFiles() load the tables and note in m_written what the rows
 * hold. write() and forget() work out their changes from that note, apply them in one transaction
 * and update the note after the commit. Entries of the files table may point at a session instead
 * of repeating it, so the sessions have to be loaded first.
 */
#include "catalogue/HistoryStore.h"

#include "catalogue/AtomicFile.h"
#include "catalogue/HistoryPacking.h"
#include "catalogue/PriceStore.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using HistoryPacking::NamePool;
using HistoryPacking::Reader;
using HistoryPacking::Writer;

size_t qHash(const SessionKey& k, size_t seed) noexcept
{
    return qHashMulti(seed, k.project, k.agent, k.id);
}

namespace {

constexpr int kApplicationId = 0x43625277; // "CbRw", 1130517111
// createSchema() spells the id in decimal inside its SQL text, which cannot use the constant. A
// changed constant fails here, and the SQL has to change with it.
static_assert(kApplicationId == 1130517111);

// The numbers are stored in the kind column of files, and readFiles() picks the layout by them, so
// an existing one must keep its meaning.
enum Kind { TranscriptKind = 0, SubagentKind = 1, RolloutKind = 2, ChatKind = 3, OrphanKind = 4 };

// How a cache entry's parse is written: not at all, as "the published
// session of this file", as the entry's own parse, or packed.
enum Mode : quint64 { None = 0, Published = 1, Own = 2, Packed = 3 };

// Owns one prepared statement and finalizes it on destruction; it cannot be copied, since two
// owners would finalize it twice. SQL that fails to prepare leaves it null, so callers test it
// before use. Parameters count from 1, columns from 0.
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

    void bind(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bind(int i, double v) { sqlite3_bind_double(m_stmt, i, v); }
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    void bind(int i, const QString& s)
    {
        const QByteArray utf8 = s.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; `utf8` is gone when this returns,
        // before the statement runs.
        sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int i, const QByteArray& b)
    {
        sqlite3_bind_blob(m_stmt, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_stmt); }
    // Runs a statement for its effect and leaves it ready for the next row. Without the reset
    // SQLite would refuse the next bind; clearing the bindings makes a parameter that is not bound
    // again NULL instead of the last row's value. To read rows, use step().
    bool run()
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    qint64 integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    double real(int c) const { return sqlite3_column_double(m_stmt, c); }
    bool isNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    QString text(int c) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, c));
    }
    // The view points into SQLite's own memory and lasts only until the next step() or the end of
    // the statement, so callers that keep the bytes copy them with toByteArray().
    QByteArrayView blob(int c) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, c));
        return QByteArrayView(p, sqlite3_column_bytes(m_stmt, c));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Names a row by project, agent, id and file, joined by U+001F. forget() takes the project back
// out as the part before the first separator, so the project must stay first.
QString rowKey(const QString& project, const Session& s)
{
    return project + QChar(0x1f) + s.agent + QChar(0x1f) + s.id + QChar(0x1f) + s.file;
}

// The published sessions by their file, for the parses that equal them.
QHash<QString, const Session*> byFile(const SessionMap& sessions)
{
    QHash<QString, const Session*> out;
    for (const QList<Session>& list : sessions)
        for (const Session& s : list)
            if (!s.archived)
                out.insert(s.file, &s);
    return out;
}

// Writes a mode number and, only when nothing shorter serves, the session itself: one equal to the
// published session costs a single byte. The mode numbers are stored, so they must keep their
// meaning, and reading needs the same `published` and `own` sessions that were at hand here.
void writeSession(Writer& w, const std::optional<Session>& s, const Session* published,
                  const std::optional<Session>* own = nullptr)
{
    if (!s) {
        w.number(None);
    } else if (published && *published == *s) {
        w.number(Published);
    } else if (own && *own && **own == *s) {
        w.number(Own);
    } else {
        w.number(Packed);
        w.session(*s);
    }
}

// The counterpart of writeSession(). An unknown mode, or one that points at a session the caller
// does not have, makes the row unreadable; `out` is then left as it was.
bool readSession(Reader& r, std::optional<Session>& out, const Session* published,
                 const std::optional<Session>* own, NamePool& names)
{
    quint64 mode;
    if (!r.number(mode))
        return false;
    switch (mode) {
    case None:
        out.reset();
        return true;
    case Published:
        if (!published)
            return false;
        out = *published;
        return true;
    case Own:
        if (!own || !*own)
            return false;
        out = **own;
        return true;
    case Packed: {
        Session s;
        if (!r.session(s, names))
            return false;
        out = std::move(s);
        return true;
    }
    }
    return false;
}

// The row of one cache entry: its kind and layout.
QByteArray transcriptRow(const CatalogueCache::Transcript& t, const Session* published)
{
    Writer w;
    w.bytes(HistoryPacking::packIdentity(t.file.identity));
    writeSession(w, t.file.session, published);
    w.bytes(HistoryPacking::packFiles(t.subagents));
    // The file's own session goes in before the merged one, because the Own mode refers back to
    // it: when both are equal, the session is not packed twice.
    writeSession(w, t.merged, published, &t.file.session);
    return w.take();
}

QByteArray fileRow(const CatalogueCache::File& f)
{
    Writer w;
    w.bytes(HistoryPacking::packIdentity(f.identity));
    writeSession(w, f.session, nullptr);
    return w.take();
}

// The flag after the identity tells a file that gave no rollout from one that did; the identity is
// kept in both cases. readFiles() reads the fields back one by one, so the two must change
// together.
QByteArray rolloutRow(const CatalogueCache::Rollout& r, const Session* published)
{
    Writer w;
    w.bytes(HistoryPacking::packIdentity(r.identity));
    w.number(r.rollout ? 1 : 0);
    if (r.rollout) {
        writeSession(w, r.rollout->session, published);
        w.text(r.rollout->cwd);
        w.text(r.rollout->parentThread);
        w.number(r.rollout->contextWindow ? 1 : 0);
        if (r.rollout->contextWindow)
            w.signedNumber(*r.rollout->contextWindow);
    }
    return w.take();
}

QByteArray chatRow(const CatalogueCache::Chat& c)
{
    Writer w;
    w.bytes(HistoryPacking::packIdentity(c.identity));
    w.number(c.chat ? 1 : 0);
    if (c.chat)
        w.bytes(HistoryPacking::packChat(*c.chat));
    return w.take();
}

QByteArray orphanRow(const CatalogueCache::Transcript& t, const Session* published)
{
    Writer w;
    w.bytes(HistoryPacking::packFiles(t.subagents));
    writeSession(w, t.merged, published);
    return w.take();
}

bool readIdentity(Reader& r, FileIdentity& id)
{
    QByteArrayView b;
    if (!r.bytes(b))
        return false;
    const std::optional<FileIdentity> got = HistoryPacking::unpackIdentity(b);
    if (!got)
        return false;
    id = *got;
    return true;
}

bool readFileList(Reader& r, QList<QPair<QString, FileIdentity>>& out)
{
    QByteArrayView b;
    if (!r.bytes(b))
        return false;
    auto files = HistoryPacking::unpackFiles(b);
    if (!files)
        return false;
    out = std::move(*files);
    return true;
}

} // namespace

// What the database is known to hold, kept so that write() can tell which rows differ without
// reading them back. It must change only together with the tables: a session missing here is
// inserted as new, and a session or file row missing here is not removed by write().
struct HistoryDatabase::Written {
    QList<Project> projects;
    QHash<QString, QPair<qint64, Session>> sessions; // row key -> (rowid, session)
    QHash<QString, QByteArray> orders;               // project -> its rows, in order
    QHash<QString, QPair<int, QByteArray>> files;    // path -> (kind, data)
    QStringList watchFolders;
    QSet<SessionKey> forgotten;
};

QString HistoryDatabase::defaultPath()
{
    return PriceStore::dir() + QStringLiteral("/history.sqlite");
}

HistoryDatabase::HistoryDatabase(QString path)
    : m_path(std::move(path)), m_written(std::make_unique<Written>())
{}

HistoryDatabase::~HistoryDatabase()
{
    close();
}

// Closes the database but keeps the lock, so that setAside() can still move the files as the
// writer. close() gives up both.
void HistoryDatabase::closeConnection()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// The database goes first and the lock after it, so another process cannot become the writer while
// this connection is still open. A second call does nothing more.
void HistoryDatabase::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    if (m_lock >= 0)
        ::close(m_lock); // lets go of the lock
    m_lock = -1;
}

// sqlite3_errmsg() speaks of the latest call on the connection, so this has to come before a
// ROLLBACK or closeConnection().
void HistoryDatabase::fail(const char* what)
{
    m_error = QString::fromLatin1(what);
    if (m_db)
        m_error += QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db));
}

bool HistoryDatabase::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    m_error = QString::fromUtf8(message ? message : "error");
    sqlite3_free(message);
    return false;
}

// Runs as one transaction that includes the two ids in the file header, so an interrupted creation
// leaves a file without tables, which open() fills again, and not a half-made store. The declared
// rowid column matters, as the blobs in `orders` refer to sessions by it. user_version has to
// equal kVersion, or the next open() would turn the store away.
bool HistoryDatabase::createSchema()
{
    return exec("BEGIN IMMEDIATE;"
                "CREATE TABLE projects(position INTEGER PRIMARY KEY, path TEXT NOT NULL,"
                " claude_dir TEXT, added INTEGER NOT NULL);"
                "CREATE TABLE sessions(rowid INTEGER PRIMARY KEY, project TEXT NOT NULL,"
                " agent TEXT NOT NULL, id TEXT NOT NULL, file TEXT NOT NULL, archived REAL,"
                " data BLOB NOT NULL);"
                "CREATE TABLE orders(project TEXT PRIMARY KEY, rows BLOB NOT NULL);"
                "CREATE TABLE files(path TEXT PRIMARY KEY, kind INTEGER NOT NULL,"
                " data BLOB NOT NULL);"
                "CREATE TABLE forgotten(project TEXT NOT NULL, agent TEXT NOT NULL,"
                " id TEXT NOT NULL, PRIMARY KEY(project, agent, id));"
                "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
                "PRAGMA application_id = 1130517111;" // kApplicationId
                "PRAGMA user_version = 1;"
                "COMMIT;");
}

// Starts afresh: an earlier connection, lock and note are dropped. Ready and Created come with the
// lock held. Busy gives a read-only connection without the lock, and write(), forget(),
// clearFiles() and setAside() then refuse. Damaged leaves the connection closed but the lock held
// for setAside(); Newer lets go of both.
HistoryDatabase::Open HistoryDatabase::open()
{
    close();
    m_written = std::make_unique<Written>();
    const QString folder = m_path.left(m_path.lastIndexOf(u'/'));
    if (AtomicFile::makeFolders(folder) != 0) {
        m_error = QStringLiteral("cannot make ") + folder;
        return Open::Failed;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Asked before SQLite may create the file: later this decides whether a failure means a
    // damaged store or merely one that could not be made.
    const bool existed = QFile::exists(m_path);
    const QByteArray native = QFile::encodeName(m_path);
    // The lock is on a file of its own, which stays put when setAside() renames the database.
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
    // LOCK_NB gives up at once instead of waiting for the other writer.
    m_lock = ::open((native + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        m_lock = -1;
        // Another process writes it: what it committed can be read.
        if (!existed ||
            sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            close();
            m_error = QStringLiteral("written by another process");
            return Open::Failed;
        }
        sqlite3_busy_timeout(m_db, 5000);
        return Open::Busy;
    }
    if (m_lock < 0) {
        m_error = QStringLiteral("cannot lock ") + m_path;
        return Open::Failed;
    }
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so the connection must not be used from
    // two threads at once.
    if (sqlite3_open_v2(native.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        fail("open");
        closeConnection();
        return existed ? Open::Damaged : Open::Failed;
    }
    sqlite3_busy_timeout(m_db, 5000);
    for (const char* suffix : {"", "-wal", "-shm"})
        ::chmod((native + suffix).constData(), 0600);

    // What the file is: nothing yet, a store of ours (of which version), or
    // something else.
    qint64 userVersion = 0;
    qint64 appId = 0;
    qint64 tableCount = 0;
    {
        // Finished before anything else runs: a statement left open would
        // hold a read transaction.
        Statement version(m_db, "PRAGMA user_version;");
        Statement application(m_db, "PRAGMA application_id;");
        Statement tables(m_db, "SELECT count(*) FROM sqlite_master;");
        if (!version || !application || !tables || version.step() != SQLITE_ROW ||
            application.step() != SQLITE_ROW || tables.step() != SQLITE_ROW) {
            fail("read the schema");
            closeConnection();
            return Open::Damaged;
        }
        userVersion = version.integer(0);
        appId = application.integer(0);
        tableCount = tables.integer(0);
    }
    // A file without tables and ids counts as new even if it existed. The page size has to be set
    // before WAL is switched on, after which it cannot change.
    if (tableCount == 0 && userVersion == 0 && appId == 0) {
        // Larger pages: the rows are blobs of a few KiB.
        if (!exec("PRAGMA page_size = 16384;") || !exec("PRAGMA journal_mode = WAL;") ||
            !exec("PRAGMA synchronous = NORMAL;") || !createSchema()) {
            closeConnection();
            return existed ? Open::Damaged : Open::Failed;
        }
        for (const char* suffix : {"", "-wal", "-shm"})
            ::chmod((native + suffix).constData(), 0600);
        Statement created(m_db, "INSERT INTO meta(key, value) VALUES('created', ?);");
        if (created) {
            created.bind(1, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
            created.run();
        }
        return Open::Created;
    }
    if (appId != kApplicationId) {
        m_error = QStringLiteral("not a Cobaltrow history");
        closeConnection();
        return Open::Damaged;
    }
    if (userVersion > kVersion) {
        m_error = QStringLiteral("written by a newer version (%1)").arg(userVersion);
        close();
        return Open::Newer;
    }
    if (userVersion != kVersion) {
        m_error = QStringLiteral("unknown version %1").arg(userVersion);
        closeConnection();
        return Open::Damaged;
    }
    // WAL is remembered in the file, but synchronous belongs to the connection and is set at each
    // opening. With NORMAL a power cut can lose the latest commits but does not corrupt the
    // database.
    if (!exec("PRAGMA journal_mode = WAL;") || !exec("PRAGMA synchronous = NORMAL;")) {
        closeConnection();
        return Open::Damaged;
    }
    return Open::Ready;
}

bool HistoryDatabase::check()
{
    if (!m_db)
        return false;
    Statement quick(m_db, "PRAGMA quick_check;");
    // quick_check gives the single row "ok" when it finds nothing and rows describing the problems
    // otherwise, so the first row is enough.
    if (!quick || quick.step() != SQLITE_ROW || quick.text(0) != QLatin1String("ok")) {
        fail("quick_check");
        return false;
    }
    return true;
}

QString HistoryDatabase::setAside()
{
    // Only the writer moves the files, and only while it holds the lock.
    if (m_lock < 0)
        return {};
    closeConnection();
    // Looks for a free name: .damaged, then .damaged-2, .damaged-3 and so on. A left-over -wal
    // blocks a name too, since SQLite would take it for part of the database moved there.
    QString target = m_path + QStringLiteral(".damaged");
    for (int n = 2; QFile::exists(target) || QFile::exists(target + QStringLiteral("-wal")); ++n)
        target = m_path + QStringLiteral(".damaged-%1").arg(n);
    // The three files move together: the -wal may hold committed pages.
    QString moved;
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(target).constData()) ==
        0) {
        for (const char* suffix : {"-wal", "-shm"}) {
            const QByteArray from = QFile::encodeName(m_path) + suffix;
            const QByteArray to = QFile::encodeName(target) + suffix;
            if (::access(from.constData(), F_OK) == 0)
                ::rename(from.constData(), to.constData());
        }
        moved = target;
    }
    // No connection and no lock remain, so open() has to be called before anything else. An empty
    // result means that the database was not moved.
    close();
    return moved;
}

std::optional<HistorySnapshot> HistoryDatabase::readCatalogue()
{
    if (!m_db)
        return std::nullopt;
    // Both are filled on the side: a failure on the way returns none and leaves m_written as it
    // was.
    HistorySnapshot out;
    Written written;
    NamePool names;

    Statement projects(m_db, "SELECT path, claude_dir, added FROM projects ORDER BY position;");
    if (!projects) {
        fail("read projects");
        return std::nullopt;
    }
    while (projects.step() == SQLITE_ROW) {
        Project p;
        p.path = projects.text(0);
        if (!projects.isNull(1))
            p.claudeDir = projects.text(1);
        p.added = projects.integer(2) != 0;
        out.projects.append(p);
    }
    written.projects = out.projects;

    // Sessions by their rows, then put in each project's order.
    QHash<qint64, QPair<QString, Session>> rows;
    Statement sessions(m_db, "SELECT rowid, project, data FROM sessions;");
    if (!sessions) {
        fail("read sessions");
        return std::nullopt;
    }
    int rc;
    while ((rc = sessions.step()) == SQLITE_ROW) {
        std::optional<Session> s = HistoryPacking::unpackSession(sessions.blob(2), names);
        if (!s) {
            m_error = QStringLiteral("a session that does not unpack");
            return std::nullopt;
        }
        rows.insert(sessions.integer(0), {sessions.text(1), std::move(*s)});
    }
    if (rc != SQLITE_DONE) {
        fail("read sessions");
        return std::nullopt;
    }
    Statement orders(m_db, "SELECT project, rows FROM orders;");
    if (!orders) {
        fail("read orders");
        return std::nullopt;
    }
    // Each blob is a run of rowids as varints, in list order; rowids 3 and 200 are the bytes 0x03
    // 0xC8 0x01. A rowid that names no row, or a row of another project, makes the whole read
    // fail.
    qsizetype placed = 0;
    while (orders.step() == SQLITE_ROW) {
        const QString project = orders.text(0);
        Reader r(orders.blob(1));
        QList<Session>& list = out.sessions[project];
        while (!r.atEnd()) {
            quint64 rowid;
            if (!r.number(rowid))
                return std::nullopt;
            const auto it = rows.find(qint64(rowid));
            if (it == rows.end() || it->first != project) {
                m_error = QStringLiteral("an order that names no session");
                return std::nullopt;
            }
            written.sessions.insert(rowKey(project, it->second), {qint64(rowid), it->second});
            list.append(std::move(it->second));
            ++placed;
        }
        written.orders.insert(project, orders.blob(1).toByteArray());
    }
    // With five rows and only four named by orders, one session would vanish in silence, so the
    // counts must agree.
    if (placed != rows.size()) {
        m_error = QStringLiteral("sessions that no order names");
        return std::nullopt;
    }
    // Every project has a list, an empty one included.
    for (const Project& p : out.projects)
        if (!out.sessions.contains(p.path))
            out.sessions.insert(p.path, {});

    Statement forgotten(m_db, "SELECT project, agent, id FROM forgotten;");
    if (!forgotten)
        return std::nullopt;
    while (forgotten.step() == SQLITE_ROW)
        out.forgotten.insert({forgotten.text(0), forgotten.text(1), forgotten.text(2)});
    written.forgotten = out.forgotten;

    Statement meta(m_db, "SELECT value FROM meta WHERE key = 'watchFolders';");
    if (meta && meta.step() == SQLITE_ROW) {
        const QString folders = meta.text(0);
        out.watchFolders = folders.isEmpty() ? QStringList() : folders.split(u'\n');
    }
    written.watchFolders = out.watchFolders;
    Statement created(m_db, "SELECT value FROM meta WHERE key = 'created';");
    if (created && created.step() == SQLITE_ROW)
        out.created = created.real(0);
    *m_written = std::move(written);
    // The whole note has been replaced, and its list of file rows is now empty, so readFiles() has
    // to come after this.
    return out;
}

// Fills snapshot.cache from the files table. The sessions in `snapshot` have to be those
// readCatalogue() gave, as rows in Published mode are completed from them. On false, the cache and
// the note hold only the entries read so far; clearFiles() then lets the next write() store the
// table anew.
bool HistoryDatabase::readFiles(HistorySnapshot& snapshot)
{
    if (!m_db)
        return false;
    const QHash<QString, const Session*> published = byFile(snapshot.sessions);
    QHash<QString, const Session*> all; // archived ones too, for the orphans
    for (const QList<Session>& list : snapshot.sessions)
        for (const Session& s : list)
            all.insert(s.file, &s);
    NamePool names;
    CatalogueCache& cache = snapshot.cache;
    Statement files(m_db, "SELECT path, kind, data FROM files;");
    if (!files) {
        fail("read files");
        return false;
    }
    int rc;
    while ((rc = files.step()) == SQLITE_ROW) {
        const QString path = files.text(0);
        const int kind = int(files.integer(1));
        const QByteArrayView data = files.blob(2);
        Reader r(data);
        bool ok = false;
        switch (kind) {
        case TranscriptKind: {
            CatalogueCache::Transcript t;
            const Session* p = published.value(path);
            ok = readIdentity(r, t.file.identity) &&
                 readSession(r, t.file.session, p, nullptr, names) &&
                 readFileList(r, t.subagents) &&
                 readSession(r, t.merged, p, &t.file.session, names);
            if (ok)
                cache.transcripts.insert(path, std::move(t));
            break;
        }
        case SubagentKind: {
            CatalogueCache::File f;
            ok = readIdentity(r, f.identity) && readSession(r, f.session, nullptr, nullptr, names);
            if (ok)
                cache.subagents.insert(path, std::move(f));
            break;
        }
        case RolloutKind: {
            CatalogueCache::Rollout entry;
            quint64 has;
            ok = readIdentity(r, entry.identity) && r.number(has) && has <= 1;
            if (ok && has) {
                CodexRollout::Rollout rollout;
                std::optional<Session> s;
                quint64 hasWindow;
                ok = readSession(r, s, published.value(path), nullptr, names) && s &&
                     r.text(rollout.cwd) && r.text(rollout.parentThread) && r.number(hasWindow) &&
                     hasWindow <= 1;
                if (ok && hasWindow) {
                    qint64 window;
                    ok = r.signedNumber(window);
                    rollout.contextWindow = window;
                }
                if (ok) {
                    rollout.session = std::move(*s);
                    entry.rollout = std::move(rollout);
                }
            }
            if (ok)
                cache.codex.insert(path, std::move(entry));
            break;
        }
        case ChatKind: {
            CatalogueCache::Chat entry;
            quint64 has;
            ok = readIdentity(r, entry.identity) && r.number(has) && has <= 1;
            if (ok && has) {
                QByteArrayView blob;
                ok = r.bytes(blob);
                if (ok) {
                    entry.chat = HistoryPacking::unpackChat(blob, names);
                    ok = entry.chat.has_value();
                }
            }
            if (ok)
                cache.gemini.insert(path, std::move(entry));
            break;
        }
        case OrphanKind: {
            CatalogueCache::Transcript t;
            t.file.identity = {};
            ok = readFileList(r, t.subagents) &&
                 readSession(r, t.merged, all.value(path), nullptr, names);
            if (ok)
                cache.orphans.insert(path, std::move(t));
            break;
        }
        default:
            break;
        }
        // Left-over bytes count as damage, and so does a kind not listed above, which leaves `ok`
        // false. One bad row ends the read.
        if (!ok || !r.atEnd()) {
            m_error = QStringLiteral("a file entry that does not unpack: ") + path;
            return false;
        }
        // Copied, since `data` is only valid until the next step(). write() compares these bytes
        // with freshly made ones to skip unchanged rows.
        m_written->files.insert(path, {kind, data.toByteArray()});
    }
    if (rc != SQLITE_DONE) {
        fail("read files");
        return false;
    }
    return true;
}

// Empties the table and its note together, so that the next write() puts back a row for each cache
// entry.
bool HistoryDatabase::clearFiles()
{
    m_written->files.clear();
    return m_db && m_lock >= 0 && exec("DELETE FROM files;");
}

// Brings the database to the state of `next`. The file rows and changed sessions are packed in
// memory first, then the differences from m_written go out in one transaction. m_written is
// replaced only after the commit, so a second try after a failure starts from the same known
// state. Refuses without a connection or the lock, as after Open::Busy.
bool HistoryDatabase::write(const HistorySnapshot& next)
{
    if (!m_db || m_lock < 0)
        return false;
    Written& was = *m_written;
    Written now;
    now.projects = next.projects;
    now.watchFolders = next.watchFolders;
    now.forgotten = next.forgotten;

    // The files' rows.
    const QHash<QString, const Session*> published = byFile(next.sessions);
    QHash<QString, const Session*> all;
    for (const QList<Session>& list : next.sessions)
        for (const Session& s : list)
            all.insert(s.file, &s);
    const CatalogueCache& cache = next.cache;
    for (auto it = cache.transcripts.cbegin(); it != cache.transcripts.cend(); ++it)
        now.files.insert(it.key(), {TranscriptKind, transcriptRow(*it, published.value(it.key()))});
    for (auto it = cache.subagents.cbegin(); it != cache.subagents.cend(); ++it)
        now.files.insert(it.key(), {SubagentKind, fileRow(*it)});
    for (auto it = cache.codex.cbegin(); it != cache.codex.cend(); ++it)
        now.files.insert(it.key(), {RolloutKind, rolloutRow(*it, published.value(it.key()))});
    for (auto it = cache.gemini.cbegin(); it != cache.gemini.cend(); ++it)
        now.files.insert(it.key(), {ChatKind, chatRow(*it)});
    for (auto it = cache.orphans.cbegin(); it != cache.orphans.cend(); ++it)
        now.files.insert(it.key(), {OrphanKind, orphanRow(*it, all.value(it.key()))});

    // The sessions that are new or changed, packed on the pool while no
    // transaction is open.
    std::vector<const Session*> toPack;
    for (auto p = next.sessions.cbegin(); p != next.sessions.cend(); ++p) {
        for (const Session& s : *p) {
            const auto old = was.sessions.constFind(rowKey(p.key(), s));
            if (old == was.sessions.constEnd() || !(old->second == s))
                toPack.push_back(&s);
        }
    }
    // Sized beforehand, so each task fills a slot of its own and the tasks need no lock between
    // them.
    std::vector<QByteArray> packed(toPack.size());
    parallelFor(qsizetype(toPack.size()), [&](qsizetype i) {
        packed[size_t(i)] = HistoryPacking::packSession(*toPack[size_t(i)]);
    });
    // Keyed by address, which works because `next` is not changed and both loops over its lists
    // see the same objects. blobOf() packs on the spot whatever is not found here.
    QHash<const Session*, qsizetype> packedAt;
    packedAt.reserve(qsizetype(toPack.size()));
    for (size_t i = 0; i < toPack.size(); ++i)
        packedAt.insert(toPack[i], qsizetype(i));
    auto blobOf = [&](const Session& s) {
        const auto it = packedAt.constFind(&s);
        return it != packedAt.constEnd() ? packed[size_t(*it)] : HistoryPacking::packSession(s);
    };

    // IMMEDIATE takes the write lock right away, so a busy database shows here and not halfway
    // through the changes.
    if (!exec("BEGIN IMMEDIATE;"))
        return false;
    bool ok = true;
    auto rollback = [&] {
        exec("ROLLBACK;");
        return false;
    };

    if (now.projects != was.projects) {
        Statement clear(m_db, "DELETE FROM projects;");
        Statement insert(
            m_db, "INSERT INTO projects(position, path, claude_dir, added) VALUES(?,?,?,?);");
        ok = clear && insert && clear.run();
        for (qsizetype i = 0; ok && i < now.projects.size(); ++i) {
            const Project& p = now.projects[i];
            insert.bind(1, qint64(i));
            insert.bind(2, p.path);
            if (p.claudeDir)
                insert.bind(3, *p.claudeDir);
            else
                insert.bindNull(3);
            insert.bind(4, qint64(p.added ? 1 : 0));
            ok = insert.run();
        }
        if (!ok) {
            fail("write projects");
            return rollback();
        }
    }

    // Sessions: rows kept where they are (their rowid stays), changed ones
    // rewritten in place, new ones added, gone ones removed.
    Statement insert(m_db, "INSERT INTO sessions(project, agent, id, file, archived, data)"
                           " VALUES(?,?,?,?,?,?);");
    Statement update(m_db, "UPDATE sessions SET archived = ?, data = ? WHERE rowid = ?;");
    Statement remove(m_db, "DELETE FROM sessions WHERE rowid = ?;");
    Statement order(m_db, "INSERT OR REPLACE INTO orders(project, rows) VALUES(?,?);");
    Statement dropOrder(m_db, "DELETE FROM orders WHERE project = ?;");
    if (!insert || !update || !remove || !order || !dropOrder) {
        fail("prepare");
        return rollback();
    }
    for (auto p = next.sessions.cbegin(); ok && p != next.sessions.cend(); ++p) {
        Writer rows;
        for (const Session& s : *p) {
            const QString key = rowKey(p.key(), s);
            if (now.sessions.contains(key))
                continue; // the same session twice: the first one is kept
            const auto old = was.sessions.constFind(key);
            qint64 rowid;
            // The key holds project, agent, id and file, so a known row can differ only in
            // `archived` and `data`, and the other columns need no update. Because its rowid
            // stays, the order blob remains valid when only the session's contents change.
            if (old != was.sessions.constEnd()) {
                rowid = old->first;
                if (!(old->second == s)) {
                    if (s.archived)
                        update.bind(1, *s.archived);
                    else
                        update.bindNull(1);
                    update.bindBlob(2, blobOf(s));
                    update.bind(3, rowid);
                    ok = ok && update.run();
                }
            } else {
                insert.bind(1, p.key());
                insert.bind(2, s.agent);
                insert.bind(3, s.id);
                insert.bind(4, s.file);
                if (s.archived)
                    insert.bind(5, *s.archived);
                else
                    insert.bindNull(5);
                insert.bindBlob(6, blobOf(s));
                ok = ok && insert.run();
                // Has to be read right after the insert, as a later one would replace it. The
                // order blob refers to the session by this number.
                rowid = sqlite3_last_insert_rowid(m_db);
            }
            now.sessions.insert(key, {rowid, s});
            rows.number(quint64(rowid));
        }
        const QByteArray list = rows.take();
        // A project without sessions gets no order row. The loop over was.orders below drops an
        // old one, and readCatalogue() gives listed projects their empty list again.
        if (list.isEmpty())
            continue;
        now.orders.insert(p.key(), list);
        // The bytes are compared, so sessions that merely swap places rewrite this one row and no
        // session.
        if (was.orders.value(p.key()) != list) {
            order.bind(1, p.key());
            order.bindBlob(2, list);
            ok = ok && order.run();
        }
    }
    for (auto it = was.sessions.cbegin(); ok && it != was.sessions.cend(); ++it) {
        if (!now.sessions.contains(it.key())) {
            remove.bind(1, it->first);
            ok = remove.run();
        }
    }
    for (auto it = was.orders.cbegin(); ok && it != was.orders.cend(); ++it) {
        if (!now.orders.contains(it.key())) {
            dropOrder.bind(1, it.key());
            ok = dropOrder.run();
        }
    }
    if (!ok) {
        fail("write sessions");
        return rollback();
    }

    Statement putFile(m_db, "INSERT OR REPLACE INTO files(path, kind, data) VALUES(?,?,?);");
    Statement dropFile(m_db, "DELETE FROM files WHERE path = ?;");
    ok = putFile && dropFile;
    for (auto it = now.files.cbegin(); ok && it != now.files.cend(); ++it) {
        // A path that is new gives kind 0 and empty data, which equals no row made above, as each
        // of those begins with a length.
        if (was.files.value(it.key()) == *it)
            continue;
        putFile.bind(1, it.key());
        putFile.bind(2, qint64(it->first));
        putFile.bindBlob(3, it->second);
        ok = putFile.run();
    }
    for (auto it = was.files.cbegin(); ok && it != was.files.cend(); ++it) {
        if (!now.files.contains(it.key())) {
            dropFile.bind(1, it.key());
            ok = dropFile.run();
        }
    }
    if (ok && now.forgotten != was.forgotten) {
        Statement clear(m_db, "DELETE FROM forgotten;");
        Statement add(m_db, "INSERT OR IGNORE INTO forgotten(project, agent, id) VALUES(?,?,?);");
        ok = clear && add && clear.run();
        for (auto it = now.forgotten.cbegin(); ok && it != now.forgotten.cend(); ++it) {
            add.bind(1, it->project);
            add.bind(2, it->agent);
            add.bind(3, it->id);
            ok = add.run();
        }
    }
    if (ok && now.watchFolders != was.watchFolders) {
        Statement put(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES('watchFolders', ?);");
        ok = bool(put);
        if (ok) {
            put.bind(1, now.watchFolders.join(u'\n'));
            ok = put.run();
        }
    }
    if (!ok) {
        fail("write files");
        return rollback();
    }
    // A commit can fail as well, for instance on a full disk. The transaction is then undone, and
    // m_written still describes what the tables hold.
    if (!exec("COMMIT;"))
        return rollback();
    *m_written = std::move(now);
    return true;
}

// Deletes archived sessions without a full write() and stores `forgotten`, the kind of set that
// merge() leaves out. Chosen sessions that are not archived stay. Keys are only added to the
// forgotten table here; those already stored remain.
bool HistoryDatabase::forget(const QList<SessionKey>& sessions, const QSet<SessionKey>& forgotten)
{
    if (!m_db || m_lock < 0)
        return false;
    Written& was = *m_written;
    const QSet<SessionKey> chosen(sessions.begin(), sessions.end());
    // The rows to remove, and the orders of their projects without them.
    QList<QString> gone;
    QSet<qint64> goneRows;
    QSet<QString> touched;
    for (auto it = was.sessions.cbegin(); it != was.sessions.cend(); ++it) {
        const Session& s = it->second;
        const QString project = it.key().section(QChar(0x1f), 0, 0);
        if (s.archived && chosen.contains({project, s.agent, s.id})) {
            gone.append(it.key());
            goneRows.insert(it->first);
            touched.insert(project);
        }
    }
    QHash<QString, QByteArray> orders;
    for (const QString& project : touched) {
        Reader r(was.orders.value(project));
        Writer kept;
        quint64 rowid;
        // Rebuilds the order from its old bytes: 3, 7, 9 with row 7 gone becomes 3, 9. No session
        // has to be packed for this.
        while (!r.atEnd() && r.number(rowid))
            if (!goneRows.contains(qint64(rowid)))
                kept.number(rowid);
        orders.insert(project, kept.take());
    }

    if (!exec("BEGIN IMMEDIATE;"))
        return false;
    Statement remove(m_db, "DELETE FROM sessions WHERE rowid = ?;");
    Statement add(m_db, "INSERT OR IGNORE INTO forgotten(project, agent, id) VALUES(?,?,?);");
    Statement order(m_db, "INSERT OR REPLACE INTO orders(project, rows) VALUES(?,?);");
    Statement dropOrder(m_db, "DELETE FROM orders WHERE project = ?;");
    bool ok = remove && add && order && dropOrder;
    for (auto it = goneRows.cbegin(); ok && it != goneRows.cend(); ++it) {
        remove.bind(1, *it);
        ok = remove.run();
    }
    for (auto it = orders.cbegin(); ok && it != orders.cend(); ++it) {
        if (it->isEmpty()) {
            dropOrder.bind(1, it.key());
            ok = dropOrder.run();
        } else {
            order.bind(1, it.key());
            order.bindBlob(2, *it);
            ok = order.run();
        }
    }
    for (auto it = forgotten.cbegin(); ok && it != forgotten.cend(); ++it) {
        add.bind(1, it->project);
        add.bind(2, it->agent);
        add.bind(3, it->id);
        ok = add.run();
    }
    if (!ok) {
        fail("forget");
        exec("ROLLBACK;");
        return false;
    }
    if (!exec("COMMIT;")) {
        exec("ROLLBACK;");
        return false;
    }
    // Only now, after the commit, does the note follow the tables. Otherwise the next write()
    // would look for differences against rows and orders that no longer exist.
    for (const QString& key : gone)
        was.sessions.remove(key);
    for (auto it = orders.cbegin(); it != orders.cend(); ++it) {
        if (it->isEmpty())
            was.orders.remove(it.key());
        else
            was.orders.insert(it.key(), *it);
    }
    was.forgotten.unite(forgotten);
    return true;
}
