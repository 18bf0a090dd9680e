/*
 * Assembles each line as raw bytes, not through a JSON writer, so ids, paths and texts go in
 * unescaped and must already be valid inside a JSON string. In codex, line() puts the common
 * timestamp, type and payload envelope around what the other functions build; the gemini functions
 * return whole lines. joinLines() makes the file content from a list of them.
 */
#pragma once

// Small Codex CLI rollouts and Gemini CLI chats, written line by line, for
// the reader and catalogue tests.

#include "support/Files.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace cobaltrow::test {

// JSON written with ' for " keeps the test data readable.
inline QByteArray j(const char* text)
{
    // Every ' is replaced, so j("{'a':1}") gives {"a":1} and literal apostrophes cannot pass
    // through. Variable text is therefore added outside j().
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}

// Seconds since the epoch with the milliseconds as a fraction: "1970-01-01T00:00:01.500Z" gives
// 1.5.
inline double at(const char* iso)
{
    return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs)
                      .toMSecsSinceEpoch()) /
           1000.0;
}

inline QByteArray joinLines(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    // The last line gets its line break too; an empty list gives empty bytes.
    for (const QByteArray& l : lines)
        bytes += l + '\n';
    return bytes;
}

namespace codex {

// payload goes in without quotes, so it must be a complete JSON value.
inline QByteArray line(const QByteArray& ts, const QByteArray& type, const QByteArray& payload)
{
    return "{\"timestamp\":\"" + ts + "\",\"type\":\"" + type + "\",\"payload\":" + payload + "}";
}

// session_meta; `extra` goes inside the payload (forked_from_id, source...).
inline QByteArray meta(const QByteArray& ts, const QByteArray& id, const QByteArray& cwd,
                       const QByteArray& created, const QByteArray& extra = {})
{
    // created is the session's own time inside the payload and may differ from ts, the time of the
    // line.
    QByteArray p = "{\"id\":\"" + id + "\",\"timestamp\":\"" + created + "\"";
    // A null cwd leaves the key out, while an empty but non-null one writes an empty string.
    if (!cwd.isNull())
        p += ",\"cwd\":\"" + cwd + "\"";
    p += j(",'originator':'codex_cli_rs','cli_version':'0.146.0'");
    // The comma is added here, so extra is passed without one at either end.
    if (!extra.isEmpty())
        p += ',' + extra;
    return line(ts, "session_meta", p + '}');
}

inline QByteArray turnContext(const QByteArray& ts, const QByteArray& model)
{
    return line(ts, "turn_context",
                "{\"cwd\":\"/w\",\"model\":\"" + model + "\",\"approval_policy\":\"never\"}");
}

inline QByteArray taskStarted(const QByteArray& ts, qint64 startedAt)
{
    // startedAt is a bare number, independent of the text timestamp ts.
    return line(ts, "event_msg",
                j("{'type':'task_started','turn_id':'t','started_at':") +
                    QByteArray::number(startedAt) + '}');
}

inline QByteArray userMessage(const QByteArray& ts, const QByteArray& text)
{
    return line(ts, "event_msg",
                j("{'type':'user_message','message':'") + text + j("','images':[]}"));
}

// A response_item message: injected context, never a prompt.
inline QByteArray responseUser(const QByteArray& ts, const QByteArray& text)
{
    return line(ts, "response_item",
                j("{'type':'message','role':'user','content':[{'type':'input_text','text':'") +
                    text + j("'}]}"));
}

// token_count with cumulative totals input, cached, output (reasoning is part
// of output); cacheWrite < 0 leaves cache_write_input_tokens out.
inline QByteArray tokens(const QByteArray& ts, qint64 input, qint64 cached, qint64 output,
                         qint64 cacheWrite = -1, qint64 reasoning = 0)
{
    QByteArray u = "{\"input_tokens\":" + QByteArray::number(input) +
                   ",\"cached_input_tokens\":" + QByteArray::number(cached);
    if (cacheWrite >= 0)
        u += ",\"cache_write_input_tokens\":" + QByteArray::number(cacheWrite);
    // The total is input + output only: input 100, cached 40, output 10 gives 110, since cached
    // and reasoning tokens are parts of the other two.
    u += ",\"output_tokens\":" + QByteArray::number(output) +
         ",\"reasoning_output_tokens\":" + QByteArray::number(reasoning) +
         ",\"total_tokens\":" + QByteArray::number(input + output) + '}';
    // The same object serves as total and as last usage, so the last usage repeats the running
    // totals and is not the step since the previous line.
    return line(ts, "event_msg",
                j("{'type':'token_count','info':{'total_token_usage':") + u +
                    j(",'last_token_usage':") + u + j("},'rate_limits':null}"));
}

inline QByteArray tokensNull(const QByteArray& ts)
{
    // A token_count line that carries no figures at all.
    return line(ts, "event_msg", j("{'type':'token_count','info':null}"));
}

} // namespace codex

namespace gemini {

inline QByteArray header(const QByteArray& id, const QByteArray& start, const QByteArray& updated)
{
    return "{\"sessionId\":\"" + id + "\",\"projectHash\":\"x\",\"startTime\":\"" + start +
           "\",\"lastUpdated\":\"" + updated + "\",\"kind\":\"main\"}";
}

inline QByteArray user(const QByteArray& id, const QByteArray& ts, const QByteArray& content)
{
    // content is inserted as it is, so a plain text must bring its own quotes and an array can be
    // passed too.
    return "{\"id\":\"" + id + "\",\"timestamp\":\"" + ts +
           "\",\"type\":\"user\",\"content\":" + content + "}";
}

// tokens: input (cached included), output, cached, thoughts, tool.
inline QByteArray answer(const QByteArray& id, const QByteArray& ts, const QByteArray& model,
                         qint64 input, qint64 output, qint64 cached, qint64 thoughts, qint64 tool)
{
    // The total leaves cached out because input includes it: input 100, output 20, cached 40,
    // thoughts 5 and tool 3 give 128.
    return "{\"id\":\"" + id + "\",\"timestamp\":\"" + ts +
           "\",\"type\":\"gemini\",\"content\":\"ok\",\"tokens\":{\"input\":" +
           QByteArray::number(input) + ",\"output\":" + QByteArray::number(output) +
           ",\"cached\":" + QByteArray::number(cached) +
           ",\"thoughts\":" + QByteArray::number(thoughts) +
           ",\"tool\":" + QByteArray::number(tool) +
           ",\"total\":" + QByteArray::number(input + output + thoughts + tool) + "},\"model\":\"" +
           model + "\"}";
}

inline QByteArray set(const QByteArray& updated)
{
    // Carries only a new lastUpdated, with no id or message, unlike the lines above.
    return "{\"$set\":{\"lastUpdated\":\"" + updated + "\"}}";
}

} // namespace gemini

} // namespace cobaltrow::test
