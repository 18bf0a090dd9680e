/*
 * Turns OpenCode's transcripts, held either in a SQLite database or in folders of JSON files, into
 * sessions with their times, prompts and token records. Both readers take the same path:
 * readMessage takes a message's own JSON, readPart adds the steps and texts of its parts, and
 * SessionBuilder gathers the messages and fills the session in finish. The order matters: a
 * message's role must be known before its parts are read, and its parts must be in before it goes
 * to the builder. joined then folds sub-agent sessions into the topmost session above them.
 * Connection keeps one read-only handle for smaller queries and for reading single sessions, and
 * failures are told apart as busy or unreadable.
 */
#include "transcripts/OpenCodeStore.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Listing.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace JsonValues;

namespace OpenCodeStore {
namespace {

// A tokens object: {input, output, reasoning, total, cache: {read, write}}.
struct Tokens {
    // recordOfMessage tests this, not the counts, so that a tokens object full of zeros differs
    // from no tokens object at all.
    bool present = false;
    qint64 input = 0, output = 0, reasoning = 0, total = 0, read = 0, write = 0;

    // Newer builds keep reasoning apart from output (and in the total);
    // older ones counted it in output, and then the total is the sum of the
    // other four.
    qint64 outputWithReasoning() const
    {
        // With input 100, output 50, reasoning 20, read 10 and write 0, a total of 160 equals the
        // sum without reasoning, so the 50 already holds it and 50 is returned. A total of 180
        // does not match, so the result is 50 + 20 = 70. An absent total stays 0 and also adds the
        // reasoning unless the other four are 0 too.
        return total == input + output + read + write ? output : output + reasoning;
    }
};

// Starts from an empty Tokens, so a second tokens object in the same JSON replaces the first
// instead of mixing with it. Keys it does not know return true and are passed over; a false from
// the inner cache walk becomes the result of the outer callback.
bool readTokens(ondemand::value& v, Tokens& t)
{
    t = {};
    return forEachField(
        v,
        [&](std::string_view key, ondemand::value& value) {
            if (key == "cache")
                return forEachField(value, [&](std::string_view k, ondemand::value& c) {
                    qint64* into = k == "read" ? &t.read : k == "write" ? &t.write : nullptr;
                    return !into || countOf(c, *into);
                });
            qint64* into = key == "input"       ? &t.input
                           : key == "output"    ? &t.output
                           : key == "reasoning" ? &t.reasoning
                           : key == "total"     ? &t.total
                                                : nullptr;
            return !into || countOf(value, *into);
        },
        &t.present);
}

// A created that is not a number is skipped without an error and leaves the optional as it was, so
// callers can fall back to another time.
bool readCreated(ondemand::value& v, std::optional<qint64>& created)
{
    return forEachField(v, [&](std::string_view key, ondemand::value& value) {
        if (key != "created")
            return true;
        ondemand::json_type t;
        if (!typeOf(value, t))
            return false;
        if (t != ondemand::json_type::number)
            return true;
        double ms = 0;
        if (value.get_double().get(ms))
            return false;
        // Read as a double so that a number written with a fraction is taken too; the cast drops
        // the fraction, 1500.7 becoming 1500.
        created = qint64(ms);
        return true;
    });
}

// A message's data, as far as sessions need it.
enum class Role { Other, User, Assistant };

// What a message's parts give it.
struct PartTotals {
    // Set by the first step-finish part that has tokens, even when they are all 0; from then on
    // recordOfMessage uses the sums below and ignores the message's own tokens.
    bool hasSteps = false;
    qint64 input = 0, output = 0, read = 0, write = 0;
    // The text parts that are not synthetic, by the parts' ids: joined in
    // their order, the prompt of a user's message.
    std::vector<std::pair<std::string, std::string>> texts;

    void add(PartTotals&& other)
    {
        hasSteps = hasSteps || other.hasSteps;
        input += other.input;
        output += other.output;
        read += other.read;
        write += other.write;
        for (auto& t : other.texts)
            texts.push_back(std::move(t));
    }
};

// Filled in stages: readMessage sets the fields of the message's own JSON, readPart fills parts,
// and joinTexts makes prompt out of parts.texts. Until that last stage prompt is empty.
struct Message {
    QString id, sessionId; // JSON storage only (the database has columns)
    Role role = Role::Other;
    std::optional<qint64> created; // ms
    QString model;
    Tokens tokens;
    PartTotals parts;
    std::string prompt;

    void joinTexts()
    {
        auto& texts = parts.texts;
        // Ids compare byte by byte, and the stable sort keeps texts of equal id in the order they
        // were read. Texts read as ("b", "world") and ("a", "hello") give the prompt "hello", a
        // newline, then "world".
        std::stable_sort(texts.begin(), texts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [id, text] : texts) {
            if (!prompt.empty())
                prompt += '\n';
            prompt.append(text);
        }
        // Emptied so that a second call would not append the same texts again.
        texts.clear();
    }
};

// Reads the fields in whatever order the JSON has them, in one forward pass. Nothing is reported
// to the caller: a field that is absent or of no use leaves its member at the default, and keys
// not listed here are passed over.
void readMessage(std::string_view json, Message& m)
{
    LineReader::parseCopy(json, [&](LineReader::Document& doc) {
        ondemand::object top;
        // simdjson's get returns an error code, so true means failure: a document that is not an
        // object leaves m untouched.
        if (doc.get_object().get(top))
            return;
        for (auto f : top) {
            ondemand::field field;
            std::string_view key;
            if (std::move(f).get(field) || !keyOf(field, key))
                return;
            ondemand::value& value = field.value();
            std::optional<std::string_view> text;
            bool ok = true;
            if (key == "role") {
                ok = stringOf(value, text);
                if (text)
                    m.role = *text == "assistant" ? Role::Assistant
                             : *text == "user"    ? Role::User
                                                  : Role::Other;
            } else if (key == "modelID") {
                ok = stringOf(value, text);
                if (text)
                    m.model = interned(*text);
            } else if (key == "time") {
                ok = readCreated(value, m.created);
            } else if (key == "tokens") {
                ok = readTokens(value, m.tokens);
            } else if (key == "id") {
                ok = stringOf(value, text);
                if (text)
                    m.id = toQString(*text);
            } else if (key == "sessionID") {
                ok = stringOf(value, text);
                if (text)
                    m.sessionId = toQString(*text);
            }
            // Stops at the first broken value but keeps what came before it, so a message whose
            // role precedes damaged tokens still has its role.
            if (!ok)
                return;
        }
    });
}

// Whether a part gives its message nothing, told from its first bytes
// without parsing it: OpenCode writes most parts with their type first, and
// what matters of a message is its step-finish parts (and, for a user's, its
// text parts). Tool calls, which hold most of the bytes, are left unparsed.
bool givesNothing(std::string_view json, Role role)
{
    // The match is exact. JSON with a space after the brace, or with another key first, does not
    // match and takes the full parse in readPart, which is slower but finds the type wherever it
    // stands.
    static constexpr std::string_view head = "{\"type\":\"";
    if (json.substr(0, head.size()) != head)
        return false;
    const std::string_view rest = json.substr(head.size());
    const size_t end = rest.find('"');
    // Without a closing quote, or with an escape inside the type, the raw bytes cannot be compared
    // with a plain name, so the decision is left to the parser.
    if (end == std::string_view::npos || rest.substr(0, end).find('\\') != std::string_view::npos)
        return false;
    const std::string_view type = rest.substr(0, end);
    if (type == "step-finish")
        return false;
    // For {"type":"tool",... this is true for every role; for a text part it is true unless the
    // role is User. That is why the role has to be read before the parts.
    return type != "text" || role != Role::User;
}

// Adds a part's step-finish tokens or prompt text to the totals of its
// message (of `role`); `id` is the part's, which orders the texts.
void readPart(std::string_view json, std::string_view id, Role role, PartTotals& m)
{
    if (givesNothing(json, role))
        return;
    LineReader::parseCopy(json, [&](LineReader::Document& doc) {
        ondemand::object top;
        if (doc.get_object().get(top))
            return;
        // The type may come after the text or the tokens, so all of them are collected first and
        // judged only once the whole object has been walked.
        std::optional<std::string_view> type, text;
        bool synthetic = false;
        Tokens tokens;
        for (auto f : top) {
            ondemand::field field;
            std::string_view key;
            if (std::move(f).get(field) || !keyOf(field, key))
                return;
            ondemand::value& value = field.value();
            bool ok = true;
            if (key == "type") {
                ok = stringOf(value, type);
                // Tool calls, files and the like: nothing more to read.
                if (ok && type && *type != "step-finish" && *type != "text")
                    return;
            } else if (key == "tokens") {
                ok = readTokens(value, tokens);
            } else if (key == "text") {
                ok = stringOf(value, text);
            } else if (key == "synthetic") {
                bool b = false;
                ondemand::json_type t;
                ok = typeOf(value, t);
                if (ok && t == ondemand::json_type::boolean)
                    ok = !value.get_bool().get(b);
                synthetic = b;
            }
            if (!ok)
                return;
        }
        // current_location succeeds only while something is left to read, so success after the
        // loop means content behind the object, and the part is dropped. A part without a type is
        // dropped as well. Nothing is added to m before this point, so a part that fails halfway
        // leaves no partial sums.
        if (doc.current_location().error() == simdjson::SUCCESS || !type)
            return;
        // A message can have several steps, and each adds to the sums: steps with input 100 and
        // 150 give 250.
        if (*type == "step-finish" && tokens.present) {
            m.hasSteps = true;
            m.input += tokens.input;
            m.output += tokens.outputWithReasoning();
            m.read += tokens.read;
            m.write += tokens.write;
        } else if (*type == "text" && text && !synthetic) {
            // A text of nothing but white space is left out, so it adds no blank line to the
            // joined prompt.
            const std::string_view t = trimmed(*text);
            if (t.empty())
                return;
            // Both strings are copied because the id may be a view of a SQLite column, which lasts
            // only until the statement's next step.
            m.texts.emplace_back(std::string(id), std::string(t));
        }
    });
}

// The record of an assistant message (with its parts read): the sum of its
// steps, else its own tokens; none for other messages.
std::optional<UsageRecord> recordOfMessage(const Message& m, Instant date)
{
    // An assistant message with neither steps nor tokens gives no record, rather than a record of
    // zeros.
    if (m.role != Role::Assistant || !(m.parts.hasSteps || m.tokens.present))
        return std::nullopt;
    UsageRecord r;
    r.date = date;
    r.model = m.model;
    // The steps replace the message's own tokens and are not added to them.
    if (m.parts.hasSteps) {
        r.input = m.parts.input;
        r.output = m.parts.output;
        r.cacheRead = m.parts.read;
        r.cacheWrite = m.parts.write;
    } else {
        r.input = m.tokens.input;
        r.output = m.tokens.outputWithReasoning();
        r.cacheRead = m.tokens.read;
        r.cacheWrite = m.tokens.write;
    }
    return r;
}

// Builds a Stored from its messages (with their parts read).
class SessionBuilder {
public:
    // Takes one message whose parts are already read; it changes the message, as its texts are
    // joined and cleared. A user's message can give a prompt, an assistant's a usage record, and
    // any message with a time widens the session's span.
    void add(Message& m)
    {
        m.joinTexts();
        if (m.created)
            extend(double(*m.created) / 1000.0);
        // Milliseconds become seconds, 1500 giving 1.5. The -1 marks an unknown time: finish puts
        // the session's start in its place for records, while a prompt with it sorts ahead of the
        // dated ones.
        const Instant date = m.created ? double(*m.created) / 1000.0 : -1;
        if (m.role == Role::User) {
            const std::string_view t = trimmed(m.prompt);
            // A user's message without text of its own, such as one with only synthetic parts, is
            // no prompt and so does not count as a turn.
            if (!t.empty())
                m_prompts.push_back({date, toQString(t)});
        } else if (std::optional<UsageRecord> r = recordOfMessage(m, date)) {
            m_records.append(std::move(*r));
        }
    }
    // Widens the span to take in t. Both ends are set by the first call, so m_last has a value
    // whenever m_first has one.
    void extend(Instant t)
    {
        if (!m_first || t < *m_first)
            m_first = t;
        if (!m_last || t > *m_last)
            m_last = t;
    }

    // False when no time is known at all.
    bool finish(Stored& out)
    {
        // To be called once, after the last add and extend, since the records are moved out below.
        // On false, out is left as it was.
        if (!m_first)
            return false;
        Session& s = out.session;
        s.agent = QStringLiteral("opencode");
        s.start = *m_first;
        s.end = *m_last;
        std::stable_sort(m_prompts.begin(), m_prompts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        s.turns = qint64(m_prompts.size());
        if (!m_prompts.empty())
            s.firstPrompt = m_prompts.front().second;
        // The start has to be filled in before the sort below, or undated records would keep -1.
        // With a start of 40, records dated 50 and -1 end up as 40 and 50.
        for (UsageRecord& r : m_records)
            if (r.date < 0)
                r.date = s.start;
        std::stable_sort(
            m_records.begin(), m_records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
        s.records = std::move(m_records);
        return true;
    }

private:
    std::optional<Instant> m_first, m_last;
    std::vector<std::pair<Instant, QString>> m_prompts;
    QList<UsageRecord> m_records;
};

// Gives a folder one spelling, so that a path stored with a trailing separator and one without
// compare equal. "/work/app//" becomes "/work/app", while a lone "/" stays because the last
// character is never cut.
QString folderOf(QString directory)
{
    while (directory.size() > 1 && (directory.endsWith(u'/') || directory.endsWith(u'\\')))
        directory.chop(1);
    return directory;
}

// The view points into SQLite's own memory and holds only until the statement is stepped again or
// finalized; whoever keeps the text must copy it. A NULL column gives an empty view.
std::string_view columnText(sqlite3_stmt* st, int column)
{
    // The text is asked for before its length: sqlite3_column_text may convert the value to UTF-8,
    // and sqlite3_column_bytes then counts the converted bytes.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, column))) : std::string_view();
}

QString columnString(sqlite3_stmt* st, int column)
{
    return toQString(columnText(st, column));
}

// One statement run to its end, its ?1 bound to `param` when given; false
// on an error, `busy` set when the database was locked.
template <class Row>
bool forEachRow(sqlite3* db, const char* sql, bool& busy, Row&& row,
                const QByteArray* param = nullptr)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        // busy is only ever raised here, not cleared, so one flag can serve several statements in
        // a row; the caller resets it before a new piece of work.
        busy = busy || rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        sqlite3_finalize(st);
        return false;
    }
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so param must live until
    // the statement is finalized, which happens before this returns. An ?1 that occurs several
    // times in the SQL is bound once for all its places.
    if (param)
        sqlite3_bind_text(st, 1, param->constData(), int(param->size()), SQLITE_STATIC);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        row(st);
    sqlite3_finalize(st);
    busy = busy || rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    // Only SQLITE_DONE means that every row was seen. On an error row may already have been called
    // for the earlier ones, so callers throw away what they gathered.
    return rc == SQLITE_DONE;
}

// Read-only and never created; no shared cache, no mutex needed beyond the
// calling thread's one connection. Null when it cannot be opened.
sqlite3* openReadOnly(const QString& path, bool& busy)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        busy = rc == SQLITE_BUSY;
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The bytes of a text column, for looking ids up without copying them.
QByteArray columnBytes(sqlite3_stmt* st, int column)
{
    const std::string_view t = columnText(st, column);
    // Shares the column's memory, so the result will do for a lookup within the row's callback but
    // must be copied before it is stored as a key.
    return QByteArray::fromRawData(t.data(), qsizetype(t.size()));
}

// Every session of a database, or only the one of id `only`, read in one
// read transaction.
Database readSessions(sqlite3* db, const QString& path, const QString* only)
{
    // Sessions are read first, then messages, then parts, as each stage looks up its owner in a
    // hash the stage before has filled. The builders run only after all three have succeeded.
    Database out;
    bool busy = false;
    // Held in a local because param points at it and the statements use its bytes without a copy.
    const QByteArray id = only ? only->toUtf8() : QByteArray();
    const QByteArray* param = only ? &id : nullptr;
    // One snapshot for all three tables.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);

    struct Row {
        Stored stored;
        Instant created = 0, updated = 0;
        SessionBuilder builder;
    };
    std::vector<Row> rows;
    // Holds indexes rather than pointers, since rows may move its elements as it grows.
    QHash<QByteArray, size_t> rowOf; // by session id
    bool ok = forEachRow(
        db,
        only ? "SELECT id, parent_id, directory, title, time_created, time_updated "
               "FROM session WHERE id = ?1"
             : "SELECT id, parent_id, directory, title, time_created, time_updated "
               "FROM session ORDER BY id",
        busy,
        [&](sqlite3_stmt* st) {
            Row r;
            r.stored.session.id = columnString(st, 0);
            r.stored.parentId = columnString(st, 1);
            r.stored.directory = folderOf(columnString(st, 2));
            r.stored.title = columnString(st, 3);
            r.created = double(sqlite3_column_int64(st, 4)) / 1000.0;
            r.updated = double(sqlite3_column_int64(st, 5)) / 1000.0;
            r.stored.session.file = path;
            const QByteArray key = columnBytes(st, 0);
            // A row with an empty id is skipped, and of two rows with the same id the first is
            // kept.
            if (key.isEmpty() || rowOf.contains(key))
                return;
            // This constructor makes a deep copy. Storing key itself would leave the hash pointing
            // at memory that SQLite reuses for the next row.
            rowOf.insert(QByteArray(key.constData(), key.size()), rows.size());
            rows.push_back(std::move(r));
        },
        param);

    // Messages by id, with the session they belong to; parts then add to them.
    std::vector<Message> messages;
    std::vector<size_t> sessionOf;
    QHash<QByteArray, size_t> messageOf; // by message id
    ok = ok && forEachRow(
                   db,
                   only ? "SELECT id, session_id, time_created, data FROM message "
                          "WHERE session_id = ?1 ORDER BY time_created, id"
                        : "SELECT id, session_id, time_created, data FROM message "
                          "ORDER BY session_id, time_created, id",
                   busy,
                   [&](sqlite3_stmt* st) {
                       // A message whose session is not among the rows is dropped before its JSON
                       // is parsed.
                       const auto session = rowOf.constFind(columnBytes(st, 1));
                       if (session == rowOf.constEnd())
                           return;
                       Message m;
                       readMessage(columnText(st, 3), m);
                       // The time inside the JSON wins and the column is the fallback, so messages
                       // from a database always have a time.
                       if (!m.created)
                           m.created = sqlite3_column_int64(st, 2);
                       const QByteArray key = columnBytes(st, 0);
                       // The index is taken before the push, so it is the one the message is about
                       // to get. messages and sessionOf grow together: the same index means the
                       // same message in both, and later in roles and totals.
                       messageOf.insert(QByteArray(key.constData(), key.size()), messages.size());
                       messages.push_back(std::move(m));
                       sessionOf.push_back(*session);
                   },
                   param);
    // Parts in the table's own order (a message's texts are put in the order
    // of their ids afterwards).
    std::vector<Role> roles(messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        roles[i] = messages[i].role;
    // Adds each part to the totals of its message, found through messageOf; parts of unknown
    // messages are passed over. It reads roles and writes totals, leaving messages alone until
    // everything has been read.
    auto readParts = [&](sqlite3* on, const char* sql, const QByteArray* bound,
                         std::vector<PartTotals>& totals, bool& wasBusy) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(on, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            if (bound)
                sqlite3_bind_text(st, 1, bound->constData(), int(bound->size()), SQLITE_STATIC);
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                const auto it = messageOf.constFind(columnBytes(st, 0));
                if (it != messageOf.constEnd())
                    readPart(columnText(st, 2), columnText(st, 1), roles[*it], totals[*it]);
            }
        }
        sqlite3_finalize(st);
        wasBusy = wasBusy || rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        return rc == SQLITE_DONE;
    };
    std::vector<PartTotals> totals(messages.size());
    if (ok)
        ok = readParts(db,
                       only ? "SELECT message_id, id, data FROM part WHERE session_id = ?1"
                            : "SELECT message_id, id, data FROM part",
                       param, totals, busy);
    for (size_t m = 0; ok && m < messages.size(); ++m)
        messages[m].parts = std::move(totals[m]);
    // Run on failure as well, so that the connection is not left inside a transaction when it is
    // used again.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // A read that broke off gives no sessions at all, rather than sessions with some of their
    // tokens missing.
    if (!ok) {
        out.status = busy ? Status::Busy : Status::Unreadable;
        return out;
    }

    // Only now do the messages hold their parts, which add needs for joining the prompt and making
    // the record.
    for (size_t i = 0; i < messages.size(); ++i)
        rows[sessionOf[i]].builder.add(messages[i]);
    for (Row& r : rows) {
        // The session's own times count along with those of its messages. They also mean that
        // finish has a time for every row here, even for a session without messages.
        r.builder.extend(r.created);
        r.builder.extend(r.updated);
        if (r.builder.finish(r.stored))
            out.sessions.append(std::move(r.stored));
    }
    out.status = Status::Read;
    return out;
}

} // namespace

Database readDatabase(const QString& path)
{
    bool busy = false;
    sqlite3* db = openReadOnly(path, busy);
    if (!db) {
        Database out;
        out.status = busy ? Status::Busy : Status::Unreadable;
        return out;
    }
    Database out = readSessions(db, path, nullptr);
    sqlite3_close(db);
    return out;
}

// Reads one session file, then the message folder named by its id and, for each message, the part
// folder named by the message's id. Gives nothing when the file cannot be read, holds no id, or no
// time is known from either the session or its messages; single message or part files that do not
// open are skipped.
std::optional<Stored> readStorageSession(const QString& storage, const QString& sessionFile)
{
    Stored out;
    SessionBuilder builder;
    std::optional<qint64> created, updated;
    const bool read = LineReader::wholeFile(sessionFile, [&](LineReader::Document& doc) {
        ondemand::object top;
        if (doc.get_object().get(top))
            return;
        for (auto f : top) {
            ondemand::field field;
            std::string_view key;
            if (std::move(f).get(field) || !keyOf(field, key))
                return;
            ondemand::value& value = field.value();
            std::optional<std::string_view> text;
            bool ok = true;
            if (key == "id" || key == "directory" || key == "parentID" || key == "title") {
                ok = stringOf(value, text);
                if (text) {
                    QString s = toQString(*text);
                    if (key == "id")
                        out.session.id = s;
                    else if (key == "directory")
                        out.directory = folderOf(s);
                    else if (key == "parentID")
                        out.parentId = s;
                    else
                        out.title = s;
                }
            } else if (key == "time") {
                ok = forEachField(value, [&](std::string_view k, ondemand::value& t) {
                    if (k != "created" && k != "updated")
                        return true;
                    ondemand::json_type type;
                    if (!typeOf(t, type))
                        return false;
                    if (type != ondemand::json_type::number)
                        return true;
                    double ms = 0;
                    if (t.get_double().get(ms))
                        return false;
                    (k == "created" ? created : updated) = qint64(ms);
                    return true;
                });
            }
            if (!ok)
                return;
        }
    });
    // The id is needed beyond this point, as it names the folder of the messages.
    if (!read || out.session.id.isEmpty())
        return std::nullopt;
    out.session.file = sessionFile;

    // Message and part files are named by their own ids; their order is
    // the order of those ids, which grow with time.
    const QString messageDir = storage + QStringLiteral("/message/") + out.session.id;
    QStringList names = Listing::entries(messageDir);
    names.sort();
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        Message m;
        QFile f(messageDir + u'/' + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        readMessage(std::string_view(bytes.constData(), size_t(bytes.size())), m);
        // The 5 is the length of ".json": a file "m1.json" without an id inside gives "m1", which
        // then names the folder of its parts.
        if (m.id.isEmpty())
            m.id = name.chopped(5);
        const QString partDir = storage + QStringLiteral("/part/") + m.id;
        QStringList parts = Listing::entries(partDir);
        parts.sort();
        for (const QString& part : parts) {
            if (!part.endsWith(QLatin1String(".json")))
                continue;
            QFile p(partDir + u'/' + part);
            if (!p.open(QIODevice::ReadOnly))
                continue;
            const QByteArray pb = p.readAll();
            // The file name stands in for the part's id, so joinTexts puts the texts in the order
            // of the names. m.role is already known, as readMessage ran first.
            readPart(std::string_view(pb.constData(), size_t(pb.size())), part.toStdString(),
                     m.role, m.parts);
        }
        builder.add(m);
    }
    // Either time may be absent; the messages' times can then make up the span alone.
    if (created)
        builder.extend(double(*created) / 1000.0);
    if (updated)
        builder.extend(double(*updated) / 1000.0);
    if (!builder.finish(out))
        return std::nullopt;
    return out;
}

// Gives the top sessions in their input order, each with the usage records of its descendants
// added. For A, B under A, C under B, and D, the result is A and D, and A holds the records of B
// and C too. Only records and file names are taken over: turns, prompt, start and end stay those
// of the top session.
QList<Stored> joined(const QList<Stored>& sessions)
{
    QHash<QString, qsizetype> byId;
    // When an id occurs twice, the first session with it is the one children are joined to.
    for (qsizetype i = 0; i < sessions.size(); ++i)
        if (!byId.contains(sessions.at(i).session.id))
            byId.insert(sessions.at(i).session.id, i);
    const qsizetype n = sessions.size();
    std::vector<qsizetype> rootOf(size_t(n), -1);
    for (qsizetype k = 0; k < n; ++k) {
        qsizetype at = k;
        bool loop = true;
        // Climbs from k to the topmost ancestor in the list; an empty or unlisted parent ends the
        // climb. The step limit ends a climb that runs into a circle k is not part of, where
        // coming back to k would never happen.
        for (qsizetype steps = 0; steps <= n; ++steps) {
            const QString& parent = sessions.at(at).parentId;
            const auto it = parent.isEmpty() ? byId.constEnd() : byId.constFind(parent);
            if (it == byId.constEnd()) {
                loop = false;
                break;
            }
            at = *it;
            if (at == k)
                break;
        }
        // A session on a circle, or below one, stands as its own root, so it is kept in the result
        // instead of vanishing with no top to join.
        rootOf[size_t(k)] = loop ? k : at;
    }
    QList<Stored> out;
    QHash<qsizetype, qsizetype> slotOf;
    for (qsizetype k = 0; k < n; ++k) {
        if (rootOf[size_t(k)] != k)
            continue;
        slotOf.insert(k, out.size());
        out.append(sessions.at(k));
    }
    std::vector<bool> grown(size_t(out.size()), false);
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype root = rootOf[size_t(k)];
        if (root == k)
            continue;
        // A root found by climbing has no listed parent, so it is its own root too and was given a
        // slot in the loop above.
        const qsizetype slot = slotOf.value(root, -1);
        if (slot < 0)
            continue;
        Session& into = out[slot].session;
        into.records.append(sessions.at(k).session.records);
        // A sub-agent session of the JSON storage is a file of its own (one
        // of the database is found by its id there).
        const QString& file = sessions.at(k).session.file;
        if (file != into.file && !into.otherFiles.contains(file))
            into.otherFiles.append(file);
        grown[size_t(slot)] = true;
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Appending put the children's records behind the root's own, so just the sessions that
        // took some in need sorting by date again.
        if (!grown[size_t(i)])
            continue;
        QList<UsageRecord>& records = out[i].session.records;
        std::stable_sort(
            records.begin(), records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    }
    return out;
}

QStringList databasesIn(const QString& dataFolder)
{
    QStringList out;
    for (const QString& name : Listing::entries(dataFolder)) {
        // "opencode-" and ".db" make 12 characters together, so a longer name has something in
        // between: "opencode-x.db" is taken and "opencode-.db" is not. A name such as
        // "opencode.db-wal" fails both tests.
        if (name == QLatin1String("opencode.db") ||
            (name.startsWith(QLatin1String("opencode-")) && name.endsWith(QLatin1String(".db")) &&
             name.size() > 12))
            out.append(dataFolder + u'/' + name);
    }
    out.sort();
    return out;
}

// Looks for a storage folder directly in the data folder and for one in each folder under project.
// Only those that exist are returned, the direct one first and the others in the order of their
// names.
QStringList storageFolders(const QString& dataFolder)
{
    QStringList out;
    const QString storage = dataFolder + QStringLiteral("/storage");
    if (Listing::isFolder(storage))
        out.append(storage);
    const QString projects = dataFolder + QStringLiteral("/project");
    QStringList slugs = Listing::entries(projects);
    slugs.sort();
    for (const QString& slug : slugs) {
        const QString s = projects + u'/' + slug + QStringLiteral("/storage");
        if (Listing::isFolder(s))
            out.append(s);
    }
    return out;
}

// Makes the record of a single message from raw JSON, by the same steps the session readers use.
// The parts get empty ids, since ids order only the prompt texts, which no record uses.
std::optional<UsageRecord> recordOf(std::string_view message,
                                    const std::vector<std::string_view>& parts,
                                    std::optional<qint64> createdMs)
{
    Message m;
    readMessage(message, m);
    for (std::string_view part : parts)
        readPart(part, {}, m.role, m.parts);
    if (!m.created)
        m.created = createdMs;
    // createdMs counts only if the JSON has no time. With neither, the date is 0, as no session
    // start is at hand to replace a marker such as -1.
    return recordOfMessage(m, m.created ? double(*m.created) / 1000.0 : 0);
}

// A failed open does not throw: m_db is then null, m_busy tells whether a lock was the cause, and
// the query methods return without a result.
Connection::Connection(const QString& path) : m_path(path)
{
    m_db = openReadOnly(path, m_busy);
}

Connection::~Connection()
{
    sqlite3_close(m_db);
}

// Runs a query with one parameter and collects its first column. An empty list means that no row
// matched; nullopt means that the query failed or the database is not open.
std::optional<QStringList> Connection::column(const char* sql, const QString& param)
{
    if (!m_db)
        return std::nullopt;
    // Cleared for each query, so that busy() speaks of the latest one and not of an earlier lock.
    m_busy = false;
    const QByteArray bound = param.toUtf8();
    QStringList out;
    if (!forEachRow(
            m_db, sql, m_busy, [&](sqlite3_stmt* st) { out.append(columnString(st, 0)); }, &bound))
        return std::nullopt;
    return out;
}

// The order is by time and then id, the same one readSessions uses for a session's messages.
std::optional<QStringList> Connection::messageIds(const QString& sessionId)
{
    return column("SELECT id FROM message WHERE session_id = ?1 ORDER BY time_created, id",
                  sessionId);
}

// Gives direct children only; readJoinedSession calls it again for each child to reach the deeper
// ones.
std::optional<QStringList> Connection::children(const QString& sessionId)
{
    return column("SELECT id FROM session WHERE parent_id = ?1 ORDER BY time_created, id",
                  sessionId);
}

// The folder loses its trailing separators and is then compared both bare and with one slash, so
// "/work/app/" finds sessions stored as "/work/app" or "/work/app/". Of sessions updated at the
// same time, the greater id wins. A failed query and no match both give nullopt.
std::optional<QString> Connection::newestRoot(const QString& directory)
{
    // The folder as the reader takes it: without a trailing separator.
    const std::optional<QStringList> ids = column(
        "SELECT id FROM session WHERE parent_id IS NULL AND "
        "(directory = ?1 OR directory = ?1 || '/') ORDER BY time_updated DESC, id DESC LIMIT 1",
        folderOf(directory));
    if (!ids || ids->isEmpty())
        return std::nullopt;
    return ids->first();
}

// Maps each of sessionIds that occurs in a part of the session to the id of that part's message;
// ids not found are absent from the result. Parts come in the order of their ids and a found id is
// not replaced, so the first part naming it decides.
std::optional<QHash<QString, QString>> Connection::messagesNaming(const QString& sessionId,
                                                                  const QStringList& sessionIds)
{
    if (!m_db)
        return std::nullopt;
    m_busy = false;
    QHash<QString, QString> out;
    if (sessionIds.isEmpty())
        return out;
    std::vector<QByteArray> needles;
    for (const QString& id : sessionIds)
        needles.push_back(id.toUtf8());
    const QByteArray bound = sessionId.toUtf8();
    // One pass over the session's parts that name a session at all.
    const bool ok = forEachRow(
        m_db,
        "SELECT message_id, data FROM part WHERE session_id = ?1 AND instr(data, 'ses_') > 0 "
        "ORDER BY id",
        m_busy,
        [&](sqlite3_stmt* st) {
            const std::string_view data = columnText(st, 1);
            // The id is sought as plain bytes in the part's JSON, without parsing, so it counts
            // wherever in the part it stands. One part can name several sessions, hence no stop at
            // the first hit.
            for (size_t i = 0; i < needles.size(); ++i)
                if (!out.contains(sessionIds[qsizetype(i)]) &&
                    data.find(
                        std::string_view(needles[i].constData(), size_t(needles[i].size()))) !=
                        std::string_view::npos)
                    out.insert(sessionIds[qsizetype(i)], columnString(st, 0));
        },
        &bound);
    if (!ok)
        return std::nullopt;
    return out;
}

// Gives the message's JSON and that of its parts as stored, the parts in the order of their ids.
// An unknown id and a failed read both give nullopt.
std::optional<StoredMessage> Connection::message(const QString& id)
{
    if (!m_db)
        return std::nullopt;
    m_busy = false;
    const QByteArray bound = id.toUtf8();
    StoredMessage out;
    bool found = false;
    // One snapshot for the message and its parts.
    sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = forEachRow(
        m_db, "SELECT data, time_created FROM message WHERE id = ?1", m_busy,
        [&](sqlite3_stmt* st) {
            const std::string_view data = columnText(st, 0);
            // Copied, since the column's memory is gone once the row has been handled.
            out.data = QByteArray(data.data(), qsizetype(data.size()));
            out.createdMs = sqlite3_column_int64(st, 1);
            found = true;
        },
        &bound);
    ok = ok && forEachRow(
                   m_db, "SELECT data FROM part WHERE message_id = ?1 ORDER BY id", m_busy,
                   [&](sqlite3_stmt* st) {
                       const std::string_view data = columnText(st, 0);
                       out.parts.append(QByteArray(data.data(), qsizetype(data.size())));
                   },
                   &bound);
    // Ends the transaction whether or not the reads succeeded; a later BEGIN on this connection
    // would fail inside one still open.
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (!ok || !found)
        return std::nullopt;
    return out;
}

// Gives the number of parts and the latest update among parts and messages, so a caller can see a
// change without reading the data. Three parts last updated at 1500 and messages last updated at
// 1700 give {3, 1700}. The count also shows the removal of an older part, which leaves the latest
// time as it was.
std::optional<std::pair<qint64, qint64>> Connection::partsVersion(const QString& sessionId)
{
    if (!m_db)
        return std::nullopt;
    m_busy = false;
    const QByteArray bound = sessionId.toUtf8();
    std::pair<qint64, qint64> out{0, 0};
    const bool ok = forEachRow(
        m_db,
        "SELECT (SELECT count(*) FROM part WHERE session_id = ?1), max((SELECT "
        "max(time_updated) FROM part WHERE session_id = ?1), (SELECT max(time_updated) FROM "
        "message WHERE session_id = ?1))",
        m_busy,
        [&](sqlite3_stmt* st) {
            out.first = sqlite3_column_int64(st, 0);
            // SQLite's max of two values is NULL when either is NULL, and a NULL column reads as
            // 0, so a session without parts gives {0, 0}.
            out.second = sqlite3_column_int64(st, 1);
        },
        &bound);
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<Stored> Connection::session(const QString& id, Status& status)
{
    if (!m_db) {
        // m_busy still holds what opening found, because the query methods return before touching
        // it when there is no handle.
        status = m_busy ? Status::Busy : Status::Unreadable;
        return std::nullopt;
    }
    Database d = readSessions(m_db, m_path, &id);
    status = d.status;
    // An id that is not in the database leaves status at Read, which lets the caller tell a
    // missing session from a failed read.
    if (d.sessions.isEmpty())
        return std::nullopt;
    return std::move(d.sessions.first());
}

// Gathers the session and its descendants level by level, then lets joined fold them into one.
// Each session and each list of children is a separate read, not one snapshot. status is Read when
// a session is returned.
std::optional<Stored> readJoinedSession(const QString& path, const QString& id, Status& status)
{
    Connection c(path);
    QList<Stored> all;
    QStringList pending{id};
    QSet<QString> seen;
    status = Status::Read;
    while (!pending.isEmpty()) {
        const QString next = pending.takeFirst();
        // Keeps the walk finite when parent links form a circle, and reads no session twice.
        if (seen.contains(next))
            continue;
        seen.insert(next);
        Status s = Status::Read;
        std::optional<Stored> stored = c.session(next, s);
        if (s != Status::Read) {
            status = s;
            return std::nullopt;
        }
        if (!stored) {
            // Only the session asked for has to exist. A child may be gone by the time it is read,
            // and it is then left out.
            if (next == id) {
                status = Status::Unreadable;
                return std::nullopt;
            }
            continue;
        }
        all.append(std::move(*stored));
        const std::optional<QStringList> children = c.children(next);
        if (!children) {
            // busy() is asked right after the failed call, before another query clears the flag.
            status = c.busy() ? Status::Busy : Status::Unreadable;
            return std::nullopt;
        }
        pending.append(*children);
    }
    // joined may return more than one session when parent links form a circle, so the wanted one
    // is picked by its id.
    for (Stored& s : joined(all))
        if (s.session.id == id)
            return std::move(s);
    return std::nullopt;
}

} // namespace OpenCodeStore
