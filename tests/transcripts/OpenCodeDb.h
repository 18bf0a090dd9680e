/*
 * Builds small SQLite databases for tests, row by row. The usual constructor starts from an empty
 * file and creates the tables; session(), message() and part() then add rows through exec(), which
 * ends the process on an SQL error. The functions in `opencode` make the JSON for the data
 * columns. Values are joined into the SQL as they are, so they must hold no single quote, and a
 * message has to be added before its parts, because a part takes its session from it.
 */
#pragma once

// A database with OpenCode's three tables as far as the readers read them,
// written through SQLite, and the JSON of its messages and parts.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

namespace cobaltrow::test {

// A database with OpenCode's three tables, as far as they are read.
class OpenCodeDb {
public:
    // Opens a database made before, as it is.
    struct Reopen {};
    // The empty Reopen tag selects this constructor, which neither removes the file nor creates
    // tables. sqlite3_open() makes a missing file instead of failing, so the path should name a
    // database that exists.
    OpenCodeDb(const QString& path, Reopen) : m_path(path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }

    explicit OpenCodeDb(const QString& path, const char* journal = "WAL") : m_path(path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            qFatal("cannot create %s", qPrintable(path));
        // In WAL mode a writer does not keep readers out. A test that needs a locked database
        // passes "DELETE", where an exclusive transaction does.
        exec(QByteArray("PRAGMA journal_mode=") + journal);
        exec("CREATE TABLE session (id text PRIMARY KEY, project_id text NOT NULL, parent_id text, "
             "slug text NOT NULL, directory text NOT NULL, title text NOT NULL, version text NOT "
             "NULL, time_created integer NOT NULL, time_updated integer NOT NULL)");
        exec("CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL, time_created "
             "integer NOT NULL, time_updated integer NOT NULL, data text NOT NULL)");
        exec(
            "CREATE TABLE part (id text PRIMARY KEY, message_id text NOT NULL, session_id text NOT "
            "NULL, time_created integer NOT NULL, time_updated integer NOT NULL, data text NOT "
            "NULL)");
        // Never read: a wrong row here would show.
        exec("CREATE TABLE event (id text PRIMARY KEY, data text)");
        exec("INSERT INTO event VALUES ('e1', '{\"tokens\":{\"input\":999999}}')");
    }
    // Tests close the writer before they read, by ending the scope it lives in.
    ~OpenCodeDb() { sqlite3_close(m_db); }

    // Outside an explicit BEGIN each statement commits by itself, so its row is there for other
    // connections when this returns.
    void exec(const QByteArray& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK)
            qFatal("%s: %s", sql.constData(), error);
    }
    // An empty parent becomes an unquoted NULL, which marks a root session; '' would be a parent
    // id. The default directory ends in a slash that readers are expected to remove.
    void session(const QByteArray& id, const QByteArray& parent, qint64 created, qint64 updated,
                 const QByteArray& directory = "/w/oc/")
    {
        exec("INSERT INTO session VALUES ('" + id + "', 'p', " +
             (parent.isEmpty() ? "NULL" : "'" + parent + "'") + ", 'slug', '" + directory +
             "', 'Title " + id + "', '1.19.5', " + QByteArray::number(created) + ", " +
             QByteArray::number(updated) + ")");
    }
    // No foreign key ties the row to a session, so a test can add a message whose session does not
    // exist.
    void message(const QByteArray& id, const QByteArray& session, qint64 created,
                 const QByteArray& data)
    {
        exec("INSERT INTO message VALUES ('" + id + "', '" + session + "', " +
             QByteArray::number(created) + ", " + QByteArray::number(created) + ", '" + data +
             "')");
    }
    // Both times are 0, so only the ids can put parts in order. The fallback 's' satisfies NOT
    // NULL when the message is not there.
    void part(const QByteArray& id, const QByteArray& message, const QByteArray& data)
    {
        // Of its message's session, as OpenCode writes it.
        exec("INSERT INTO part VALUES ('" + id + "', '" + message +
             "', COALESCE((SELECT session_id FROM message WHERE id = '" + message +
             "'), 's'), 0, "
             "0, '" +
             data + "')");
    }
    // The connection still belongs to this object and ends with it, so callers must not close it.
    sqlite3* handle() const { return m_db; }

private:
    QString m_path;
    sqlite3* m_db = nullptr;
};

namespace opencode {

// `total` is not worked out here, so a test can decide whether it includes reasoning: for 100, 10,
// 5, 50 and 7 it is 172 with the 5 and 167 without.
inline QByteArray tok(qint64 input, qint64 output, qint64 reasoning, qint64 read, qint64 write,
                      qint64 total)
{
    return "{\"total\":" + QByteArray::number(total) + ",\"input\":" + QByteArray::number(input) +
           ",\"output\":" + QByteArray::number(output) +
           ",\"reasoning\":" + QByteArray::number(reasoning) +
           ",\"cache\":{\"read\":" + QByteArray::number(read) +
           ",\"write\":" + QByteArray::number(write) + "}}";
}

inline QByteArray assistant(qint64 created, const QByteArray& tokensJson)
{
    return "{\"role\":\"assistant\",\"modelID\":\"claude-sonnet-4-5\",\"providerID\":\"anthropic\","
           "\"time\":{\"created\":" +
           QByteArray::number(created) + "},\"tokens\":" + tokensJson + "}";
}

// Holds no text: the prompt is in the text parts added for the message.
inline QByteArray userMessage(qint64 created)
{
    return "{\"role\":\"user\",\"time\":{\"created\":" + QByteArray::number(created) + "}}";
}

// `t` goes between the quotes unescaped. The synthetic key is written only when it is true.
inline QByteArray text(const QByteArray& t, bool synthetic = false)
{
    return "{\"type\":\"text\",\"text\":\"" + t + "\"" + (synthetic ? ",\"synthetic\":true" : "") +
           "}";
}

inline QByteArray step(const QByteArray& tokensJson)
{
    return "{\"type\":\"step-finish\",\"reason\":\"tool-calls\",\"tokens\":" + tokensJson + "}";
}

} // namespace opencode

} // namespace cobaltrow::test
