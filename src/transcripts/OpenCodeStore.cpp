#include "transcripts/OpenCodeStore.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Listing.h"

#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using namespace JsonValues;

namespace OpenCodeStore {
namespace {

// A tokens object: {input, output, reasoning, total, cache: {read, write}}.
struct Tokens {
    bool present = false;
    qint64 input = 0, output = 0, reasoning = 0, total = 0, read = 0, write = 0;

    // Newer builds keep reasoning apart from output (and in the total);
    // older ones counted it in output, and then the total is the sum of the
    // other four.
    qint64 outputWithReasoning() const
    {
        return total == input + output + read + write ? output : output + reasoning;
    }
};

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
        created = qint64(ms);
        return true;
    });
}

// A message's data, as far as sessions need it.
struct Message {
    QString id, sessionId; // JSON storage only (the database has columns)
    enum Role { Other, User, Assistant } role = Other;
    std::optional<qint64> created; // ms
    QString model;
    Tokens tokens;
    // Filled from the parts:
    bool hasSteps = false;
    qint64 input = 0, output = 0, read = 0, write = 0;
    std::string prompt;
};

void readMessage(std::string_view json, Message& m)
{
    LineReader::parseCopy(json, [&](LineReader::Document& doc) {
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
            if (key == "role") {
                ok = stringOf(value, text);
                if (text)
                    m.role = *text == "assistant" ? Message::Assistant
                             : *text == "user"    ? Message::User
                                                  : Message::Other;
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
            if (!ok)
                return;
        }
    });
}

// Adds a part's step-finish tokens or prompt text to its message.
void readPart(std::string_view json, Message& m)
{
    LineReader::parseCopy(json, [&](LineReader::Document& doc) {
        ondemand::object top;
        if (doc.get_object().get(top))
            return;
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
        if (doc.current_location().error() == simdjson::SUCCESS || !type)
            return;
        if (*type == "step-finish" && tokens.present) {
            m.hasSteps = true;
            m.input += tokens.input;
            m.output += tokens.outputWithReasoning();
            m.read += tokens.read;
            m.write += tokens.write;
        } else if (*type == "text" && text && !synthetic) {
            const std::string_view t = trimmed(*text);
            if (t.empty())
                return;
            if (!m.prompt.empty())
                m.prompt += '\n';
            m.prompt.append(t);
        }
    });
}

// Builds a Stored from its messages (with their parts read).
class SessionBuilder {
public:
    void add(Message& m)
    {
        if (m.created)
            extend(double(*m.created) / 1000.0);
        const Instant date = m.created ? double(*m.created) / 1000.0 : -1;
        if (m.role == Message::User) {
            const std::string_view t = trimmed(m.prompt);
            if (!t.empty())
                m_prompts.push_back({date, toQString(t)});
        } else if (m.role == Message::Assistant && (m.hasSteps || m.tokens.present)) {
            UsageRecord r;
            r.date = date;
            r.model = m.model;
            if (m.hasSteps) {
                r.input = m.input;
                r.output = m.output;
                r.cacheRead = m.read;
                r.cacheWrite = m.write;
            } else {
                r.input = m.tokens.input;
                r.output = m.tokens.outputWithReasoning();
                r.cacheRead = m.tokens.read;
                r.cacheWrite = m.tokens.write;
            }
            m_records.append(std::move(r));
        }
    }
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

QString folderOf(QString directory)
{
    while (directory.size() > 1 && (directory.endsWith(u'/') || directory.endsWith(u'\\')))
        directory.chop(1);
    return directory;
}

std::string_view columnText(sqlite3_stmt* st, int column)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, column))) : std::string_view();
}

QString columnString(sqlite3_stmt* st, int column)
{
    return toQString(columnText(st, column));
}

// One statement run to its end; false on an error, `busy` set when the
// database was locked.
template <class Row> bool forEachRow(sqlite3* db, const char* sql, bool& busy, Row&& row)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        busy = busy || rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        sqlite3_finalize(st);
        return false;
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        row(st);
    sqlite3_finalize(st);
    busy = busy || rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    return rc == SQLITE_DONE;
}

} // namespace

Database readDatabase(const QString& path)
{
    Database out;
    sqlite3* db = nullptr;
    // Read-only and never created; no shared cache, no mutex needed beyond
    // this thread's one connection.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        out.status = rc == SQLITE_BUSY ? Status::Busy : Status::Unreadable;
        sqlite3_close(db);
        return out;
    }
    bool busy = false;
    // One snapshot for all three tables.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);

    struct Row {
        Stored stored;
        Instant created = 0, updated = 0;
        SessionBuilder builder;
    };
    std::vector<Row> rows;
    QHash<QString, size_t> rowOf;
    bool ok =
        forEachRow(db,
                   "SELECT id, parent_id, directory, title, time_created, time_updated "
                   "FROM session ORDER BY id",
                   busy, [&](sqlite3_stmt* st) {
                       Row r;
                       r.stored.session.id = columnString(st, 0);
                       r.stored.parentId = columnString(st, 1);
                       r.stored.directory = folderOf(columnString(st, 2));
                       r.stored.title = columnString(st, 3);
                       r.created = double(sqlite3_column_int64(st, 4)) / 1000.0;
                       r.updated = double(sqlite3_column_int64(st, 5)) / 1000.0;
                       r.stored.session.file = path;
                       if (r.stored.session.id.isEmpty() || rowOf.contains(r.stored.session.id))
                           return;
                       rowOf.insert(r.stored.session.id, rows.size());
                       rows.push_back(std::move(r));
                   });

    // Messages by id, with the session they belong to; parts then add to them.
    std::vector<Message> messages;
    std::vector<size_t> sessionOf;
    QHash<QString, size_t> messageOf;
    ok = ok && forEachRow(db,
                          "SELECT id, session_id, time_created, data FROM message "
                          "ORDER BY session_id, time_created, id",
                          busy, [&](sqlite3_stmt* st) {
                              const auto session = rowOf.constFind(columnString(st, 1));
                              if (session == rowOf.constEnd())
                                  return;
                              Message m;
                              readMessage(columnText(st, 3), m);
                              if (!m.created)
                                  m.created = sqlite3_column_int64(st, 2);
                              messageOf.insert(columnString(st, 0), messages.size());
                              messages.push_back(std::move(m));
                              sessionOf.push_back(*session);
                          });
    ok = ok && forEachRow(db, "SELECT message_id, data FROM part ORDER BY message_id, id", busy,
                          [&](sqlite3_stmt* st) {
                              const auto it = messageOf.constFind(columnString(st, 0));
                              if (it != messageOf.constEnd())
                                  readPart(columnText(st, 1), messages[*it]);
                          });
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!ok) {
        out.status = busy ? Status::Busy : Status::Unreadable;
        return out;
    }

    for (size_t i = 0; i < messages.size(); ++i)
        rows[sessionOf[i]].builder.add(messages[i]);
    for (Row& r : rows) {
        r.builder.extend(r.created);
        r.builder.extend(r.updated);
        if (r.builder.finish(r.stored))
            out.sessions.append(std::move(r.stored));
    }
    out.status = Status::Read;
    return out;
}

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
            readPart(std::string_view(pb.constData(), size_t(pb.size())), m);
        }
        builder.add(m);
    }
    if (created)
        builder.extend(double(*created) / 1000.0);
    if (updated)
        builder.extend(double(*updated) / 1000.0);
    if (!builder.finish(out))
        return std::nullopt;
    return out;
}

QList<Stored> joined(const QList<Stored>& sessions)
{
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < sessions.size(); ++i)
        if (!byId.contains(sessions.at(i).session.id))
            byId.insert(sessions.at(i).session.id, i);
    const qsizetype n = sessions.size();
    std::vector<qsizetype> rootOf(size_t(n), -1);
    for (qsizetype k = 0; k < n; ++k) {
        qsizetype at = k;
        bool loop = true;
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
        const qsizetype slot = slotOf.value(root, -1);
        if (slot < 0)
            continue;
        out[slot].session.records.append(sessions.at(k).session.records);
        grown[size_t(slot)] = true;
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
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
        if (name == QLatin1String("opencode.db") ||
            (name.startsWith(QLatin1String("opencode-")) && name.endsWith(QLatin1String(".db")) &&
             name.size() > 12))
            out.append(dataFolder + u'/' + name);
    }
    out.sort();
    return out;
}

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

} // namespace OpenCodeStore
