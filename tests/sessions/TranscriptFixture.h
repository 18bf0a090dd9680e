/*
 * Builds session files from small calls: user(), assistant() and other() each return one JSON
 * object as bytes, and writeSession() stores a list of them under the folder that folderOf()
 * derives. All paths start at homeDir(), so prepareEnvironment() must have run; before that the
 * home is an empty string.
 */
#pragma once

// Writes small transcript histories into the test sandbox's
// $HOME/.claude/projects, one folder per working folder.

#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace fixture {

inline QString projectsRoot()
{
    return cobaltrow::test::homeDir() + QStringLiteral("/.claude/projects");
}

// The transcript folder name of an ASCII working folder.
inline QString folderName(const QString& cwd)
{
    QString name = cwd;
    // Every character but an ASCII letter or digit becomes a dash: /w/alpha gives -w-alpha.
    // Different folders can share a name, as /w/a-b and /w/a/b do.
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            c = QLatin1Char('-');
    return name;
}

inline QString folderOf(const QString& cwd)
{
    return projectsRoot() + QLatin1Char('/') + folderName(cwd);
}

// Converts local time to UTC, so a time from at() reads the same again once shown in local time,
// whatever the time zone.
inline QString iso(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Compact output has no line breaks, and one inside a text is escaped, so an object always fills
// exactly one line.
inline QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline QByteArray user(const QDateTime& t, const QString& cwd, const QString& text)
{
    return line({{"type", "user"},
                 {"timestamp", iso(t)},
                 {"cwd", cwd},
                 {"message", QJsonObject{{"role", "user"}, {"content", text}}}});
}

inline QByteArray assistant(const QDateTime& t, const QString& id, const QString& model,
                            qint64 input, qint64 output, qint64 cacheWrite = 0,
                            qint64 cacheRead = 0)
{
    const QJsonObject usage{{"input_tokens", input},
                            {"output_tokens", output},
                            {"cache_creation_input_tokens", cacheWrite},
                            {"cache_read_input_tokens", cacheRead}};
    return line({{"type", "assistant"},
                 {"timestamp", iso(t)},
                 {"message", QJsonObject{{"id", id}, {"model", model}, {"usage", usage}}}});
}

inline QByteArray other(const QDateTime& t, const QString& cwd)
{
    return line({{"type", "system"}, {"timestamp", iso(t)}, {"cwd", cwd}});
}

// Writes `lines` as <sessionId>.jsonl in the transcript folder of `cwd`.
inline QString writeSession(const QString& cwd, const QString& sessionId,
                            const QList<QByteArray>& lines)
{
    const QString dir = folderOf(cwd);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + sessionId + QStringLiteral(".jsonl");
    QFile f(path);
    // Truncating replaces an earlier session of the same id.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    for (const QByteArray& l : lines)
        f.write(l + '\n');
    return path;
}

// A local wall-clock time on a fixed day.
inline QDateTime at(int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second));
}

} // namespace fixture
