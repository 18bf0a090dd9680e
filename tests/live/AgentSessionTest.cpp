/*
 * Finds the session file behind a running agent and follows it as it grows, using real child
 * processes and files that change on disk. A process found by the scanner is matched to a
 * transcript, either the one it holds open or one from its folder; the file is then read, and
 * later refreshes read on from where the last one stopped. What was learnt is handed from one
 * refresh to the next in FollowedFiles, so the order of the steps in a test matters. The yardstick
 * is a full read of the same file: a refresh must give the same session, tokens and cost while
 * reading and summing less. Children are stopped at the end of a test, and until then their files
 * count as held.
 */
#include "live/AgentSession.h"
#include "AgentChildren.h"
#include "catalogue/CatalogueLoader.h"
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Project.h"
#include "live/ProcessScanner.h"
#include "sessions/TranscriptFixture.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/Listing.h"

#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

// /proc gives folders and open files with links resolved. The temporary folder may itself be
// reached through a link, so it is resolved here; otherwise equal paths would compare as
// different.
QString base()
{
    return QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
}

// Points the search at the test's home folder, with one root for each of the three agents: claude,
// codex and gemini.
SessionRoots roots()
{
    const QString home = cobaltrow::test::homeDir();
    return {fixture::projectsRoot(), home + "/.codex", home + "/.gemini/tmp"};
}

// Sets a file's modification time `secondsAgo` seconds back.
void age(const QString& path, int secondsAgo)
{
    // A negative number puts the time in the future. A failed check in here leaves this helper
    // only, and the calling test goes on, marked as failed.
    const qint64 t = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const timeval times[2] = {{time_t(t), 0}, {time_t(t), 0}};
    QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
}

// Puts the linked programs in one folder for the whole test. The result is null if the child did
// not start, so callers check it first.
std::unique_ptr<QProcess> holding(const QString& agent, const QString& file, const QString& folder)
{
    return agentchildren::holding(base() + "/bin", agent, file, folder);
}

// Scans afresh on every call and gives nothing when the process is not found. Callers that use the
// result unchecked rely on the child still running.
std::optional<AgentProcess> scanned(qint64 pid)
{
    for (const AgentProcess& r : ProcessScanner::scan())
        if (r.pid == pid)
            return r;
    return std::nullopt;
}

// The four counts are input, output, cache write and cache read. The line has no newline, so a
// caller that appends it to a file must add one.
QByteArray assistantLine(const QString& id, qint64 input, qint64 output, qint64 write, qint64 read)
{
    return fixture::assistant(QDateTime::currentDateTime(), id, "claude-sonnet-4-5", input, output,
                              write, read);
}

// Creates the file when it is missing. Empty bytes leave the content as it was, which one of the
// rows below uses as a refresh without news.
void append(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A codex token_count line with cumulative totals and, when > 0, the window.
QByteArray tokenCount(const char* ts, qint64 input, qint64 cached, qint64 output, qint64 window)
{
    // The same counts are written as the running total and as the latest usage. Code that took the
    // latter for one request would get 3000 where codexAndGeminiFigures() expects 3000 - 1000 =
    // 2000. Cached input is part of the input and is not added to the total.
    const QByteArray usage =
        "{\"input_tokens\":" + QByteArray::number(input) +
        ",\"cached_input_tokens\":" + QByteArray::number(cached) +
        ",\"output_tokens\":" + QByteArray::number(output) +
        ",\"reasoning_output_tokens\":0,\"total_tokens\":" + QByteArray::number(input + output) +
        "}";
    return "{\"timestamp\":\"" + QByteArray(ts) +
           "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
           "\"total_token_usage\":" +
           usage + ",\"last_token_usage\":" + usage +
           (window > 0 ? ",\"model_context_window\":" + QByteArray::number(window) : QByteArray()) +
           "}}}\n";
}

// The first three lines of a rollout: the session, the model and a user message. The spaces around
// the message are there to be trimmed, while the escaped line break inside it must stay in the
// prompt. The folder goes in unescaped.
QByteArray rolloutHead(const QString& cwd)
{
    return "{\"timestamp\":\"2026-12-18T10:00:00.000Z\",\"type\":\"session_meta\",\"payload\":"
           "{\"id\":\"0193-codex-live\",\"timestamp\":\"2026-12-18T10:00:00.000Z\",\"cwd\":\"" +
           cwd.toUtf8() +
           "\",\"source\":\"cli\"}}\n"
           "{\"timestamp\":\"2026-12-18T10:00:01.000Z\",\"type\":\"turn_context\",\"payload\":"
           "{\"cwd\":\"" +
           cwd.toUtf8() +
           "\",\"model\":\"gpt-5-codex\"}}\n"
           "{\"timestamp\":\"2026-12-18T10:00:02.000Z\",\"type\":\"event_msg\",\"payload\":"
           "{\"type\":\"user_message\",\"message\":\"  Fix the parser\\nplease  \"}}\n";
}

// One change to the files of a session, followed by a refresh.
struct FileStep {
    // RewriteLater: Rewrite, then a modification time one second later.
    enum Op { Append, Rewrite, RewriteLater, Replace, NewPrices } op = Append;
    QString file; // "main", or the name of a sub-agent's transcript
    // What to append, or the whole new content of the file; not used by NewPrices.
    QByteArray bytes;
    qsizetype mostSummed = -1; // the most records the refresh may sum again; -1: any
};
using FileSteps = QList<FileStep>;

// A record line `second` seconds into the session, its counts made of `n`.
QByteArray record(int second, const char* id, qint64 n, const char* model = "claude-sonnet-4-5")
{
    // The four counts differ, so mixing up two of them changes the cost. For n = 7 they are 7, 15,
    // 21 and 42, which makes 85 tokens. The start is a fixed date, so `second` alone decides where
    // a record falls when several files are merged.
    return fixture::assistant(fixture::at(12, 18, 10, 0).addSecs(second), id, model, n, 2 * n + 1,
                              3 * n, 5 * n + 7) +
           "\n";
}

// A table of prices that differs from the built-in one in every rate.
PriceTable otherPrices()
{
    PriceTable table = PriceStore::defaults();
    for (PriceRow& r : table) {
        // The small amounts added here and in the next line change a rate of zero as well, which
        // multiplying alone would not.
        r.input = r.input * 1.7 + 0.01;
        r.output = r.output * 0.3 + 0.02;
        r.cacheWrite *= 2.1;
        r.cacheRead *= 0.9;
    }
    return table;
}

} // namespace

// QTest keeps the values of a column in a QVariant, which needs the type declared. The macro has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FileSteps)

class AgentSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The scanner and the child helpers read /proc. A failure here stops the run before the tests
    // themselves.
    void initTestCase() { QVERIFY(ProcessScanner::procAvailable()); }

    // The transcript an agent holds open is its session, even when another
    // one of its folder was written later; a sub-agent transcript stands for
    // its session's.
    void claudeHoldingItsTranscript_data()
    {
        QTest::addColumn<bool>("subagent");
        QTest::newRow("the transcript") << false;
        QTest::newRow("a sub-agent transcript") << true;
    }
    void claudeHoldingItsTranscript()
    {
        QFETCH(bool, subagent);
        const QString folder = base() + (subagent ? "/held sub" : "/held here");
        const QDateTime t = QDateTime::currentDateTime();
        const QString mine =
            fixture::writeSession(folder, "mine", {fixture::user(t, folder, "fix the bug")});
        QString held = mine;
        if (subagent) {
            // The sub-agent's file lies below a folder named after the session, here
            // mine/subagents/agent-a1.jsonl, and so leads back to mine.jsonl.
            held = fixture::folderOf(folder) + "/mine/subagents/agent-a1.jsonl";
            cobaltrow::test::writeFile(held, fixture::user(t, folder, "sub") + "\n");
        }
        auto child = holding("claude", held, folder);
        QVERIFY(child);
        // Written after the child started, so choosing by modification time would pick this one.
        const QString later =
            fixture::writeSession(folder, "later", {fixture::user(t, folder, "another one")});
        // Makes the held transcript older than the process. It can now be found only through the
        // open file and not by the rule for files written since the start.
        age(mine, 3600);

        const std::optional<AgentProcess> p = scanned(child->processId());
        QVERIFY(p);
        QCOMPARE(p->folder, folder);
        QCOMPARE(sessionFileOf(*p, roots()), mine);
        agentchildren::stop(child.get());
    }

    // Without an open transcript: the one of its folder written since it
    // started, never one from before.
    void claudeNotHoldingOne()
    {
        const QString folder = base() + "/not held";
        // This child holds no transcript. It needs a folder other than "bin", where the name
        // claude is a link to the shell; sleeperNamed() keeps a link that already exists.
        auto child =
            agentchildren::start(agentchildren::sleeperNamed(base() + "/bin2", "claude"), folder);
        QVERIFY(child);
        const QDateTime t = QDateTime::currentDateTime();
        const QString old = fixture::writeSession(folder, "old", {fixture::user(t, folder, "a")});
        // An hour old, so written before the process started. It must not be taken even though it
        // is the only transcript in the folder.
        age(old, 3600);
        std::optional<AgentProcess> p = scanned(child->processId());
        QVERIFY(p);
        QCOMPARE(sessionFileOf(*p, roots()), QString());

        QTest::qWait(1100); // the start time may be whole seconds
        const QString fresh =
            fixture::writeSession(folder, "fresh", {fixture::user(t, folder, "b")});
        // Two files written in quick succession can carry nearly the same time, so this one is
        // moved five seconds ahead below.
        const QString fresher =
            fixture::writeSession(folder, "fresher", {fixture::user(t, folder, "c")});
        age(fresher, -5); // certainly the newer of the two
        QCOMPARE(sessionFileOf(*p, roots()), fresher);

        // Its folder unknown: nothing to go by.
        p->folder = ProcessScanner::noFolder();
        QCOMPARE(sessionFileOf(*p, roots()), QString());
        agentchildren::stop(child.get());
    }

    void codexAndGeminiByTheFileTheyHold()
    {
        const QString rollout =
            roots().codex + "/sessions/2026/12/18/rollout-2026-12-18T10-00-00-x.jsonl";
        cobaltrow::test::writeFile(rollout, "{}\n");
        // In the same folder as the rollout and held open in the same way, but not named like one.
        // An agent that holds just this has no session.
        const QString other = roots().codex + "/sessions/2026/12/18/history.jsonl";
        cobaltrow::test::writeFile(other, "{}\n");
        const QString chat = roots().gemini + "/abc123/chats/session-2026-12-18T10-00-x.json";
        cobaltrow::test::writeFile(chat, "{}\n");

        auto codex = holding("codex", rollout, base() + "/codex here");
        auto notRollout = holding("codex", other, base() + "/codex there");
        auto gemini = holding("gemini", chat, base() + "/gemini here");
        QVERIFY(codex && notRollout && gemini);
        // Each process is judged by the file it holds itself, so the two codex processes get
        // different answers although their files lie side by side.
        QCOMPARE(sessionFileOf(*scanned(codex->processId()), roots()), rollout);
        QCOMPARE(sessionFileOf(*scanned(notRollout->processId()), roots()), QString());
        QCOMPARE(sessionFileOf(*scanned(gemini->processId()), roots()), chat);
        for (QProcess* p : {codex.get(), notRollout.get(), gemini.get()})
            agentchildren::stop(p);
    }

    // Codex and gemini rows: the prompt, tokens and context of the file the
    // agent holds, read again only when the file changed.
    void codexAndGeminiFigures()
    {
        const QString cwd = base() + "/codex figures";
        const QString rollout =
            roots().codex + "/sessions/2026/12/18/rollout-2026-12-18T10-00-00-f.jsonl";
        // Two running totals, of which only the second reports a window. The figures of the latest
        // request come from the difference between them.
        cobaltrow::test::writeFile(
            rollout, rolloutHead(cwd) + tokenCount("2026-12-18T10:00:05.000Z", 1000, 400, 50, 0) +
                         tokenCount("2026-12-18T10:00:09.000Z", 3000, 1400, 90, 258400));
        const QString chat = roots().gemini + "/" + QString(64, 'a') + "/chats/session-f.json";
        cobaltrow::test::writeFile(
            chat, "{\"sessionId\":\"g-live\",\"startTime\":\"2026-12-18T10:00:00.000Z\","
                  "\"lastUpdated\":\"2026-12-18T10:05:00.000Z\",\"messages\":["
                  "{\"id\":\"u1\",\"timestamp\":\"2026-12-18T10:00:01Z\",\"type\":\"user\","
                  "\"content\":\"Explain the build\"},"
                  "{\"id\":\"a1\",\"timestamp\":\"2026-12-18T10:00:02Z\",\"type\":\"gemini\","
                  "\"content\":\"ok\",\"model\":\"gemini-2.5-pro\",\"tokens\":{\"input\":"
                  "250000,\"output\":20,\"cached\":1000,\"thoughts\":5,\"tool\":0,"
                  "\"total\":250025}}]}\n");

        auto codex = holding("codex", rollout, cwd);
        auto gemini = holding("gemini", chat, base() + "/gemini figures");
        QVERIFY(codex && gemini);
        // Scanned once and used for all three refreshes below, so that a change in the result can
        // come only from the files.
        const QList<AgentProcess> processes = {*scanned(codex->processId()),
                                               *scanned(gemini->processId())};
        // Carries over what the last refresh learnt about the files. With a new one each time,
        // everything would be read from the start again.
        FollowedFiles followed;
        QHash<int, AgentSession> sessions = followSessions(processes, roots(), followed);

        const AgentSession c = sessions.value(int(codex->processId()));
        QCOMPARE(c.file, rollout);
        QVERIFY(c.session);
        QCOMPARE(c.session->firstPrompt, QString("Fix the parser\nplease"));
        // A full parse of the same file serves as the yardstick, so the two ways of reading cannot
        // drift apart unnoticed.
        const std::optional<CodexRollout::Rollout> full = CodexRollout::parse(rollout);
        QVERIFY(full && full->contextWindow);
        QCOMPARE(*full->contextWindow, 258400);
        QCOMPARE(*c.session, full->session);
        QCOMPARE(c.window, 258400); // the rollout's window, not the 200k rule
        QCOMPARE(c.prompt, promptTokens(full->session.records.last()));
        QCOMPARE(c.prompt, 2000); // the latest request: 3000 - 1000 in, cached included
        // The last running total: 3000 in and 90 out. The 1400 cached tokens are within the 3000,
        // and the first total is not added on top.
        QCOMPARE(sessionTokens(*c.session), 3090);

        const AgentSession g = sessions.value(int(gemini->processId()));
        QCOMPARE(g.file, chat);
        QVERIFY(g.session);
        QCOMPARE(g.session->firstPrompt, QString("Explain the build"));
        QCOMPARE(g.session->file, chat);
        const std::optional<GeminiChat::Chat> parsed = GeminiChat::parse(chat);
        QVERIFY(parsed);
        std::optional<Session> expected = GeminiChat::session({&*parsed});
        QVERIFY(expected);
        // The path is part of what is compared, so it is set to the file the agent holds.
        expected->file = chat;
        QCOMPARE(*g.session, *expected);
        QCOMPARE(g.prompt, promptTokens(expected->records.last()));
        QVERIFY(g.prompt > 200000);
        QCOMPARE(g.window, 1000000); // no window reported: past 200k, so 1M

        // Unchanged: nothing read. Grown: read again, the new figures seen.
        sessions = followSessions(processes, roots(), followed);
        QCOMPARE(followed.value(rollout).bytesRead, 0);
        QCOMPARE(followed.value(chat).bytesRead, 0);
        QCOMPARE(sessions.value(int(codex->processId())), c);
        // Brings the totals to 9000 in and 100 out and reports no window. The latest request is
        // then 9000 - 3000 = 6000, and the session's tokens are 9100.
        append(rollout, tokenCount("2026-12-18T10:00:20.000Z", 9000, 1400, 100, 0));
        sessions = followSessions(processes, roots(), followed);
        QVERIFY(followed.value(rollout).bytesRead > 0);
        // The files are judged one by one: growth in the rollout must not cause the chat to be
        // read again.
        QCOMPARE(followed.value(chat).bytesRead, 0);
        const AgentSession grown = sessions.value(int(codex->processId()));
        QCOMPARE(*grown.session, CodexRollout::parse(rollout)->session);
        QCOMPARE(grown.prompt, 6000);
        QCOMPARE(grown.window, 258400); // the latest window reported stays
        QCOMPARE(sessionTokens(*grown.session), 9100);

        for (QProcess* p : {codex.get(), gemini.get()})
            agentchildren::stop(p);
    }

    // Reading on from the last refresh gives what a full read gives.
    void appendedBytesMatchAFullRead()
    {
        const QString folder = base() + "/growing";
        const QDateTime t = QDateTime::currentDateTime();
        const QString file = fixture::writeSession(
            folder, "grow",
            {fixture::user(t, folder, "start here"), assistantLine("m1", 10, 20, 30, 40)});
        // Compares with a full read of the file as it is at that moment, half-written lines
        // included. A failed check leaves only the lambda, so the step's name is what tells where
        // it went wrong.
        auto check = [&](const FollowedFile& f, const char* step) {
            const std::optional<Session> full = ClaudeTranscript::parse(file);
            QVERIFY2(f.session == full, step);
        };
        FollowedFile f = followTranscript(file, nullptr);
        check(f, "first read");
        QCOMPARE(f.session->records.size(), 1);

        QCOMPARE(followTranscript(file, &f).bytesRead, 0); // unchanged: nothing read
        const QByteArray added = assistantLine("m2", 1, 2, 3, 4) + "\n";
        append(file, added);
        f = followTranscript(file, &f);
        check(f, "a line added");
        // One record from the first read and one from the new line: the old ones are kept and not
        // counted twice.
        QCOMPARE(f.session->records.size(), 2);
        // Only the new line was read (and at most the few KiB checked before it).
        QVERIFY2(f.bytesRead < QFileInfo(file).size(), qPrintable(QString::number(f.bytesRead)));

        const QByteArray next = assistantLine("m3", 5, 6, 7, 8) + "\n";
        // A refresh can come in the middle of a write. The cut line must be treated as a full read
        // treats it, and the refresh after the rest arrives must join the two halves into one
        // record.
        append(file, next.left(next.size() / 2));
        f = followTranscript(file, &f);
        check(f, "half a line");
        append(file, next.mid(next.size() / 2));
        f = followTranscript(file, &f);
        check(f, "the line finished");
        QCOMPARE(f.session->records.size(), 3);

        // The same message again replaces its record.
        append(file, assistantLine("m3", 50, 60, 70, 80) + "\n");
        f = followTranscript(file, &f);
        check(f, "a message repeated");
        // The id m3 is already known, so its counts are replaced and the number of records stays
        // at three.
        QCOMPARE(f.session->records.size(), 3);

        // Replaced by a shorter file: read again from the start.
        const QString replacement = file + ".new";
        cobaltrow::test::writeFile(replacement, fixture::user(t, folder, "other start") + "\n");
        // Puts another file under the same path, as programs do that write a copy and rename it.
        // What was kept about the old file no longer applies.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                         QFile::encodeName(file).constData()) == 0);
        f = followTranscript(file, &f);
        check(f, "replaced");
        // As many bytes as the file has: all of it was read and nothing of the old state reused.
        QCOMPARE(f.bytesRead, QFileInfo(file).size());
        QCOMPARE(f.session->firstPrompt, QStringLiteral("other start"));
        QVERIFY(f.session->records.isEmpty());

        // Gone: nothing.
        QVERIFY(QFile::remove(file));
        // Although the last state is passed in, it must not stand in for a file that no longer
        // exists.
        QVERIFY(!followTranscript(file, &f).session);
    }

    // The figures that refreshes bring up to date from what was appended are
    // exactly those of a full read of the session and its sub-agents summed
    // as the Sessions tab sums them, however the files changed; and a
    // refresh after a few lines sums only those again.
    void figuresMatchAFullRead_data()
    {
        QTest::addColumn<FileSteps>("steps");
        // A prompt line and two records of different models, so that their costs use different
        // prices. Most rows begin with it.
        const QByteArray start = fixture::user(fixture::at(12, 18, 10, 0), "/w", "go") + "\n" +
                                 record(1, "m1", 1234) + record(2, "m2", 777, "claude-opus-4-1");
        const QByteArray third = record(3, "m3", 4321);
        using S = FileStep;
        // The first step has no limit, as everything must be summed once. After that one new line
        // allows one record, and an empty append allows none.
        QTest::newRow("a line added")
            << FileSteps{{S::Rewrite, "main", start},
                         {S::Append, "main", third, 1},
                         {S::Append, "main", record(4, "m4", 99, "claude-opus-4-1"), 1},
                         {S::Append, "main", {}, 0}};
        QTest::newRow("half a line, then the rest")
            << FileSteps{{S::Rewrite, "main", start},
                         {S::Append, "main", third.left(third.size() / 2), 1},
                         {S::Append, "main", third.mid(third.size() / 2), 1},
                         {S::Append, "main", record(4, "m4", 5), 1}};
        // Dropping the last character takes off the newline, so the second m3 is complete JSON on
        // an unfinished line. The next step supplies the newline and a third m3 with small counts,
        // and nothing of the large ones may remain.
        QTest::newRow("a message half-written, then replaced")
            << FileSteps{{S::Rewrite, "main", start},
                         {S::Append, "main", third, 1},
                         {S::Append, "main", record(4, "m3", 50000).chopped(1), 1},
                         {S::Append, "main", "\n" + record(5, "m3", 8), 1}};
        QTest::newRow("the latest message again")
            << FileSteps{{S::Rewrite, "main", start + third},
                         {S::Append, "main", record(4, "m3", 5555), 1},
                         {S::Append, "main", record(5, "m5", 6), 1}};
        // Replacing a record that is not the last changes a sum from the middle on, so these steps
        // set no limit on what is summed again and check the figures alone.
        QTest::newRow("an earlier message again")
            << FileSteps{{S::Rewrite, "main", start + third},
                         {S::Append, "main", record(4, "m1", 1), -1},
                         {S::Append, "main", record(6, "m6", 2), -1},
                         {S::Append, "main", record(7, "m2", 3), -1}};
        // The replacement holds none of the old messages, so their records must go. After that
        // full read, one appended line again costs one record.
        QTest::newRow("replaced by a shorter file")
            << FileSteps{{S::Rewrite, "main", start + third},
                         {S::Replace, "main", record(1, "x1", 42)},
                         {S::Append, "main", record(2, "x2", 43), 1}};
        // Unlike the row above, the file stays the same one on disk and is only cut, so it cannot
        // be recognised as new by its identity.
        QTest::newRow("shrunk in place") << FileSteps{{S::Rewrite, "main", start + third},
                                                      {S::Rewrite, "main", record(1, "m1", 1234)},
                                                      {S::Append, "main", third, 1}};
        // A count changed far from both ends, the size the same.
        auto many = [&](qint64 n) {
            // Builds 57 more records, with `n` in the middle one. For 1000 and 1001 the four
            // counts keep their number of digits: 1000, 2001, 3000, 5007 against 1001, 2003, 3003,
            // 5012. So the size stays the same, and so do both ends of the file.
            QByteArray out = start;
            for (int i = 3; i < 60; ++i)
                out +=
                    record(i, QByteArray("m" + QByteArray::number(i)).constData(), i == 30 ? n : 7);
            return out;
        };
        // Size, beginning and end are alike in both versions, so the later modification time is
        // the sign that the file must be read again.
        QTest::newRow("rewritten in place, the same size")
            << FileSteps{{S::Rewrite, "main", many(1000)},
                         {S::RewriteLater, "main", many(1001)},
                         {S::Append, "main", record(61, "m61", 5), 1}};
        QTest::newRow("prices changed") << FileSteps{
            {S::Rewrite, "main", start}, {S::NewPrices, "main", {}}, {S::Append, "main", third, 1}};
        // The record with n = 30000 has a prompt of 30000 + 90000 + 150007 = 270007 tokens, past
        // 200k. With n = 10 it falls to 97, and the window must go back to the small one, since no
        // remaining record passed the limit.
        QTest::newRow("a prompt past 200k, then replaced by a small one")
            << FileSteps{{S::Rewrite, "main", start},
                         {S::Append, "main", record(3, "big", 30000), 1},
                         {S::Append, "main", record(4, "big", 10), 1}};
        // Records are merged by date, so one that arrives late can land in the middle. When s3
        // comes at second 4, it goes before m5, m6 and s2: four records to sum, within the limit
        // of 5. When m6 comes at the same second as s2, it goes first, so both are summed.
        QTest::newRow("sub-agents")
            << FileSteps{{S::Rewrite, "main", start + record(5, "m5", 3)},
                         {S::Rewrite, "agent-a", record(3, "s1", 11)},
                         // After everything else.
                         {S::Append, "agent-a", record(6, "s2", 12), 1},
                         // At the date of the sub-agent's last: the session's own first.
                         {S::Append, "main", record(6, "m6", 13), 2},
                         // Before the session's last two records.
                         {S::Append, "agent-a", record(4, "s3", 14), 5},
                         {S::Append, "agent-a", record(4, "s3", 15), 5},
                         {S::Rewrite, "agent-b", record(2, "b1", 16)},
                         {S::Append, "agent-b", record(9, "b2", 17), 1},
                         {S::Replace, "agent-a", record(1, "s9", 18)},
                         {S::Append, "main", record(10, "m7", 19), 1}};
    }
    void figuresMatchAFullRead()
    {
        QFETCH(FileSteps, steps);
        const QString folder = base() + "/figures " + QTest::currentDataTag();
        const QString main = fixture::folderOf(folder) + "/tally.jsonl";
        // Sub-agent transcripts are looked for here. The folder is made at once because opening a
        // file for writing does not create it.
        const QString subDir = subagentFolder(fixture::folderOf(folder), "tally");
        QDir().mkpath(subDir);
        PriceTable prices = PriceStore::defaults();
        // Tells the tally which prices it was summed with. It must change whenever `prices` does,
        // or the old cost would be kept.
        quint64 generation = 1;
        FollowedFiles followed;
        // Holds on to the last tally. Keeping it alive also means that a new one cannot get the
        // same address, so comparing the pointers below is reliable.
        std::shared_ptr<const SessionTally> before;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const FileStep& step = steps[i];
            const QString path =
                step.file == "main" ? main : subDir + QLatin1Char('/') + step.file + ".jsonl";
            if (step.op == FileStep::Append) {
                append(path, step.bytes);
            } else if (step.op == FileStep::Rewrite || step.op == FileStep::RewriteLater) {
                struct stat before = {};
                // The old times are read before the file is truncated. The new modification time
                // is then exactly one second after the old, however fast the step runs.
                if (step.op == FileStep::RewriteLater)
                    QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
                QFile f(path);
                // Truncates and fills the same file, while Replace puts a new file under the path;
                // a refresh has to notice both.
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QCOMPARE(f.write(step.bytes), step.bytes.size());
                f.close();
                if (step.op == FileStep::RewriteLater) {
                    // The order is access time, then modification time; only the second is moved
                    // on.
                    struct timespec times[2] = {before.st_atim, before.st_mtim};
                    times[1].tv_sec += 1;
                    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) ==
                            0);
                }
            } else if (step.op == FileStep::Replace) {
                cobaltrow::test::writeFile(path + ".new", step.bytes);
                QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                                 QFile::encodeName(path).constData()) == 0);
            } else {
                // The new prices and their number change together, and the files stay untouched,
                // so the cost must change with nothing new to read.
                prices = otherPrices();
                ++generation;
            }
            // Filled by the refresh with the state it wants to keep, and then put in place of the
            // old one. Files that were not followed this time drop out that way.
            FollowedFiles next;
            const AgentSession s =
                followSession("claude", main, followed, next, prices, generation);
            followed = std::move(next);

            // A full read of everything, merged as the Sessions tab merges it.
            const std::optional<Session> own = ClaudeTranscript::parse(main);
            QVERIFY(own);
            Session merged = *own;
            // The session's own records come first and the sub-agents' after them, in the order of
            // the listing. The sort below relies on this for records of the same date.
            for (const QString& name : Listing::transcripts(subDir))
                if (const auto sub = ClaudeTranscript::parse(subDir + QLatin1Char('/') + name))
                    merged.records.append(sub->records);
            // It has to be stable: at equal dates the session's own record stays ahead of a
            // sub-agent's, as with m6 and s2 at second 6. Another order could also change the last
            // digits of the cost.
            std::stable_sort(
                merged.records.begin(), merged.records.end(),
                [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });

            const QByteArray where = "step " + QByteArray::number(i);
            QVERIFY2(s.session && s.tally, where);
            // The session itself stays free of sub-agent records; these are found only in the
            // tally.
            QVERIFY2(*s.session == *own, where);
            QVERIFY2(s.tally->records() == merged.records, where);
            QVERIFY2(s.tally->tokens() == sessionTokens(merged), where);
            // Compared exactly, without a tolerance. Adding doubles in another order can give
            // another result, so the tally has to add in the order of a full read. The message
            // prints 17 digits, enough to tell any two doubles apart.
            const double cost = sessionTotals(merged, prices).cost;
            QVERIFY2(s.tally->cost() == cost, where + QByteArray::number(s.tally->cost(), 'g', 17) +
                                                  " vs " + QByteArray::number(cost, 'g', 17));
            QVERIFY2(s.tally->pricesGeneration() == generation, where);
            // Summed anew under other prices: the same as a full read too.
            const PriceTable other = otherPrices();
            // Works out a cost for other prices without changing the tally, whose own cost and
            // generation were checked just before.
            QVERIFY2(s.tally->repriced(other) == sessionTotals(merged, other).cost, where);
            QVERIFY2(s.window == contextWindow(*own), where);
            QVERIFY2(s.prompt == (own->records.isEmpty() ? 0 : promptTokens(own->records.last())),
                     where);
            // A tally that nothing changed is given back as it was.
            const qsizetype summed = s.tally == before ? 0 : s.tally->summed();
            // A negative limit means that the step may sum as much as it needs.
            if (step.mostSummed >= 0)
                QVERIFY2(summed <= step.mostSummed,
                         where + " summed " + QByteArray::number(summed));
            before = s.tally;
        }
    }

    void context_data()
    {
        QTest::addColumn<QList<qint64>>("prompts"); // input, write, read of each record
        QTest::addColumn<qint64>("prompt");
        QTest::addColumn<qint64>("window");
        // The prompt is input, cache write and cache read together: 1000 + 2000 + 80000 = 83000.
        QTest::newRow("200k model")
            << QList<qint64>{1000, 2000, 80000} << qint64(83000) << qint64(200000);
        // The limit itself still belongs to the small window; only a prompt above 200000 shows a
        // larger one.
        QTest::newRow("exactly 200k stays in the small window")
            << QList<qint64>{0, 0, 200000} << qint64(200000) << qint64(200000);
        // The first prompt, 250010, is past the limit and settles the window. The latest, 5 + 100
        // + 60000 = 60105, is the one shown and does not shrink the window again.
        QTest::newRow("1M once a prompt passed 200k")
            << QList<qint64>{10, 0, 250000, 5, 100, 60000} << qint64(60105) << qint64(1000000);
    }
    void context()
    {
        QFETCH(QList<qint64>, prompts);
        const QString folder = base() + "/context " + QTest::currentDataTag();
        QList<QByteArray> lines{fixture::user(QDateTime::currentDateTime(), folder, "go")};
        // Takes three numbers for each record and stops before an incomplete group. The index also
        // gives the records different ids and rising dates. The output of 7 is not part of a
        // prompt, so it must not turn up in the expected figures.
        for (qsizetype i = 0; i + 2 < prompts.size(); i += 3)
            lines << fixture::assistant(QDateTime::currentDateTime().addSecs(i),
                                        QString("m%1").arg(i), "claude-sonnet-4-5", prompts[i], 7,
                                        prompts[i + 1], prompts[i + 2]);
        const QString file = fixture::writeSession(folder, "ctx", lines);

        auto child = holding("claude", file, folder);
        QVERIFY(child);
        const std::optional<AgentProcess> p = scanned(child->processId());
        QVERIFY(p);
        FollowedFiles followed;
        const QHash<int, AgentSession> sessions = followSessions({*p}, roots(), followed);
        const AgentSession s = sessions.value(p->pid);
        QCOMPARE(s.file, file);
        QVERIFY(s.session);
        QTEST(s.prompt, "prompt");
        QTEST(s.window, "window");
        QVERIFY(followed.contains(file));
        agentchildren::stop(child.get());
    }

    // Tokens count every record of the session, its sub-agents' included.
    void tokensWithSubagents()
    {
        const QString folder = base() + "/with subagents";
        const QDateTime t = QDateTime::currentDateTime();
        const QString file = fixture::writeSession(
            folder, "parent",
            {fixture::user(t, folder, "go"), assistantLine("p1", 100, 10, 1000, 5000)});
        // A single record with small counts, which would show at once if its prompt were taken for
        // the session's.
        cobaltrow::test::writeFile(fixture::folderOf(folder) + "/parent/subagents/agent-1.jsonl",
                                   assistantLine("s1", 1, 2, 3, 4) + "\n");
        auto child = holding("claude", file, folder);
        QVERIFY(child);
        const std::optional<AgentProcess> p = scanned(child->processId());
        QVERIFY(p);
        FollowedFiles followed;
        const AgentSession s = followSessions({*p}, roots(), followed).value(p->pid);
        QVERIFY(s.session && s.tally);
        // The session is its own; its figures hold the sub-agent's records too.
        QCOMPARE(s.session->records.size(), 1);
        QCOMPARE(s.tally->size(), 2);
        // 6110 tokens from the session and 10 from its sub-agent make 6120.
        QCOMPARE(s.tally->tokens(), qint64(100 + 10 + 1000 + 5000 + 1 + 2 + 3 + 4));
        // The context is the session's own latest prompt, not a sub-agent's.
        QCOMPARE(s.prompt, qint64(6100));
        // The sub-agent's transcript is followed as a file of its own, beside the session's.
        QCOMPARE(followed.size(), 2);

        // A refresh after the process ended forgets its files.
        agentchildren::stop(child.get());
        // With no processes there is nothing to follow, so the kept state is emptied and does not
        // pile up as agents come and go.
        followSessions({}, roots(), followed);
        QVERIFY(followed.isEmpty());
    }
};

COBALTROW_TEST_MAIN(AgentSessionTest)
#include "AgentSessionTest.moc"
