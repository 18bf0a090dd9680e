/*
 * Writes small Claude and Codex transcripts with token counts chosen by the caller, and reloads a
 * Store so that it reads them. A test calls the writers first and then reload, which comes back
 * when the store's future has finished. The helpers use Qt Test checks and so belong inside a
 * running test.
 */
#pragma once

// Real transcript folders in the test's sandboxed home, read back through
// the Store's own reload.

#include "catalogue/Store.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

inline QString projectsRoot()
{
    return cobaltrow::test::homeDir() + QStringLiteral("/.claude/projects");
}

// One transcript for the working folder `cwd`, with one assistant message of
// `model` per entry of `inputs` (input tokens only), all logged now (or at
// `when`).
inline void writeTranscript(const QString& cwd, const QList<qint64>& inputs,
                            const QString& model = QStringLiteral("claude-sonnet-4"),
                            const QDateTime& when = QDateTime::currentDateTimeUtc(),
                            const QString& file = QStringLiteral("session"))
{
    // Each slash becomes a dash, so "/w/app" is kept under "-w-app". Paths such as "/w/a-b" and
    // "/w/a/b" share a folder, and with the same `file` the later call replaces the earlier
    // transcript.
    const QString dir = projectsRoot() + QLatin1Char('/') +
                        QString(cwd).replace(QLatin1Char('/'), QLatin1Char('-'));
    QDir().mkpath(dir);
    const QString now = when.toUTC().toString(Qt::ISODateWithMs);
    auto line = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    QByteArray text = line({{"type", "user"},
                            {"cwd", cwd},
                            {"timestamp", now},
                            {"message", QJsonObject{{"content", "hello"}}}});
    // Ids run m1, m2 and so on, which keeps the messages of one file distinct; the count starts
    // again with each file.
    int n = 0;
    for (qint64 input : inputs) {
        const QJsonObject usage{{"input_tokens", input},
                                {"output_tokens", 0},
                                {"cache_creation_input_tokens", 0},
                                {"cache_read_input_tokens", 0}};
        text += line({{"type", "assistant"},
                      {"cwd", cwd},
                      {"timestamp", now},
                      {"message", QJsonObject{{"id", QStringLiteral("m%1").arg(++n)},
                                              {"model", model},
                                              {"usage", usage}}}});
    }
    QFile f(dir + QLatin1Char('/') + file + QStringLiteral(".jsonl"));
    // A failed check returns from this helper only: the test is marked as failed, but its next
    // statement still runs. The destructor of `f` flushes and closes, so the text is in the file
    // when the function returns.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

inline void reload(Store& store)
{
    QFuture<void> done = store.reload();
    // Events are processed during the wait, so work posted to this thread can go on. The check
    // fails after the macro's default five seconds.
    QTRY_VERIFY(done.isFinished());
}

// A Codex rollout for `cwd` whose one token count adds `input` input and
// `output` output tokens, logged at `when`.
inline void writeRollout(const QString& cwd, qint64 input, qint64 output,
                         const QDateTime& when = QDateTime::currentDateTimeUtc())
{
    // The day folder follows local time while the logged stamps are UTC, so near midnight the two
    // can name different days.
    const QString dir = cobaltrow::test::homeDir() + QStringLiteral("/.codex/sessions/") +
                        when.toLocalTime().toString(QStringLiteral("yyyy/MM/dd"));
    QDir().mkpath(dir);
    const QString at = when.toUTC().toString(Qt::ISODateWithMs);
    auto line = [&](const QString& type, const QJsonObject& payload) {
        return QJsonDocument(QJsonObject{{"timestamp", at}, {"type", type}, {"payload", payload}})
                   .toJson(QJsonDocument::Compact) +
               '\n';
    };
    // The id follows from the path: a remainder of 42 ends it in 000000000042. The file name adds
    // only the time to the second, so two calls with the same cwd and second write the same file,
    // and the later one stays.
    const QString id = QStringLiteral("0199a000-0000-7000-8000-%1")
                           .arg(qHash(cwd) % 1000000000000ULL, 12, 10, QLatin1Char('0'));
    QByteArray text = line(QStringLiteral("session_meta"),
                           {{"id", id}, {"cwd", cwd}, {"timestamp", at}});
    // Has to stand above the token count, which takes its model from the last turn_context before
    // it.
    text += line(QStringLiteral("turn_context"), {{"model", "gpt-5-codex"}});
    text += line(QStringLiteral("event_msg"), {{"type", "user_message"}, {"message", "hello"}});
    const QJsonObject totals{{"input_tokens", input},
                             {"cached_input_tokens", 0},
                             {"output_tokens", output},
                             {"reasoning_output_tokens", 0},
                             {"total_tokens", input + output}};
    text += line(QStringLiteral("event_msg"),
                 {{"type", "token_count"}, {"info", QJsonObject{{"total_token_usage", totals}}}});
    QFile f(dir + QStringLiteral("/rollout-") + when.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss-")) +
            id + QStringLiteral(".jsonl"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
