#include "search/SearchIndex.h"

#include "search/IndexedMessages.h"
#include "search/SearchQuery.h"
#include "transcripts/Conversation.h"
#include "transcripts/FileRange.h"
#include "transcripts/LineReader.h"
#include "transcripts/OpenCodeConversation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Bumped whenever the tables or what goes into them change: an index of
// another version is emptied and built again.
constexpr int kSchemaVersion = 3;
// Bytes from the start and from the end of what was read of a file whose
// digests tell a file that grew from one that was rewritten.
constexpr qint64 kFingerprint = 1024;
// Texts shorter than this are stored as they are: deflate gains nothing on
// them.
constexpr qsizetype kPackFrom = 48;
// The longest text a stored body may claim to unpack to.
constexpr quint64 kMaxText = quint64(1) << 30;
constexpr qint64 kChunk = qint64(1) << 20;
// hit_rank() adds this to the score of a message whose terms stand side by
// side in the query's order.
constexpr double kAdjacent = 1e6;
// An index of this many messages is searched in parts, at most this many
// at once.
constexpr qint64 kPartMessages = 100000;
constexpr int kMaxParts = 8;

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
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    void bindBlob(int i, const QByteArray& b)
    {
        sqlite3_bind_blob(m_stmt, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_stmt); }
    // Runs the statement to its first row or its end: SQLite's result code
    // (SQLITE_DONE or SQLITE_ROW when it worked).
    int run()
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc;
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    qint64 integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    double real(int c) const { return sqlite3_column_double(m_stmt, c); }
    bool isNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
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

bool worked(int rc)
{
    return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// Result codes that mean the file is not a sound index (as opposed to one
// that is busy, unreadable for now, or on a full disk).
bool isDamage(int rc)
{
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

struct FileRow {
    qint64 id = 0;
    qint64 dev = 0, ino = 0;
    qint64 indexed = 0; // bytes read: up to the end of the last complete line
    qint64 mtime = 0;
    qint64 lines = 0; // complete lines read
    qint64 seq = 0;   // messages added
    QByteArray head, tail;
    QString project, session, agent, prompt, problem;
    double start = 0;
    IndexedMessages::State reader;
};

using FileRange::preadAll;
using FileRange::readRange;

static_assert(SearchIndex::kResultBytes == IndexedMessages::kResultBytes);

// A message's rowid: its file's id, its number in the file, and in the low
// byte the length of its text (12 steps per doubling of its words), which
// the ranking needs for every match and would otherwise look up.
qint64 rowidOf(qint64 file, qint64 seq, int lengthClass)
{
    return (file << 32) | ((seq & SearchIndex::kMaxMessages) << 8) | (lengthClass & 0xFF);
}

qint64 firstRowOf(qint64 file)
{
    return file << 32;
}

qint64 lastRowOf(qint64 file)
{
    return (file << 32) | 0xFFFFFFFF;
}

// What a byte of a text is to the word counts and the joined words: part of
// a word (ASCII letters and digits, and every byte of other characters), a
// joiner of words in an identifier, a path or an address (parse_config,
// src/main.cpp, a.b-c), or neither.
enum ByteKind : unsigned char { Apart, Word, Joiner };

constexpr std::array<ByteKind, 256> byteKinds = [] {
    std::array<ByteKind, 256> k{};
    for (int c = 0; c < 256; ++c)
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            k[size_t(c)] = Word;
    for (const char c : std::string_view("_.-/:@#$~+\\"))
        k[uchar(c)] = Joiner;
    return k;
}();

bool isWordByte(unsigned char c)
{
    return byteKinds[c] == Word;
}

// The words of a text as the tokenizer counts them, near enough: runs of
// ASCII letters and digits and of other characters.
int lengthClass(const QByteArray& utf8)
{
    qint64 words = 0;
    bool in = false;
    for (const char ch : utf8) {
        const bool word = byteKinds[uchar(ch)] == Word;
        words += word && !in;
        in = word;
    }
    return std::min(255, int(std::lround(12.0 * std::log2(double(words) + 1.0))));
}

// The joined words of a text: each two words joined by joiners alone
// (parse_config, main.cpp, and of src/main.cpp both src/main and main.cpp),
// when they hold a letter; one word each for the tokenizer, each joiner
// written as a private-use character (U+E000 plus its code), which the
// tokenizer keeps inside a word. So "parse_config" is one word of the
// identifiers column, found apart from "parse config", and found in
// self.parse_config as well.
QByteArray identifiersOf(const char* text, size_t n)
{
    QByteArray out;
    auto kind = [&](size_t at) { return at < n ? byteKinds[uchar(text[at])] : Apart; };
    // The word before the joiners at `i`: [start, end), and whether it has a
    // letter.
    size_t start = 0, end = 0;
    bool letter = false;
    size_t i = 0;
    while (i < n) {
        // A word.
        const size_t wordStart = i;
        bool wordLetter = false;
        for (; kind(i) == Word; ++i)
            wordLetter = wordLetter || uchar(text[i]) > '9';
        if (i == wordStart) {
            ++i;
            end = 0; // nothing to join to
            continue;
        }
        // It is joined to the one before when only joiners lie between.
        if (end > 0 && end < wordStart && (letter || wordLetter)) {
            if (!out.isEmpty())
                out += ' ';
            for (size_t k = start; k < i; ++k) {
                const auto c = uchar(text[k]);
                if (byteKinds[c] == Joiner) {
                    const unsigned code = 0xE000 + c;
                    const char encoded[] = {char(0xE0 | (code >> 12)),
                                            char(0x80 | ((code >> 6) & 0x3F)),
                                            char(0x80 | (code & 0x3F))};
                    out.append(encoded, 3);
                } else {
                    out += char(c);
                }
            }
        }
        start = wordStart;
        end = i;
        letter = wordLetter;
        // The joiners after it, if a word follows them.
        while (kind(i) == Joiner)
            ++i;
        if (kind(i) != Word)
            end = 0;
    }
    return out;
}

QByteArray identifiersOf(const QByteArray& utf8)
{
    return identifiersOf(utf8.constData(), size_t(utf8.size()));
}

// message_idents(text): identifiersOf(text).
void messageIdents(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const QByteArray out =
        p ? identifiersOf(p, size_t(sqlite3_value_bytes(argv[0]))) : QByteArray();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

const std::array<double, 256>& classLengths()
{
    static const std::array<double, 256> lengths = [] {
        std::array<double, 256> l{};
        for (int i = 0; i < 256; ++i)
            l[size_t(i)] = std::max(1.0, std::exp2(double(i) / 12.0) - 1.0);
        return l;
    }();
    return lengths;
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

// The text of a packed body, or false when it does not unpack to the length
// it names.
class Unpacker {
public:
    Unpacker() { m_ok = inflateInit2(&m_z, -MAX_WBITS) == Z_OK; }
    ~Unpacker()
    {
        if (m_ok)
            inflateEnd(&m_z);
    }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // The length the body names (false when it names none); its deflate
    // stream starts at `*head`.
    static bool length(const unsigned char* p, size_t n, quint64* length, size_t* head)
    {
        *length = 0;
        *head = 0;
        for (int shift = 0;; shift += 7) {
            if (*head >= n || shift > 35)
                return false;
            const unsigned char b = p[(*head)++];
            *length |= quint64(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        return *length <= kMaxText;
    }

    // Unpacks into `out`, which has room for `length` + 1 bytes.
    bool unpack(const unsigned char* p, size_t n, size_t head, quint64 length, char* out)
    {
        if (!m_ok)
            return false;
        inflateReset(&m_z);
        m_z.next_in = const_cast<Bytef*>(p + head);
        m_z.avail_in = uInt(n - head);
        m_z.next_out = reinterpret_cast<Bytef*>(out);
        m_z.avail_out = uInt(length + 1);
        return inflate(&m_z, Z_FINISH) == Z_STREAM_END && m_z.total_out == length;
    }

private:
    z_stream m_z{};
    bool m_ok = false;
};

// The bodies of the messages being added. Their texts are packed on a
// second thread, a chunk at a time, while the writer goes on reading and
// indexing; flush() stores all that was added, and the writer calls it
// before it commits or takes messages out. The first failed insert is kept.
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

    // Drops what was added and not stored (the transaction is rolled back).
    void discard()
    {
        m_packing.waitForFinished();
        m_packing = {};
        m_packed.clear();
        m_filling.clear();
        m_bytes = 0;
    }

    // SQLITE_OK, or the code of the first insert that failed.
    int failure() const { return m_failure; }
    void clearFailure() { m_failure = SQLITE_OK; }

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
            if (m_failure != SQLITE_OK)
                break;
            m_insert.bind(1, body.id);
            m_insert.bind(2, body.line);
            if (body.packed.isNull())
                m_insert.bind(3, body.text);
            else
                m_insert.bindBlob(3, body.packed);
            const int rc = m_insert.run();
            if (!worked(rc))
                m_failure = rc;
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
    int m_failure = SQLITE_OK;
};

// message_text(body): the text a body holds. An error for a body that does
// not unpack to the length it names.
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
    if (!Unpacker::length(p, n, &length, &head)) {
        sqlite3_result_error(ctx, "damaged message body", -1);
        return;
    }
    auto* out = static_cast<char*>(sqlite3_malloc64(length + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    if (!static_cast<Unpacker*>(sqlite3_user_data(ctx))->unpack(p, n, head, length, out)) {
        sqlite3_free(out);
        sqlite3_result_error(ctx, "damaged message body", -1);
        return;
    }
    sqlite3_result_text64(ctx, out, length, sqlite3_free, SQLITE_UTF8);
}

// hit_rank(messages, included): how well the current row matches, higher is
// better: BM25 (k1 = 1.2, b = 0.75) over the first `included` phrases, every
// phrase weighed alike (FTS5's bm25() counts the rows of each term first,
// and looks up every row's length), the length taken from the rowid; plus
// kAdjacent when those phrases stand side by side in their order.
struct RankQuery {
    double average = 1; // words per message
    int included = 0;
    std::vector<int> sizes; // words per phrase
};

void hitRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
             sqlite3_value** argv)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    auto* q = static_cast<RankQuery*>(api->xGetAuxdata(fts, 0));
    if (!q) {
        sqlite3_int64 rows = 0;
        sqlite3_int64 tokens = 0;
        if (api->xRowCount(fts, &rows) != SQLITE_OK ||
            api->xColumnTotalSize(fts, 0, &tokens) != SQLITE_OK) {
            sqlite3_result_error(ctx, "no row count", -1);
            return;
        }
        q = new RankQuery;
        q->average = rows > 0 && tokens > 0 ? double(tokens) / double(rows) : 1.0;
        const int phrases = std::max(0, api->xPhraseCount(fts));
        q->included = argc > 0 ? std::clamp(sqlite3_value_int(argv[0]), 0, phrases) : phrases;
        for (int p = 0; p < q->included; ++p)
            q->sizes.push_back(api->xPhraseSize(fts, p));
        if (api->xSetAuxdata(fts, q, [](void* p) { delete static_cast<RankQuery*>(p); }) !=
            SQLITE_OK) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    const double length = classLengths()[size_t(api->xRowid(fts) & 0xFF)];
    const double norm = k1 * (1 - b + b * length / q->average);
    double score = 0;
    if (q->included <= 1) {
        for (int p = 0; p < q->included; ++p) {
            Fts5PhraseIter it;
            int column = 0, offset = 0, f = 0;
            for (api->xPhraseFirst(fts, p, &it, &column, &offset); column >= 0;
                 api->xPhraseNext(fts, &it, &column, &offset))
                f += column == 0;
            score += double(f) * (k1 + 1) / (double(f) + norm);
        }
        sqlite3_result_double(ctx, score + kAdjacent);
        return;
    }
    // The offsets of the first phrase where the phrases after it may follow:
    // each later phrase keeps those it continues.
    constexpr int kKept = 64;
    int kept[kKept];
    int count = 0;
    bool overflow = false;
    for (int p = 0; p < q->included; ++p) {
        Fts5PhraseIter it;
        int column = 0, offset = 0, f = 0;
        int next = 0; // into kept[0, count): the starts continued so far
        int until = 0;
        for (api->xPhraseFirst(fts, p, &it, &column, &offset); column >= 0;
             api->xPhraseNext(fts, &it, &column, &offset)) {
            if (column != 0)
                continue;
            ++f;
            if (p == 0) {
                if (count < kKept)
                    kept[count++] = offset + q->sizes[0];
                else
                    overflow = true;
                continue;
            }
            // Offsets come in order: walk the expected ones along.
            while (next < count && kept[next] < offset)
                ++next;
            if (next < count && kept[next] == offset)
                kept[until++] = offset + q->sizes[size_t(p)], ++next;
        }
        if (p > 0)
            count = until;
        score += double(f) * (k1 + 1) / (double(f) + norm);
    }
    // With more starts than kept, the later ones are not told: such a
    // message is taken as adjacent and its text decides.
    const bool adjacent = count > 0 || overflow;
    sqlite3_result_double(ctx, score + (adjacent ? kAdjacent : 0.0));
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
    if (sqlite3_create_function_v2(db, "message_idents", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   messageIdents, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    fts5_api* fts = fts5Api(db);
    return fts && fts->iVersion >= 2 &&
           fts->xCreateFunction(fts, "hit_rank", nullptr, hitRank, nullptr) == SQLITE_OK;
}

// A lock on the index's folder: taken shared while a connection opens the
// files (until it has the database, its -wal and its -shm open together),
// and exclusively while the files are renamed aside or made anew. So no
// connection ever pairs a database with another one's -wal or -shm.
class FolderLock {
public:
    FolderLock(const QString& folder, int how)
    {
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, how) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

QString folderOf(const QString& path)
{
    return QFileInfo(path).path();
}

// Takes away the group's and others' rights to a file or folder that has
// any.
void makePrivate(const QString& path, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), mode);
}

// The three files of an index, main file first.
std::array<QString, 3> filesOf(const QString& path)
{
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

} // namespace

// The statements every search runs, prepared once per connection.
struct SearchIndex::Prepared {
    explicit Prepared(sqlite3* db)
        : candidates(db, "SELECT rowid, hit_rank(messages, ?) FROM messages WHERE messages MATCH ? "
                         "AND rowid BETWEEN ? AND ?"),
          file(db, "SELECT project, session, path, start, prompt, agent FROM files WHERE id = ?"),
          line(db, "SELECT line FROM bodies WHERE id = ?"),
          body(db, "SELECT body FROM bodies WHERE id = ?"),
          groups(db, "SELECT id, project, session, agent, seq FROM files ORDER BY id"),
          snippet(db, "SELECT snippet(messages, 0, char(2), char(3), '\u2026', 16) FROM messages "
                      "WHERE messages MATCH ? AND rowid = ?")
    {}
    bool ok() const { return candidates && file && line && body && groups && snippet; }
    Statement candidates, file, line, body, groups, snippet;
    Unpacker unpacker;
};

SearchIndex::SearchIndex() : m_lineLimit(LineReader::maxLineBytes) {}

SearchIndex::~SearchIndex()
{
    close();
}

void SearchIndex::close()
{
    m_helpers.clear();
    m_helpersFailed = false;
    m_prepared.reset();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_dev = m_ino = 0;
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

void SearchIndex::fail(const QString& what)
{
    const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
    m_error = reason.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, reason);
}

bool SearchIndex::createSchema()
{
    // The messages' texts live in `bodies`, stored deflated, with the line
    // they come from; the full-text table indexes them through the `texts`
    // view and keeps no copy of its own, nor the length of each (the rowid
    // holds it). Its second column holds each text's joined words (see
    // identifiersOf()), made from the text again whenever they are needed.
    return exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT "
                "NULL, project TEXT, session TEXT, agent TEXT, start REAL, prompt TEXT, dev "
                "INTEGER, ino INTEGER, indexed INTEGER, mtime INTEGER, lines INTEGER, seq "
                "INTEGER, head BLOB, tail BLOB, fork INTEGER, fork_second INTEGER, problem TEXT);"
                "CREATE INDEX IF NOT EXISTS files_project ON files(project);"
                "CREATE TABLE IF NOT EXISTS bodies(id INTEGER PRIMARY KEY, line INTEGER NOT "
                "NULL, body NOT NULL);"
                "CREATE VIEW IF NOT EXISTS texts(id, text, idents) AS SELECT id, text, "
                "message_idents(text) FROM (SELECT id, message_text(body) AS text FROM bodies);"
                "CREATE VIRTUAL TABLE IF NOT EXISTS messages USING fts5(text, idents, content = "
                "'texts', content_rowid = 'id', columnsize = 0, tokenize = 'unicode61 "
                "remove_diacritics 2');") &&
           [this] {
               Statement s(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES('version', ?)");
               return s && worked((s.bind(1, qint64(kSchemaVersion)), s.run()));
           }();
}

// What the open database is: an index of this version, one of another
// version, an empty file, a file that is no index (or a damaged one), or
// one that cannot be read now (busy, an I/O error).
SearchIndex::Opened SearchIndex::layout(bool writable)
{
    auto failed = [this](int rc) {
        return isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR ? Opened::Damaged : Opened::Failed;
    };
    if (!registerFunctions(m_db))
        return Opened::Failed;
    // The log of a large batch is cut back once it has been copied in.
    if (writable) {
        for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                                   "PRAGMA journal_size_limit = 16777216"}) {
            const int rc = sqlite3_exec(m_db, pragma, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                return failed(rc);
        }
    }
    Statement tables(m_db, "SELECT count(*) FROM sqlite_schema");
    if (!tables)
        return failed(sqlite3_errcode(m_db));
    if (const int rc = tables.step(); rc != SQLITE_ROW)
        return failed(rc);
    if (tables.integer(0) == 0)
        return Opened::Missing;
    Statement version(m_db, "SELECT value FROM meta WHERE key = 'version'");
    if (!version)
        return failed(sqlite3_errcode(m_db));
    if (const int rc = version.step(); rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? Opened::Damaged : failed(rc);
    if (sqlite3_column_type(version.get(), 0) != SQLITE_INTEGER)
        return Opened::Damaged;
    if (version.integer(0) != kSchemaVersion)
        return Opened::Other;
    // The tables must answer.
    for (const char* sql :
         {"SELECT count(*) FROM files", "SELECT line, message_text(body) FROM bodies LIMIT 1",
          "SELECT rowid FROM messages WHERE messages MATCH '\"probe\"' LIMIT 1"}) {
        Statement probe(m_db, sql);
        if (!probe)
            return failed(sqlite3_errcode(m_db));
        if (const int rc = probe.step(); !worked(rc))
            return failed(rc);
    }
    return Opened::Ok;
}

// Opens the file at m_path (which must exist) and tells what it is; the
// caller holds the folder lock. The connection stays open but for Failed.
SearchIndex::Opened SearchIndex::connect(bool writable)
{
    close();
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return Opened::Missing;
    if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        fail(QStringLiteral("Cannot open the search index at %1").arg(m_path));
        close();
        return Opened::Failed;
    }
    // Closing the last connection must not delete the -wal and -shm files
    // by their names: another writer may have set this index aside, and
    // the names be those of the new one's files.
    int persist = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_busy_timeout(m_db, writable ? 5000 : 2000);
    if (m_stop)
        sqlite3_progress_handler(
            m_db, 1000,
            [](void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; },
            const_cast<std::atomic<bool>*>(m_stop));
    m_dev = quint64(st.st_dev);
    m_ino = quint64(st.st_ino);
    const Opened what = layout(writable);
    if (what == Opened::Failed) {
        fail(QStringLiteral("Cannot read the search index at %1").arg(m_path));
        close();
    } else if (what == Opened::Damaged) {
        fail(QStringLiteral("The search index at %1 is damaged").arg(m_path));
        m_damaged = true;
    }
    return what;
}

// Makes the index at m_path: a new file, or the empty file someone left.
// Holds the folder lock exclusively.
bool SearchIndex::create()
{
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = QStringLiteral("Cannot make the search index at %1: %2")
                          .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        ::close(fd);
    }
    const Opened what = connect(true);
    if (what == Opened::Ok)
        return true;
    if (what != Opened::Missing || !exec("BEGIN IMMEDIATE"))
        return false;
    if (!createSchema() || !exec("COMMIT")) {
        fail(QStringLiteral("Cannot make the search index at %1").arg(m_path));
        exec("ROLLBACK");
        close();
        return false;
    }
    return true;
}

// Empties an index of another version in place, under the write lock: no
// file is deleted or moved while other connections may have them open.
bool SearchIndex::emptyInPlace()
{
    if (!exec("BEGIN IMMEDIATE")) {
        fail(QStringLiteral("Cannot rebuild the search index at %1").arg(m_path));
        return false;
    }
    auto drop = [this](const char* which) {
        QStringList names;
        {
            Statement list(m_db, which);
            while (list && list.step() == SQLITE_ROW)
                names << list.text(0) + u'\x1f' + list.text(1);
        }
        for (const QString& n : names) {
            const QStringList parts = n.split(u'\x1f');
            QString name = parts[1];
            name.replace(u'"', QStringLiteral("\"\""));
            const QByteArray sql =
                (QStringLiteral("DROP %1 IF EXISTS \"%2\"")
                     .arg(parts[0] == QLatin1String("view") ? QStringLiteral("VIEW")
                                                            : QStringLiteral("TABLE"),
                          name))
                    .toUtf8();
            if (!exec(sql.constData()))
                return false;
        }
        return true;
    };
    // Virtual tables first: their own tables go with them.
    const bool ok =
        drop("SELECT type, name FROM sqlite_schema WHERE type = 'table' AND sql LIKE 'CREATE "
             "VIRTUAL%'") &&
        drop("SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'view') AND name NOT "
             "LIKE 'sqlite\\_%' ESCAPE '\\'") &&
        createSchema() && exec("COMMIT");
    if (!ok) {
        fail(QStringLiteral("Cannot rebuild the search index at %1").arg(m_path));
        exec("ROLLBACK");
    }
    return ok;
}

bool SearchIndex::open(const QString& path, QString* note)
{
    close();
    m_path = path;
    m_error.clear();
    m_damaged = false;
    const QString folder = folderOf(path);
    // The index's own folder is private; a folder the caller chose for it
    // is left as it is unless made here.
    const bool made = !QFileInfo::exists(folder);
    QDir().mkpath(folder);
    if (made || folder == folderOf(defaultPath()))
        makePrivate(folder, 0700);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Opened what;
        {
            FolderLock shared(folder, LOCK_SH);
            for (const QString& f : filesOf(path))
                makePrivate(f, 0600);
            what = connect(true);
        }
        switch (what) {
        case Opened::Ok:
            return true;
        case Opened::Failed:
            return false;
        case Opened::Missing: {
            close();
            FolderLock exclusive(folder, LOCK_EX);
            if (create())
                return true;
            if (!m_error.isEmpty())
                return false;
            continue; // made by another meanwhile: opened again
        }
        case Opened::Other:
            if (!emptyInPlace()) {
                close();
                return false;
            }
            if (note)
                *note = QStringLiteral("The search index at %1 was made by another version of "
                                       "Cobaltrow; it is being rebuilt.")
                            .arg(path);
            return true;
        case Opened::Damaged:
            return setAside(note);
        }
    }
    close();
    return false;
}

bool SearchIndex::setAside(QString* note)
{
    if (!m_db)
        return false;
    // SQLite's write lock: no other connection writes to these files while
    // they are renamed. A file that is no database has no lock to take, and
    // nobody can be writing to it.
    const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !isDamage(rc)) {
        fail(QStringLiteral("The search index at %1 is damaged and cannot be set aside now")
                 .arg(m_path));
        close();
        return false;
    }
    const QString folder = folderOf(m_path);
    const QString aside = m_path + QStringLiteral(".damaged");
    bool moved = false;
    {
        FolderLock exclusive(folder, LOCK_EX);
        struct stat st;
        const QByteArray native = QFile::encodeName(m_path);
        // Another writer may have set it aside already, and made a new one.
        const bool same = ::stat(native.constData(), &st) == 0 && quint64(st.st_dev) == m_dev &&
                          quint64(st.st_ino) == m_ino;
        if (same) {
            const std::array<QString, 3> from = filesOf(m_path);
            const std::array<QString, 3> to = filesOf(aside);
            // The -wal and -shm first: a database without them is read as it
            // is, but a new one must never find the old one's.
            for (size_t i : {size_t(1), size_t(2), size_t(0)}) {
                const QByteArray a = QFile::encodeName(from[i]);
                if (::rename(a.constData(), QFile::encodeName(to[i]).constData()) != 0 &&
                    errno != ENOENT) {
                    m_error = QStringLiteral("Cannot set the damaged search index at %1 aside: %2")
                                  .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
                    break;
                }
            }
            moved = !QFile::exists(m_path);
        }
        if (rc == SQLITE_OK)
            exec("ROLLBACK");
        close();
        if (same && !moved) {
            return false;
        }
        if (!create())
            return false;
    }
    if (note && moved)
        *note = QStringLiteral("The search index at %1 could not be read; it was set aside as %2 "
                               "and is being rebuilt.")
                    .arg(m_path, aside);
    return true;
}

bool SearchIndex::openForReading(const QString& path)
{
    close();
    m_path = path;
    m_error.clear();
    m_damaged = false;
    FolderLock shared(folderOf(path), LOCK_SH);
    const Opened what = connect(false);
    if (what == Opened::Ok)
        return true;
    if (what == Opened::Missing)
        m_error = QStringLiteral("There is no search index at %1 yet").arg(path);
    else if (what == Opened::Other)
        m_error = QStringLiteral("The search index at %1 is being rebuilt").arg(path);
    close();
    return false;
}

namespace {

QString agentOf(const QString& agent)
{
    return agent.isEmpty() ? QStringLiteral("claude") : agent;
}

// What tells one session from another: its project, agent and id.
QString sessionKey(const QString& project, const QString& agent, const QString& session)
{
    return project + u'\x1f' + agentOf(agent) + u'\x1f' + session;
}

QString mebibytes(size_t bytes)
{
    return QLocale().toString(double(bytes) / 1048576.0, 'f', bytes % (1 << 20) ? 1 : 0);
}

} // namespace

QList<SearchIndex::Kept> SearchIndex::messagesOf(const QString& project, const QString& agent,
                                                 const QString& session)
{
    QList<Kept> out;
    if (!m_db)
        return out;
    Statement files(m_db, "SELECT id, path FROM files WHERE project = ? AND agent = ? AND "
                          "session = ? ORDER BY path");
    Statement bodies(m_db, "SELECT line, message_text(body) FROM bodies WHERE id BETWEEN ? AND ? "
                           "ORDER BY id");
    if (!files || !bodies)
        return out;
    files.bind(1, project);
    files.bind(2, agentOf(agent));
    files.bind(3, session);
    while (files.step() == SQLITE_ROW) {
        const QString path = files.text(1);
        bodies.bind(1, firstRowOf(files.integer(0)));
        bodies.bind(2, lastRowOf(files.integer(0)));
        while (bodies.step() == SQLITE_ROW)
            out.append({path, bodies.integer(0), bodies.text(1)});
        bodies.reset();
    }
    return out;
}

SearchIndex::Stats SearchIndex::update(const QList<Target>& targets,
                                       const std::function<void(int, int)>& progress,
                                       const std::atomic<bool>* cancel)
{
    Stats stats;
    if (!m_db)
        return stats;
    Statement find(m_db, "SELECT id, dev, ino, indexed, mtime, lines, seq, head, tail, project, "
                         "session, agent, prompt, start, fork, fork_second, problem FROM files "
                         "WHERE path = ?");
    Statement insert(m_db, "INSERT INTO messages(rowid, text, idents) VALUES(?, ?, ?)");
    Statement insertBody(m_db, "INSERT INTO bodies(id, line, body) VALUES(?, ?, ?)");
    // The full-text table keeps no texts: what it indexed of a message is
    // taken out with the text it was given, which its body still holds.
    Statement unindex(m_db, "INSERT INTO messages(messages, rowid, text, idents) SELECT "
                            "'delete', id, text, idents FROM texts WHERE id BETWEEN ? AND ?");
    Statement dropBodies(m_db, "DELETE FROM bodies WHERE id BETWEEN ? AND ?");
    Statement dropFile(m_db, "DELETE FROM files WHERE id = ?");
    Statement addFile(m_db, "INSERT INTO files(path) VALUES(?)");
    Statement saveFile(m_db, "UPDATE files SET project = ?, session = ?, agent = ?, start = ?, "
                             "prompt = ?, dev = ?, ino = ?, indexed = ?, mtime = ?, lines = ?, seq "
                             "= ?, head = ?, tail = ?, fork = ?, fork_second = ?, problem = ? "
                             "WHERE id = ?");
    Statement saveMeta(m_db, "UPDATE files SET project = ?, session = ?, agent = ?, start = ?, "
                             "prompt = ? WHERE id = ?");
    Statement all(m_db, "SELECT id, path, project, agent, session FROM files");
    Statement withProblems(
        m_db, "SELECT path, project, session, agent, problem FROM files WHERE problem IS NOT NULL");
    if (!find || !insert || !insertBody || !unindex || !dropBodies || !dropFile || !addFile ||
        !saveFile || !saveMeta || !all || !withProblems) {
        stats.damaged = isDamage(sqlite3_errcode(m_db));
        return stats;
    }
    BodyWriter bodies(insertBody);

    // Writing stops at the first failed write (a full disk, an I/O error);
    // the files still to be indexed are then named with its reason.
    int failure = SQLITE_OK;
    QString failureReason;
    bool inBatch = false;
    bool stopped = false;       // another writer kept the lock, or the index is damaged
    QList<const Target*> batch; // the files written in the open transaction
    QList<Problem> transient;   // this update's problems, kept nowhere
    auto problem = [](const Target& t, const QString& reason) {
        return Problem{t.file, t.project, t.session, agentOf(t.agent), reason};
    };
    auto writeFailed = [&](int rc) {
        if (failure != SQLITE_OK)
            return;
        if (isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR) {
            stats.damaged = true;
            stopped = true;
        }
        failure = rc;
        failureReason = (rc & 0xFF) == SQLITE_FULL ? QStringLiteral("the disk is full")
                                                   : QString::fromUtf8(sqlite3_errmsg(m_db));
        bodies.discard();
        if (!sqlite3_get_autocommit(m_db))
            exec("ROLLBACK");
        inBatch = false;
        for (const Target* t : batch)
            transient << problem(*t, failureReason);
        batch.clear();
    };
    auto begin = [&] {
        if (inBatch || failure != SQLITE_OK)
            return inBatch;
        const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if ((rc & 0xFF) == SQLITE_BUSY) {
            stopped = true; // another writer is at it
            return false;
        }
        if (rc != SQLITE_OK) {
            writeFailed(rc);
            return false;
        }
        inBatch = true;
        return true;
    };
    auto commit = [&] {
        if (!inBatch)
            return;
        bodies.flush();
        int rc = bodies.failure();
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            writeFailed(rc);
            return;
        }
        inBatch = false;
        batch.clear();
    };
    auto run = [&](Statement& s) {
        const int rc = s.run();
        if (!worked(rc))
            writeFailed(rc);
        return worked(rc);
    };
    auto dropMessages = [&](qint64 file) {
        bodies.flush();
        if (bodies.failure() != SQLITE_OK) {
            writeFailed(bodies.failure());
            return false;
        }
        // A body that no longer unpacks fails the first: the words indexed
        // from it cannot be taken out, and the index is damaged.
        for (Statement* s : {&unindex, &dropBodies}) {
            s->bind(1, firstRowOf(file));
            s->bind(2, lastRowOf(file));
            if (!run(*s))
                return false;
        }
        return true;
    };
    auto lookUp = [&](const QString& file, FileRow& r) {
        find.bind(1, file);
        const int rc = find.step();
        const bool found = rc == SQLITE_ROW;
        if (found) {
            r.id = find.integer(0);
            r.dev = find.integer(1);
            r.ino = find.integer(2);
            r.indexed = find.integer(3);
            r.mtime = find.integer(4);
            r.lines = find.integer(5);
            r.seq = find.integer(6);
            r.head = find.blob(7);
            r.tail = find.blob(8);
            r.project = find.text(9);
            r.session = find.text(10);
            r.agent = find.text(11);
            r.prompt = find.text(12);
            r.start = find.real(13);
            const qint64 fork = find.integer(14);
            r.reader = {bool(fork & 1), bool(fork & 2), find.integer(15)};
            r.problem = find.isNull(16) ? QString() : find.text(16);
        } else if (rc != SQLITE_DONE && isDamage(rc)) {
            stats.damaged = stopped = true;
        }
        find.reset();
        return found;
    };

    qint64 batchBytes = 0;
    QSet<QString> wanted;
    std::unique_ptr<char[]> buffer(new char[size_t(kChunk)]);

    // An OpenCode session, which is no file of its own: read message by
    // message, whole again whenever its messages or parts changed.
    auto indexSession = [&](const Target& t) {
        const std::optional<OpenCodeConversation::SessionRef> ref =
            OpenCodeConversation::sessionOfPath(t.file);
        struct stat st;
        if (!ref || ::stat(QFile::encodeName(ref->file).constData(), &st) != 0)
            return; // gone: left for the removal below
        wanted.insert(t.file);
        ++stats.files;
        if (t.archived)
            return; // gone from its database: what was indexed of it stays
        OpenCodeConversation::Reader reader(ref->file);
        const std::optional<QStringList> ids = reader.messages(ref->id);
        const auto version = ids ? reader.version(ref->id) : std::nullopt;
        if (!version) {
            // Locked for now: what was indexed of it stays.
            transient << problem(t, QStringLiteral("its database is locked"));
            return;
        }
        const QString agent = agentOf(t.agent);
        FileRow row;
        if (failure == SQLITE_OK && !begin())
            return;
        const bool known = lookUp(t.file, row);
        if (stopped)
            return;
        if (known && row.dev == qint64(st.st_dev) && row.ino == qint64(st.st_ino) &&
            row.lines == ids->size() && row.indexed == version->count &&
            row.mtime == version->stamp) {
            if ((row.project != t.project || row.session != t.session || row.agent != agent ||
                 row.start != t.start || row.prompt != t.firstPrompt) &&
                inBatch) {
                saveMeta.bind(1, t.project);
                saveMeta.bind(2, t.session);
                saveMeta.bind(3, agent);
                saveMeta.bind(4, t.start);
                saveMeta.bind(5, t.firstPrompt);
                saveMeta.bind(6, row.id);
                run(saveMeta);
            }
            return;
        }
        if (failure != SQLITE_OK) {
            transient << problem(t, failureReason);
            return;
        }
        if (known) {
            if (!dropMessages(row.id))
                return;
        } else {
            addFile.bind(1, t.file);
            if (!run(addFile))
                return;
            row.id = sqlite3_last_insert_rowid(m_db);
        }
        row.seq = 0;
        batch << &t;
        qint64 bytes = 0;
        bool tooMany = false;
        std::vector<IndexedMessage> extracted;
        for (qsizetype i = 0; i < ids->size() && failure == SQLITE_OK && !tooMany; ++i) {
            extracted.clear();
            IndexedMessages::addParsed(reader.message(ids->at(i), i + 1), i + 1, extracted);
            for (IndexedMessage& m : extracted) {
                if (row.seq > kMaxMessages) {
                    tooMany = true;
                    break;
                }
                const qint64 rowid = rowidOf(row.id, row.seq++, lengthClass(m.text));
                insert.bind(1, rowid);
                insert.bind(2, m.text);
                insert.bind(3, identifiersOf(m.text));
                if (!run(insert))
                    return;
                bytes += m.text.size();
                bodies.add(rowid, m.line, std::move(m.text));
                ++stats.messages;
            }
        }
        if (failure != SQLITE_OK)
            return;
        saveFile.bind(1, t.project);
        saveFile.bind(2, t.session);
        saveFile.bind(3, agent);
        saveFile.bind(4, t.start);
        saveFile.bind(5, t.firstPrompt);
        saveFile.bind(6, qint64(st.st_dev));
        saveFile.bind(7, qint64(st.st_ino));
        saveFile.bind(8, version->count);
        saveFile.bind(9, version->stamp);
        saveFile.bind(10, qint64(ids->size()));
        saveFile.bind(11, row.seq);
        saveFile.bindBlob(12, QByteArray());
        saveFile.bindBlob(13, QByteArray());
        saveFile.bind(14, qint64(0));
        saveFile.bind(15, qint64(0));
        if (tooMany)
            saveFile.bind(16, QStringLiteral("only its first %1 messages are indexed")
                                  .arg(QLocale().toString(kMaxMessages)));
        else
            saveFile.bindNull(16);
        saveFile.bind(17, row.id);
        if (!run(saveFile))
            return;
        stats.bytes += bytes;
        stats.indexed += 1;
        batchBytes += bytes;
        if (batchBytes >= m_batchBytes || batch.size() >= m_batchFiles) {
            commit();
            batchBytes = 0;
        }
    };

    // One file: brought up to date, or left as it is when it is.
    auto indexFile = [&](const Target& t) {
        if (t.agent == QLatin1String("opencode")) {
            indexSession(t);
            return;
        }
        const int fd =
            ::open(QFile::encodeName(t.file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            else if (error != ENOENT && error != ENOTDIR) {
                // There, but not for us to read: what was indexed of it stays.
                wanted.insert(t.file);
                transient << problem(t, QStringLiteral("it cannot be read (%1)")
                                            .arg(QString::fromLocal8Bit(std::strerror(error))));
            }
            return; // gone: left for the removal below
        }
        const auto closer = qScopeGuard([fd] { ::close(fd); });
        wanted.insert(t.file);
        ++stats.files;
        const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const qint64 size = qint64(st.st_size);
        const QString agent = agentOf(t.agent);

        IndexedMessages messages(Conversation::formatOf(t.agent, t.file));
        FileRow row;
        qint64 from = 0;
        bool fresh = true;
        // The file's row is read under the write lock, which is kept until
        // the batch is committed: another writer's work is never undone.
        if (failure == SQLITE_OK && !begin())
            return;
        const bool known = lookUp(t.file, row);
        if (stopped)
            return;
        if (known) {
            const bool same = row.dev == qint64(st.st_dev) && row.ino == qint64(st.st_ino);
            const qint64 ends = std::min(row.indexed, kFingerprint);
            const bool prefixKept =
                same && size >= row.indexed && digest(readRange(fd, 0, ends)) == row.head &&
                digest(readRange(fd, row.indexed - ends, row.indexed)) == row.tail;
            if (prefixKept && row.mtime == mtime && size == row.indexed) {
                // Unchanged; only what the results list shows may differ.
                if ((row.project != t.project || row.session != t.session || row.agent != agent ||
                     row.start != t.start || row.prompt != t.firstPrompt) &&
                    inBatch) {
                    saveMeta.bind(1, t.project);
                    saveMeta.bind(2, t.session);
                    saveMeta.bind(3, agent);
                    saveMeta.bind(4, t.start);
                    saveMeta.bind(5, t.firstPrompt);
                    saveMeta.bind(6, row.id);
                    run(saveMeta);
                }
                return;
            }
            if (failure != SQLITE_OK) {
                transient << problem(t, failureReason);
                return;
            }
            // Only an append makes a file longer: one of the same length
            // that changed was rewritten, somewhere the two digests may
            // not see.
            if (prefixKept && size > row.indexed && !messages.wholeDocument()) {
                from = row.indexed;
                fresh = false;
                messages.restore(row.reader);
            } else {
                if (!dropMessages(row.id))
                    return;
                row.lines = 0;
                row.seq = 0;
                row.problem.clear();
            }
        } else {
            if (failure != SQLITE_OK) {
                transient << problem(t, failureReason);
                return;
            }
            addFile.bind(1, t.file);
            if (!run(addFile))
                return;
            row.id = sqlite3_last_insert_rowid(m_db);
        }
        batch << &t;

        bool tooMany = false;
        std::vector<IndexedMessage> extracted;
        auto store = [&] {
            for (IndexedMessage& m : extracted) {
                if (row.seq > kMaxMessages) {
                    tooMany = true;
                    break;
                }
                const qint64 rowid = rowidOf(row.id, row.seq++, lengthClass(m.text));
                insert.bind(1, rowid);
                insert.bind(2, m.text);
                insert.bind(3, identifiersOf(m.text));
                if (!run(insert))
                    return;
                bodies.add(rowid, m.line, std::move(m.text));
                ++stats.messages;
            }
        };
        qint64 at = from;
        qint64 consumed = from;
        qint64 longLines = 0;
        if (messages.wholeDocument()) {
            // One document, read from its start a message at a time.
            qint64 bytes = 0;
            messages.readDocument(
                fd,
                [&](std::vector<IndexedMessage>& found) {
                    if (failure != SQLITE_OK)
                        return;
                    extracted.swap(found);
                    store();
                },
                m_lineLimit, &longLines, &bytes);
            at = consumed = bytes;
        } else {
            // The complete lines from `from` on. A line longer than the limit
            // is left out as the catalogue leaves it out: its bytes are let
            // go of as they come.
            QByteArray carry;
            bool skipping = false;
            for (;;) {
                const ssize_t n = preadAll(fd, buffer.get(), size_t(kChunk), at);
                if (n <= 0 || failure != SQLITE_OK)
                    break;
                const qint64 chunkAt = at;
                at += n;
                const char* base = buffer.get();
                const char* p = base;
                const char* stop = p + n;
                while (p < stop && failure == SQLITE_OK) {
                    const char* nl =
                        static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
                    const size_t piece = size_t((nl ? nl : stop) - p);
                    if (!skipping && size_t(carry.size()) + piece > m_lineLimit) {
                        skipping = true;
                        carry = QByteArray();
                    }
                    // A line kept across reads grows by doubling, but
                    // never past the bound.
                    const bool carried = !nl || !carry.isEmpty();
                    if (!skipping && carried && carry.size() + qsizetype(piece) > carry.capacity())
                        carry.reserve(qsizetype(
                            std::min<size_t>(m_lineLimit, std::max(size_t(carry.size()) + piece,
                                                                   2 * size_t(carry.capacity())))));
                    if (!nl) {
                        if (!skipping)
                            carry.append(p, qsizetype(piece));
                        break;
                    }
                    consumed = chunkAt + qint64(nl - base) + 1;
                    ++row.lines;
                    if (skipping) {
                        skipping = false;
                        ++longLines;
                    } else {
                        std::string_view line(p, piece);
                        if (!carry.isEmpty()) {
                            carry.append(p, qsizetype(piece));
                            line = std::string_view(carry.constData(), size_t(carry.size()));
                        }
                        extracted.clear();
                        messages.addLine(line, row.lines, extracted);
                        store();
                        carry.clear();
                        if (carry.capacity() > (qsizetype(8) << 20))
                            carry = QByteArray();
                    }
                    p = nl + 1;
                }
            }
        }
        stats.bytes += at - from;
        if (failure != SQLITE_OK)
            return;

        QStringList found;
        if (longLines > 0)
            found << (messages.wholeDocument()
                          ? QStringLiteral("%1 messages longer than %2 MiB were left out")
                          : QStringLiteral("%1 lines longer than %2 MiB were left out"))
                         .arg(QLocale().toString(longLines), mebibytes(m_lineLimit));
        if (tooMany)
            found << QStringLiteral("only its first %1 messages are indexed")
                         .arg(QLocale().toString(kMaxMessages));
        if (!found.isEmpty())
            row.problem = found.join(QStringLiteral("; "));

        const IndexedMessages::State reader = messages.state();
        row.head = digest(readRange(fd, 0, std::min(consumed, kFingerprint)));
        row.tail = digest(readRange(fd, std::max<qint64>(0, consumed - kFingerprint), consumed));
        saveFile.bind(1, t.project);
        saveFile.bind(2, t.session);
        saveFile.bind(3, agent);
        saveFile.bind(4, t.start);
        saveFile.bind(5, t.firstPrompt);
        saveFile.bind(6, qint64(st.st_dev));
        saveFile.bind(7, qint64(st.st_ino));
        saveFile.bind(8, consumed);
        // A file still being written (a line without its line feed) is
        // looked at again next time.
        saveFile.bind(9, consumed == size ? mtime : qint64(0));
        saveFile.bind(10, row.lines);
        saveFile.bind(11, row.seq);
        saveFile.bindBlob(12, row.head);
        saveFile.bindBlob(13, row.tail);
        saveFile.bind(14, qint64((reader.meta ? 1 : 0) | (reader.inCopy ? 2 : 0)));
        saveFile.bind(15, reader.forkSecond);
        if (row.problem.isEmpty())
            saveFile.bindNull(16);
        else
            saveFile.bind(16, row.problem);
        saveFile.bind(17, row.id);
        if (!run(saveFile))
            return;
        (fresh ? stats.indexed : stats.grown) += 1;
        batchBytes += at - from;
        if (batchBytes >= m_batchBytes || batch.size() >= m_batchFiles) {
            commit();
            batchBytes = 0;
        }
    };

    // The progress counts sessions: one is done with its last file.
    QHash<QString, int> lastFileOf;
    for (int i = 0; i < int(targets.size()); ++i)
        lastFileOf.insert(sessionKey(targets[i].project, targets[i].agent, targets[i].session), i);
    const int sessions = int(lastFileOf.size());
    int done = 0;
    bool cancelled = false;
    for (int i = 0; i < int(targets.size()) && !stopped; ++i) {
        if (cancel && cancel->load()) {
            cancelled = true;
            break;
        }
        if (progress)
            progress(done, sessions);
        const Target& t = targets[i];
        indexFile(t);
        if (lastFileOf.value(sessionKey(t.project, t.agent, t.session)) == i)
            ++done;
    }
    if (!cancelled && !stopped && failure == SQLITE_OK && begin()) {
        // The one place where files leave the index: those no target names
        // (their sessions are gone, or their files are) and those that
        // vanished, but for the files of archived sessions.
        QSet<QString> archived;
        for (const Target& t : targets)
            if (t.archived)
                archived.insert(sessionKey(t.project, t.agent, t.session));
        std::vector<qint64> gone;
        while (all.step() == SQLITE_ROW)
            if (!wanted.contains(all.text(1)) &&
                !archived.contains(sessionKey(all.text(2), all.text(3), all.text(4))))
                gone.push_back(all.integer(0));
        all.reset();
        for (const qint64 id : gone) {
            if (!dropMessages(id))
                break;
            dropFile.bind(1, id);
            if (!run(dropFile))
                break;
            ++stats.removed;
        }
    }
    commit();
    if (failure == SQLITE_OK || !stats.damaged) {
        while (withProblems.step() == SQLITE_ROW)
            if (wanted.contains(withProblems.text(0)))
                stats.problems << Problem{withProblems.text(0), withProblems.text(1),
                                          withProblems.text(2), withProblems.text(3),
                                          withProblems.text(4)};
        withProblems.reset();
    }
    stats.problems << transient;
    if (progress && !cancelled && !stopped)
        progress(sessions, sessions);
    return stats;
}

namespace {

// One match: its rowid, its score, its session's group, and whether its
// phrases stand side by side.
struct RankedRow {
    qint64 rowid;
    double score;
    int group;
    bool adjacent;
};

// The matches of `match` among the rowids [low, high] of the files that
// have a group, in rowid order; SQLite's result code.
int collectRows(Statement& candidates, qint64 included, const QString& match, qint64 low,
                qint64 high, const std::vector<int>& groupOf, std::vector<RankedRow>& out)
{
    candidates.bind(1, included);
    candidates.bind(2, match);
    candidates.bind(3, low);
    candidates.bind(4, high);
    int rc;
    while ((rc = candidates.step()) == SQLITE_ROW) {
        const qint64 rowid = candidates.integer(0);
        const qint64 file = rowid >> 32;
        const int g = file >= 0 && size_t(file) < groupOf.size() ? groupOf[size_t(file)] : -1;
        if (g < 0)
            continue;
        const double v = candidates.real(1);
        const bool adjacent = v >= kAdjacent;
        out.push_back({rowid, adjacent ? v - kAdjacent : v, g, adjacent});
    }
    candidates.reset();
    return rc;
}

// The MATCH expression for the messages that hold the joined words of a
// query's included terms (none when it has no joined word).
QString identifiersMatch(const SearchQuery& query)
{
    QStringList parts;
    for (const SearchQuery::Term& t : query.include) {
        const QByteArray text = t.text.toUtf8();
        const QList<QByteArray> words = identifiersOf(text).split(' ');
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (words[i].isEmpty())
                continue;
            QString w = QString::fromUtf8(words[i]);
            w.replace(u'"', QStringLiteral("\"\""));
            // A prefix term's last joined word may go on.
            const bool open = t.prefix && i + 1 == words.size() && !text.isEmpty() &&
                              isWordByte(uchar(text.back()));
            parts << u'"' + w + u'"' + (open ? QStringLiteral("*") : QString());
        }
    }
    return parts.isEmpty()
               ? QString()
               : QStringLiteral("idents : (%1)").arg(parts.join(QStringLiteral(" AND ")));
}

} // namespace

QList<SearchIndex::Hit> SearchIndex::search(const QString& query,
                                            const std::optional<QString>& project, int limit,
                                            bool* damaged)
{
    QList<Hit> out;
    if (damaged)
        *damaged = false;
    const SearchQuery parsed = SearchQuery::parse(query);
    const QString match = parsed.toFts();
    if (!m_db || match.isEmpty() || limit <= 0)
        return out;
    if (!m_prepared)
        m_prepared = std::make_unique<Prepared>(m_db);
    Prepared& p = *m_prepared;
    if (!p.ok())
        return out;
    // One snapshot for every statement below.
    const bool own = sqlite3_get_autocommit(m_db);
    if (own)
        exec("BEGIN");
    const auto end = qScopeGuard([&] {
        if (own)
            exec("COMMIT");
    });
    auto sawDamage = [&](int rc) {
        if (damaged && (isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR))
            *damaged = true;
    };

    // The sessions: each file's group, for the files of the project asked for.
    struct Group {
        qint64 count = 0;
        int best = -1;  // the best match
        int exact = -1; // the best match that holds the query as typed
    };
    std::vector<int> groupOf;
    std::vector<Group> groups;
    std::vector<std::pair<qint64, qint64>> sizes; // (file, messages), by file
    qint64 messages = 0;
    {
        QHash<QString, int> ids;
        while (p.groups.step() == SQLITE_ROW) {
            const qint64 file = p.groups.integer(0);
            const QString projectPath = p.groups.text(1);
            if (file < 0 || (project && projectPath != *project))
                continue;
            sizes.emplace_back(file, p.groups.integer(4));
            messages += p.groups.integer(4);
            const QString key = sessionKey(projectPath, p.groups.text(3), p.groups.text(2));
            auto it = ids.find(key);
            if (it == ids.end()) {
                it = ids.insert(key, int(groups.size()));
                groups.emplace_back();
            }
            if (size_t(file) >= groupOf.size())
                groupOf.resize(size_t(file) + 1, -1);
            groupOf[size_t(file)] = *it;
        }
        p.groups.reset();
    }
    if (groups.empty())
        return out;

    // Every match, ranked. A large index is read in parts, on connections
    // of their own, each a range of files holding about as many messages.
    using Row = RankedRow;
    const qint64 included = qint64(parsed.include.size());
    const QString inText = QStringLiteral("text : (%1)").arg(match);
    int parts =
        messages >= kPartMessages ? std::clamp(QThread::idealThreadCount(), 1, kMaxParts) : 1;
    while (int(m_helpers.size()) < parts - 1 && !m_helpersFailed) {
        auto helper = std::make_unique<SearchIndex>();
        if (!helper->openForReading(m_path)) {
            m_helpersFailed = true;
            break;
        }
        helper->m_prepared = std::make_unique<Prepared>(helper->m_db);
        if (!helper->m_prepared->ok()) {
            m_helpersFailed = true;
            break;
        }
        m_helpers.push_back(std::move(helper));
    }
    parts = std::min(parts, int(m_helpers.size()) + 1);
    std::vector<qint64> bounds{0}; // the first file of each part
    {
        qint64 sum = 0;
        for (const auto& [file, count] : sizes) {
            if (int(bounds.size()) < parts && sum >= messages * qint64(bounds.size()) / parts)
                bounds.push_back(file);
            sum += count;
        }
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        parts = int(bounds.size());
        bounds.push_back(std::numeric_limits<qint64>::max() >> 32);
    }
    std::vector<std::vector<Row>> found(static_cast<size_t>(parts));
    std::vector<int> codes(static_cast<size_t>(parts), SQLITE_DONE);
    {
        auto runPart = [&](int k, Statement& candidates) {
            codes[size_t(k)] =
                collectRows(candidates, included, inText, firstRowOf(bounds[size_t(k)]),
                            firstRowOf(bounds[size_t(k) + 1]) - 1, groupOf, found[size_t(k)]);
        };
        std::vector<std::thread> threads;
        for (int k = 1; k < parts; ++k)
            threads.emplace_back([&, k] {
                SearchIndex& h = *m_helpers[size_t(k) - 1];
                h.exec("BEGIN");
                runPart(k, h.m_prepared->candidates);
                h.exec("COMMIT");
            });
        runPart(0, p.candidates);
        for (std::thread& t : threads)
            t.join();
    }
    std::vector<Row> rows;
    {
        size_t total = 0;
        for (const auto& f : found)
            total += f.size();
        rows.reserve(total);
        for (auto& f : found)
            rows.insert(rows.end(), f.begin(), f.end());
    }
    for (const int code : codes)
        sawDamage(code);
    auto better = [&](int a, int b) {
        const Row& x = rows[size_t(a)];
        const Row& y = rows[size_t(b)];
        return x.score != y.score ? x.score > y.score : x.rowid > y.rowid;
    };
    for (int i = 0; i < int(rows.size()); ++i) {
        Group& group = groups[size_t(rows[size_t(i)].group)];
        ++group.count;
        if (group.best < 0 || better(i, group.best))
            group.best = i;
    }

    // The text of a stored message; false when its body does not unpack.
    QByteArray text;
    auto bodyOf = [&](qint64 rowid) {
        p.body.bind(1, rowid);
        bool ok = false;
        if (const int r = p.body.step(); r == SQLITE_ROW) {
            const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(p.body.get(), 0));
            const auto n = size_t(sqlite3_column_bytes(p.body.get(), 0));
            if (sqlite3_column_type(p.body.get(), 0) != SQLITE_BLOB) {
                text = QByteArray(reinterpret_cast<const char*>(b), qsizetype(n));
                ok = true;
            } else {
                quint64 length = 0;
                size_t head = 0;
                if (Unpacker::length(b, n, &length, &head)) {
                    text.resize(qsizetype(length + 1));
                    ok = p.unpacker.unpack(b, n, head, length, text.data());
                    text.truncate(qsizetype(length));
                }
                if (!ok && damaged)
                    *damaged = true;
            }
        } else if (r == SQLITE_DONE) {
            if (damaged)
                *damaged = true; // matched, but no text stored
        } else {
            sawDamage(r);
        }
        p.body.reset();
        return ok;
    };

    // Those that hold the query as typed come first. They are looked for,
    // best first, until enough sessions have one (the sessions found later
    // could not be shown), among the matches that hold the query's joined
    // words (parse_config) when it has any, else among those whose terms
    // stand side by side.
    {
        // (score, row) of the candidates, taken best first a slice at a time.
        struct Candidate {
            double score;
            qint64 rowid;
            int row;
            bool operator<(const Candidate& o) const
            {
                return score != o.score ? score > o.score : rowid > o.rowid;
            }
        };
        std::vector<Candidate> candidates;
        const QString joined = identifiersMatch(parsed);
        if (!joined.isEmpty()) {
            Statement holding(m_db, "SELECT rowid FROM messages WHERE messages MATCH ?");
            holding.bind(1, joined);
            int r;
            auto from = rows.begin();
            while ((r = holding.step()) == SQLITE_ROW) {
                // Both come in the order of their rowids.
                const qint64 rowid = holding.integer(0);
                from = std::lower_bound(from, rows.end(), rowid,
                                        [](const Row& row, qint64 id) { return row.rowid < id; });
                if (from != rows.end() && from->rowid == rowid)
                    candidates.push_back({from->score, rowid, int(from - rows.begin())});
            }
            sawDamage(r);
        } else {
            for (int i = 0; i < int(rows.size()); ++i)
                if (rows[size_t(i)].adjacent)
                    candidates.push_back({rows[size_t(i)].score, rows[size_t(i)].rowid, i});
        }
        int exactGroups = 0;
        constexpr size_t kSlice = 1024;
        for (auto from = candidates.begin(); from != candidates.end() && exactGroups < limit;) {
            const auto to =
                from + qsizetype(std::min<size_t>(kSlice, size_t(candidates.end() - from)));
            std::nth_element(from, to - 1, candidates.end());
            std::sort(from, to);
            for (auto c = from; c != to && exactGroups < limit; ++c) {
                Group& group = groups[size_t(rows[size_t(c->row)].group)];
                if (group.exact >= 0 || !bodyOf(c->rowid))
                    continue;
                if (parsed.typedIn(QString::fromUtf8(text))) {
                    group.exact = c->row;
                    ++exactGroups;
                }
            }
            from = to;
        }
    }

    // Each session's best hit, best first.
    std::vector<int> order;
    for (int g = 0; g < int(groups.size()); ++g)
        if (groups[size_t(g)].count > 0)
            order.push_back(g);
    auto shown = [&](int g) {
        const Group& group = groups[size_t(g)];
        return group.exact >= 0 ? group.exact : group.best;
    };
    const auto last = order.begin() + std::min<qsizetype>(limit, qsizetype(order.size()));
    std::partial_sort(order.begin(), last, order.end(), [&](int a, int b) {
        const bool ea = groups[size_t(a)].exact >= 0, eb = groups[size_t(b)].exact >= 0;
        return ea != eb ? ea : better(shown(a), shown(b));
    });
    order.erase(last, order.end());

    // The snippets of the shown hits; a body that does not unpack fails its
    // own, and its hit is left out.
    QHash<qint64, QString> snippets;
    for (const int g : order) {
        const qint64 rowid = rows[size_t(shown(g))].rowid;
        // FTS5 takes a text it cannot read for an empty one.
        if (!bodyOf(rowid))
            continue;
        p.snippet.bind(1, inText);
        p.snippet.bind(2, rowid);
        const int one = p.snippet.step();
        if (one == SQLITE_ROW)
            snippets.insert(rowid, p.snippet.text(0));
        else
            sawDamage(one);
        p.snippet.reset();
    }

    for (const int g : order) {
        const Row& r = rows[size_t(shown(g))];
        const auto snippet = snippets.constFind(r.rowid);
        if (snippet == snippets.constEnd())
            continue; // its text did not read
        Hit h;
        h.snippet = *snippet;
        p.file.bind(1, r.rowid >> 32);
        if (p.file.step() != SQLITE_ROW) {
            p.file.reset();
            continue;
        }
        h.project = p.file.text(0);
        h.session = p.file.text(1);
        h.file = p.file.text(2);
        h.start = p.file.real(3);
        h.firstPrompt = p.file.text(4);
        h.agent = p.file.text(5);
        p.file.reset();
        p.line.bind(1, r.rowid);
        h.line = p.line.step() == SQLITE_ROW ? p.line.integer(0) : 0;
        p.line.reset();
        h.rank = -r.score - (groups[size_t(g)].exact >= 0 ? kAdjacent : 0.0);
        h.more =
            int(std::min<qint64>(groups[size_t(g)].count - 1, std::numeric_limits<int>::max()));
        out.append(h);
    }
    return out;
}

SearchIndex::Health SearchIndex::quickCheck()
{
    if (!m_db)
        return Health::Unknown;
    Statement quick(m_db, "PRAGMA quick_check");
    if (!quick)
        return isDamage(sqlite3_errcode(m_db)) ? Health::Damaged : Health::Unknown;
    const int rc = quick.step();
    if (rc == SQLITE_ROW)
        return quick.text(0) == QLatin1String("ok") ? Health::Sound : Health::Damaged;
    return isDamage(rc) ? Health::Damaged : Health::Unknown;
}

SearchIndex::Health SearchIndex::recheck(const QString& query)
{
    const Health quick = quickCheck();
    if (quick != Health::Sound)
        return quick;
    bool damaged = false;
    search(query, {}, 50, &damaged);
    if (damaged)
        return Health::Damaged;
    // Every stored text of the matches unpacks.
    const QString match = SearchQuery::parse(query).toFts();
    if (match.isEmpty())
        return Health::Sound;
    Statement texts(m_db, "SELECT count(message_text(body)) FROM bodies WHERE id IN (SELECT rowid "
                          "FROM messages WHERE messages MATCH ?)");
    if (!texts)
        return Health::Unknown;
    texts.bind(1, QStringLiteral("text : (%1)").arg(match));
    const int rc = texts.step();
    if (rc == SQLITE_ROW)
        return Health::Sound;
    return isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR ? Health::Damaged : Health::Unknown;
}

qint64 SearchIndex::messageCount()
{
    Statement s(m_db, "SELECT count(*) FROM bodies");
    return s && s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

std::optional<std::pair<QString, qint64>> SearchIndex::commonWord(double share)
{
    const qint64 messages = messageCount();
    if (!exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.common_words USING fts5vocab(main, "
              "messages, col)"))
        return std::nullopt;
    const auto drop = qScopeGuard([this] { exec("DROP TABLE IF EXISTS temp.common_words"); });
    Statement s(m_db, "SELECT term, doc FROM temp.common_words WHERE col = 'text' AND doc >= ? "
                      "ORDER BY doc, term LIMIT 1");
    if (!s)
        return std::nullopt;
    s.bind(1, qint64(std::ceil(double(messages) * share)));
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return std::pair<QString, qint64>{s.text(0), s.integer(1)};
}

bool SearchIndex::check()
{
    if (quickCheck() != Health::Sound)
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
    if (!exec("CREATE VIRTUAL TABLE temp.check_index USING fts5(text, idents, tokenize = "
              "'unicode61 remove_diacritics 2');"
              "INSERT INTO temp.check_index(rowid, text, idents) SELECT id, text, idents FROM "
              "texts;"
              "CREATE VIRTUAL TABLE temp.check_words USING fts5vocab(main, messages, instance);"
              "CREATE VIRTUAL TABLE temp.check_fresh USING fts5vocab(temp, check_index, "
              "instance);"))
        return false;
    Statement differ(m_db, "SELECT (SELECT count(*) FROM (SELECT * FROM temp.check_words EXCEPT "
                           "SELECT * FROM temp.check_fresh)) + (SELECT count(*) FROM (SELECT * "
                           "FROM temp.check_fresh EXCEPT SELECT * FROM temp.check_words))");
    return differ && differ.step() == SQLITE_ROW && differ.integer(0) == 0;
}
