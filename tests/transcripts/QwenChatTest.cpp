/*
 * Checks the reader that turns Qwen Code's chat logs into a session with its prompts, title and
 * token records. Small builders put JSON lines together from raw text, write() stores them in a
 * temporary folder and QwenChat::parse reads them back; other tests read recorded logs found
 * through fixture(). Usage can come from telemetry events or from the usageMetadata of assistant
 * records, and much of the checking is about which of them counts, and that no token counts twice.
 * parseFrom is held to the result of parse while the files grow, each read getting the state of
 * the one before.
 */
#include "transcripts/QwenChat.h"

#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/RealFixtures.h"

#include <QDir>
#include <QDirIterator>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;

namespace {

// Arguments go into the JSON as they are, without escaping. `rest` must be finished members with
// no leading comma; the comma is added here, and only when something follows it. The cwd ends in a
// slash, which promptsAndTitle expects to be gone after parsing.
QByteArray record(const QByteArray& type, const QByteArray& ts, const QByteArray& rest,
                  const QByteArray& uuid = "r")
{
    return "{\"uuid\":\"" + uuid + "\",\"sessionId\":\"q-1\",\"timestamp\":\"" + ts +
           "\",\"type\":\"" + type + "\",\"cwd\":\"/w/q/\"" + (rest.isEmpty() ? "" : "," + rest) +
           '}';
}

QByteArray user(const QByteArray& ts, const QByteArray& text, const QByteArray& extra = {})
{
    return record("user", ts,
                  "\"message\":{\"role\":\"user\",\"parts\":[{\"text\":\"" + text + "\"}]}" +
                      (extra.isEmpty() ? "" : "," + extra));
}

// The two braces after the total close uiEvent and systemPayload, so `extra` lands at the top
// level of the record, where telemetryOnly puts forkedFrom. `input` is the whole prompt with
// `cached` inside it: 1000 and 300 are read back as 700 input and 300 cache read.
QByteArray telemetry(const QByteArray& ts, const QByteArray& uuid, qint64 input, qint64 cached,
                     qint64 output, qint64 thoughts, qint64 total, const QByteArray& extra = {})
{
    return record(
        "system", ts,
        "\"subtype\":\"ui_telemetry\",\"systemPayload\":{\"uiEvent\":{\"event.name\":"
        "\"qwen-code.api_response\",\"model\":\"qwen3-coder-plus\",\"input_token_count\":" +
            QByteArray::number(input) + ",\"cached_content_token_count\":" +
            QByteArray::number(cached) + ",\"output_token_count\":" + QByteArray::number(output) +
            ",\"thoughts_token_count\":" + QByteArray::number(thoughts) +
            ",\"total_token_count\":" + QByteArray::number(total) + "}}" +
            (extra.isEmpty() ? "" : "," + extra),
        uuid);
}

QByteArray assistant(const QByteArray& ts, qint64 prompt, qint64 cached, qint64 candidates,
                     qint64 thoughts, qint64 total)
{
    return record("assistant", ts,
                  "\"model\":\"qwen3-coder-flash\",\"message\":{\"role\":\"model\",\"parts\":[{"
                  "\"text\":\"done\"}]},\"usageMetadata\":{\"promptTokenCount\":" +
                      QByteArray::number(prompt) +
                      ",\"candidatesTokenCount\":" + QByteArray::number(candidates) +
                      ",\"thoughtsTokenCount\":" + QByteArray::number(thoughts) +
                      ",\"totalTokenCount\":" + QByteArray::number(total) +
                      ",\"cachedContentTokenCount\":" + QByteArray::number(cached) + "}");
}

QString write(const QString& name, const QByteArray& bytes)
{
    const QString path = tmpDir() + u"/qwen/chats/"_s + name;
    writeFile(path, bytes);
    return path;
}

qint64 sum(const Session& s, qint64 UsageRecord::*field)
{
    qint64 n = 0;
    for (const UsageRecord& r : s.records)
        n += r.*field;
    return n;
}

} // namespace

class QwenChatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the CLI wrote against a stand-in that served three calls of
    // 1100, 1200 and 1100 prompt tokens (40, 80, 40 cached) and 26, 32 and
    // 26 answer tokens (thoughts counted in them) in a session and its
    // --continue. 0.12.0 keeps its telemetry in the log, 0.35.1 in the
    // .telemetry.json beside it (which leaves out the title call, 1300
    // tokens, that no file of the session records).
    void realFiles_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("sidecar");
        QTest::newRow("0.12.0") << u"0.12.0"_s << false;
        QTest::newRow("0.35.1") << u"0.35.1"_s << true;
    }
    void realFiles()
    {
        QFETCH(QString, version);
        QFETCH(bool, sidecar);
        QDirIterator it(fixture(u"qwen-"_s + version), {u"*.jsonl"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        const QString file = it.next();
        // The first .jsonl found is taken for the session log, so a ledger found first would fail
        // here, before its contents are compared.
        QVERIFY(QwenChat::isSessionName(QFileInfo(file).fileName()));
        const auto c = QwenChat::parse(file);
        QVERIFY(c);
        QVERIFY(c->telemetry);
        QCOMPARE(!c->telemetryFile.isEmpty(), sidecar);
        QCOMPARE(c->session.agent, u"qwen"_s);
        QCOMPARE(c->session.id, QFileInfo(file).completeBaseName());
        QCOMPARE(c->cwd, u"/tmp/agents/h/qwen-"_s + version + u"/work/demo-project"_s);
        QCOMPARE(c->session.turns, 2);
        QVERIFY(c->session.firstPrompt.startsWith(u"Please USE A TOOL"_s));
        QCOMPARE(c->session.records.size(), 3);
        // Prompt counts include the cached tokens, and the reader takes those out of the input:
        // 1100 + 1200 + 1100 is 3400, less 40 + 80 + 40 gives 3240. Output is 26 + 32 + 26 = 84,
        // with no thoughts added on top.
        QCOMPARE(sum(c->session, &UsageRecord::input), 3400 - 160);
        QCOMPARE(sum(c->session, &UsageRecord::cacheRead), 160);
        QCOMPARE(sum(c->session, &UsageRecord::output), 84);
        QCOMPARE(c->session.records.front().model, u"qwen3-coder-plus"_s);
    }

    // A log and its telemetry file read on from where the last read of each
    // stopped, however the writes cut their lines (glued records too), give
    // what a read of both whole gives; either replaced, both are read again.
    void readsOn_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("0.12.0: telemetry in the log") << u"0.12.0"_s;
        QTest::newRow("0.35.1: a telemetry file") << u"0.35.1"_s;
    }
    void readsOn()
    {
        QFETCH(QString, version);
        QDirIterator it(fixture(u"qwen-"_s + version), {u"*.jsonl"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        const QString source = it.next();
        // Two records of the log glued on one line, as some versions write them.
        QByteArray log = readFile(source);
        const qsizetype glue = log.indexOf('\n', log.size() / 2);
        log.remove(glue, 1);
        const QByteArray telemetry = QFileInfo::exists(QwenChat::telemetryFileOf(source))
                                         ? readFile(QwenChat::telemetryFileOf(source))
                                         : QByteArray();
        // The last character of the version, 0 or 1, completes the uuid, so each row has its own
        // log. It starts empty because grow() only appends.
        const QString file =
            write(u"9f9f9f9f-0000-4000-8000-00000000000"_s + version.back() + u".jsonl"_s, {});
        std::shared_ptr<const QwenChat::ReadState> state;
        QList<UsageRecord> before;
        qsizetype logAt = 0, telemetryAt = 0;
        // The log grows to these shares of its size and the telemetry file to their squares (0.04,
        // 0.2025, 0.25, 0.64, 1), so the two are out of step and a cut can fall inside a line. The
        // final 1.0 makes both whole.
        for (const double part : {0.2, 0.45, 0.5, 0.8, 1.0}) {
            // `at` refers to the caller's offset: a call writes only the bytes from there to the
            // new end and moves it on, so nothing is written twice.
            auto grow = [](const QString& path, const QByteArray& all, qsizetype& at, double to) {
                const qsizetype end = qsizetype(double(all.size()) * to);
                QFile f(path);
                QVERIFY(f.open(QIODevice::Append));
                f.write(all.mid(at, end - at));
                at = end;
            };
            grow(file, log, logAt, part);
            if (!telemetry.isEmpty())
                grow(QwenChat::telemetryFileOf(file), telemetry, telemetryAt, part * part);
            // The first round has no state and reads from the start. Later rounds need the state
            // of the round before, since it says how far each file was read.
            const QwenChat::Resumed r = QwenChat::parseFrom(file, state);
            QCOMPARE(r.chat, QwenChat::parse(file));
            QCOMPARE(r.resumed, state != nullptr);
            // keptRecords counts the leading records that stand as they were after the last read.
            // It may be lower than before.size(), but the records it covers must be equal one by
            // one.
            QVERIFY(r.keptRecords <= before.size());
            if (r.chat)
                QCOMPARE(r.chat->session.records.mid(0, r.keptRecords),
                         before.mid(0, r.keptRecords));
            QVERIFY(r.state);
            state = r.state;
            before = r.chat ? r.chat->session.records : QList<UsageRecord>();
        }
        QCOMPARE(QwenChat::parseFrom(file, state).bytesRead, 0);
        if (!telemetry.isEmpty()) {
            // Cut to a third, the file is shorter than what the state has already read, so the old
            // position has no meaning and both files are read from the start.
            writeFile(QwenChat::telemetryFileOf(file), telemetry.left(telemetry.size() / 3));
            const QwenChat::Resumed replaced = QwenChat::parseFrom(file, state);
            QCOMPARE(replaced.chat, QwenChat::parse(file));
            QVERIFY(!replaced.resumed);
        }
        writeFile(file, log.left(log.size() / 2));
        // This is still the state of the last full round. In the 0.12.0 row the shortened log is
        // the only change since then; in the 0.35.1 row the telemetry file is shorter too.
        const QwenChat::Resumed replaced = QwenChat::parseFrom(file, state);
        QVERIFY(!replaced.resumed);
        QCOMPARE(replaced.chat, QwenChat::parse(file));
    }

    // Before 0.5 the chats were Gemini CLI's: the last answer's tokens.
    void legacyChat()
    {
        QDirIterator it(fixture(u"qwen-0.1.4/tmp"_s), {u"session-*.json"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        const auto chat = GeminiChat::parse(it.next());
        QVERIFY(chat);
        const auto s = GeminiChat::session({&*chat});
        QVERIFY(s);
        QCOMPARE(s->records.size(), 1);
        QCOMPARE(s->records.front().input, 1200 - 80);
        QCOMPARE(s->records.front().cacheRead, 80);
        QCOMPARE(s->records.front().output, 32);
    }

    // Thoughts are added only when the total says they are not in the
    // output already.
    void thoughts_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("output");
        // Prompt is 1000, output 50 and thoughts 7 in each row. A total of 1050 leaves no room for
        // the thoughts, so output stays 50; 1057 shows them to be extra, which makes 57; a total
        // of 0 tells nothing, so nothing is added.
        QTest::newRow("counted in output") << qint64(1000 + 50) << qint64(50);
        QTest::newRow("apart from output") << qint64(1000 + 50 + 7) << qint64(57);
        QTest::newRow("no total") << qint64(0) << qint64(50);
    }
    void thoughts()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, output);
        // The tag's first letter modulo 10 ends the uuid and gives each row its own file: c is 99
        // and gives 9, a gives 7, n gives 0. A new row needs a digit not yet taken.
        const auto c = QwenChat::parse(write(
            u"aaaaaaaa-0000-4000-8000-00000000000"_s +
                QString::number(QTest::currentDataTag()[0] % 10) + u".jsonl"_s,
            joinLines({telemetry("2026-04-01T10:00:00.000Z", "t1", 1000, 300, 50, 7, total)})));
        QVERIFY(c);
        QCOMPARE(c->session.records.size(), 1);
        QCOMPARE(c->session.records.front().input, 700);
        QCOMPARE(c->session.records.front().cacheRead, 300);
        QCOMPARE(c->session.records.front().cacheWrite, 0);
        QCOMPARE(c->session.records.front().output, output);
    }

    // Telemetry is the one source when there is any: assistant usage is
    // then not counted again, other events and copies made by /branch are
    // not counted at all, and a record in both the log and the telemetry file
    // counts once. Two records glued on one line are both read, a "}{" in a
    // string is no glue.
    void telemetryOnly()
    {
        // The second line holds t1 and an assistant record with the same counts; if both counted,
        // 900 would appear twice. The third carries forkedFrom and the fourth is a tool_call
        // event, so neither may add a record, though both have token counts.
        const QString file =
            write(u"bbbbbbbb-0000-4000-8000-000000000001.jsonl"_s,
                  joinLines({user("2026-04-01T10:00:00.000Z", "fix }{ this"),
                             telemetry("2026-04-01T10:00:01.000Z", "t1", 1000, 100, 10, 0, 1010) +
                                 assistant("2026-04-01T10:00:02.000Z", 1000, 100, 10, 0, 1010),
                             telemetry("2026-04-01T10:00:03.000Z", "t2", 2000, 0, 20, 0, 2020,
                                       "\"forkedFrom\":{\"sessionId\":\"q-0\"}"),
                             record("system", "2026-04-01T10:00:04.000Z",
                                    j("'subtype':'ui_telemetry','systemPayload':{'uiEvent':{'event."
                                      "name':'qwen-code.tool_call','input_token_count':5}}")),
                             telemetry("2026-04-01T10:00:05.000Z", "t3", 3000, 0, 30, 0, 3030)}));
        // t3 is the same record as in the log, down to its uuid and time. t4 is only here, so the
        // file has to be read in addition to the log, and the session's end moves to its time.
        writeFile(QwenChat::telemetryFileOf(file),
                  joinLines({telemetry("2026-04-01T10:00:05.000Z", "t3", 3000, 0, 30, 0, 3030),
                             telemetry("2026-04-01T10:00:06.000Z", "t4", 4000, 0, 40, 0, 4040)}));
        const auto c = QwenChat::parse(file);
        QVERIFY(c);
        QVERIFY(c->telemetry);
        QList<qint64> inputs;
        for (const UsageRecord& r : c->session.records)
            inputs << r.input;
        QCOMPARE(inputs, (QList<qint64>{900, 3000, 4000}));
        QCOMPARE(c->session.firstPrompt, u"fix }{ this"_s);
        QCOMPARE(c->session.end, at("2026-04-01T10:00:06.000Z"));
        QCOMPARE(QwenChat::session(*c).records, c->session.records);
    }

    // Without telemetry: the assistant records' usageMetadata (prompt
    // tokens hold the cached ones), and the sub-agents' logs.
    void fallbackUsage()
    {
        // The total 1048 is 1000 + 40 + 8, so the 8 thoughts are apart from the candidates and
        // output becomes 48. In the sub-agent's log below, 505 is 500 + 5, so its one thought is
        // already counted and output stays 5.
        const auto c = QwenChat::parse(
            write(u"cccccccc-0000-4000-8000-000000000001.jsonl"_s,
                  joinLines({user("2026-04-01T10:00:00.000Z", "go"),
                             assistant("2026-04-01T10:00:01.000Z", 1000, 200, 40, 8, 1048)})));
        const auto sub = QwenChat::parse(
            write(u"subagents/q-1/agent-1.jsonl"_s,
                  joinLines({assistant("2026-04-01T10:00:02.000Z", 500, 0, 5, 1, 505)})));
        QVERIFY(c && sub);
        QVERIFY(!c->telemetry);
        QCOMPARE(c->session.records.size(), 1);
        QCOMPARE(c->session.records.front().input, 800);
        QCOMPARE(c->session.records.front().cacheRead, 200);
        QCOMPARE(c->session.records.front().output, 48);
        QCOMPARE(c->session.records.front().model, u"qwen3-coder-flash"_s);
        // Sub-agent logs are parsed by the caller and passed as pointers, so `sub` has to live
        // through the call. Its usage joins the session's own, and its file is named in
        // otherFiles.
        const Session s = QwenChat::session(*c, {&*sub});
        QCOMPARE(s.records.size(), 2);
        QCOMPARE(s.records.back().input, 500);
        QCOMPARE(s.records.back().output, 5);
        QCOMPARE(s.otherFiles, QStringList{sub->session.file});
    }

    // Prompts are user records without a subtype, their display text first;
    // the title is the last custom_title's.
    void promptsAndTitle()
    {
        // Of four user records two count as prompts: the reminder has a subtype and the third
        // holds only spaces. The unfinished JSON at the end must be skipped without losing the
        // lines before it.
        const auto c = QwenChat::parse(write(
            u"dddddddd-0000-4000-8000-000000000001.jsonl"_s,
            joinLines(
                {user("2026-04-01T10:00:00.000Z", "@file.txt explain",
                      j("'systemPayload':{'displayText':'explain the file'}")),
                 user("2026-04-01T10:00:01.000Z", "a reminder",
                      j("'subtype':'mid_turn_user_message'")),
                 user("2026-04-01T10:00:02.000Z", "   "),
                 record("system", "2026-04-01T10:00:03.000Z",
                        j("'subtype':'custom_title','systemPayload':{'customTitle':'Old'}")),
                 user("2026-04-01T10:00:04.000Z", "and then"),
                 record("system", "2026-04-01T10:00:05.000Z",
                        j("'subtype':'custom_title','systemPayload':{'customTitle':'New name'}")),
                 "{broken"})));
        QVERIFY(c);
        QCOMPARE(c->session.turns, 2);
        QCOMPARE(c->session.firstPrompt, u"explain the file"_s);
        QCOMPARE(c->title, u"New name"_s);
        QCOMPARE(c->cwd, u"/w/q"_s);
        // The id comes from the records' sessionId here, not from the file name, which is a
        // different uuid.
        QCOMPARE(c->session.id, u"q-1"_s);
        QVERIFY(c->session.records.isEmpty());
    }

    // A name counts when it is a lower-case uuid, with or without dashes, followed directly by
    // .jsonl. The ledger shares the uuid and the ending of the log, so a looser match would take
    // it for a session of its own.
    void sessionNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("session");
        QTest::newRow("uuid") << u"d5cd3d2b-c264-44be-a587-9ddef3162ac4.jsonl"_s << true;
        QTest::newRow("32 digits") << u"d5cd3d2bc26444bea5879ddef3162ac4.jsonl"_s << true;
        QTest::newRow("ledger") << u"d5cd3d2b-c264-44be-a587-9ddef3162ac4.ledger.jsonl"_s << false;
        QTest::newRow("runtime") << u"d5cd3d2b-c264-44be-a587-9ddef3162ac4.runtime.json"_s << false;
        QTest::newRow("telemetry")
            << u"d5cd3d2b-c264-44be-a587-9ddef3162ac4.telemetry.json"_s << false;
        QTest::newRow("upper case") << u"D5CD3D2B-C264-44BE-A587-9DDEF3162AC4.jsonl"_s << false;
        QTest::newRow("short") << u"d5cd3d2b.jsonl"_s << false;
    }
    void sessionNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, session);
        QCOMPARE(QwenChat::isSessionName(name), session);
    }
};

COBALTROW_TEST_MAIN(QwenChatTest)
#include "QwenChatTest.moc"
