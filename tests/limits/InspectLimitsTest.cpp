// The limits documents of cobaltrow-inspect, from the built tool on a home
// folder of its own: Codex's windows across rollouts, Claude's official
// windows and 5-hour blocks, and the status-line switch.

#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;
using cobaltrow::test::writeFile;

namespace {

// Turns single quotes into double ones so that the JSON fixtures need no escaping. It replaces
// every one, so a fixture text passed through here cannot contain an apostrophe.
QByteArray j(const char* text)
{
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}

QString home()
{
    return cobaltrow::test::homeDir();
}

// What one run of the tool left behind. The code starts at -1, which differs from the exit codes
// 0, 1 and 2 that the tests expect.
struct Ran {
    int code = -1;
    QByteArray out, err;
};

// Runs the tool to its end and collects both output channels separately, since the tests look for
// the document on standard output and for complaints on standard error. The arguments go to the
// process as a list, with no shell in between, so they need no quoting. The wait is bounded at
// 120000 ms.
Ran inspect(const QStringList& args)
{
    QProcess p;
    p.start(qEnvironmentVariable("COBALTROW_INSPECT"), args);
    p.waitForFinished(120000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// One rollout line holding a limits reading. The limits argument is a whole JSON object in single
// quotes, placed unquoted after its key; the two closing braces end the payload and the line's
// object, and the newline ends the record. The info field is null, so the line brings limits but
// no token counts.
QByteArray codexLine(const char* ts, const char* limits)
{
    return j("{'timestamp':'") + ts +
           j("','type':'event_msg','payload':{'type':'token_count',"
             "'info':null,'rate_limits':") +
           j(limits) + "}}\n";
}

// Writes a rollout under .codex: a session_meta line first, then the given lines. The id is the
// file name up to its first dot, such as rollout-a, so the sessions stay distinct without a
// separate argument.
void rollout(const QString& relative, const char* cwd, const QList<QByteArray>& lines)
{
    QByteArray bytes = j("{'timestamp':'2026-03-18T09:00:00Z','type':'session_meta','payload':{"
                         "'id':'") +
                       QFileInfo(relative).baseName().toUtf8() + j("','cwd':'") + cwd +
                       j("','timestamp':'2026-03-18T09:00:00Z'}}\n");
    for (const QByteArray& l : lines)
        bytes += l;
    writeFile(home() + u"/.codex/"_s + relative, bytes);
}

// One assistant line of a Claude transcript. A limit notice is built the same way, with the notice
// as the text and 0 input tokens.
QByteArray claudeLine(const char* ts, const char* id, int input, const char* text)
{
    return j("{'type':'assistant','cwd':'/w/app','timestamp':'") + ts + j("','message':{'id':'") +
           id + j("','model':'claude-test','content':[{'type':'text','text':'") + text +
           j("'}],'usage':{'input_tokens':") + QByteArray::number(input) + "}}}\n";
}

} // namespace

class InspectLimitsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests, so they share this home folder. The times are chosen around
    // 15:00 on 2026-03-18, the moment limitsDocument passes as now; moving one of them changes the
    // blocks, resets and rates expected there.
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("COBALTROW_INSPECT").isEmpty(), "the tool is built");
        // Two rollouts read at the same time: the later file in path order
        // decides; an archived copy counts as well; the plan comes from the
        // newest reading that has one.
        rollout(
            u"sessions/2026/03/18/rollout-a.jsonl"_s, "/w/api",
            {codexLine("2026-03-18T10:00:00Z",
                       "{'plan_type':'plus','primary':{'used_percent':11.0,'window_minutes':300,"
                       "'resets_at':1773849600},'secondary':{'used_percent':3,'window_minutes':"
                       "10080,'resets_at':1774400000}}")});
        // Same time and same 300-minute window as in rollout-a, but 12 % instead of 11 %, so the
        // expected figure shows which file was taken. It has no plan_type, which leaves the plan
        // to another reading.
        rollout(u"sessions/2026/03/18/rollout-b.jsonl"_s, "/w/web",
                {codexLine("2026-03-18T10:00:00Z",
                           "{'primary':{'used_percent':12.0,'window_minutes':300,"
                           "'resets_at':1773849600}}")});
        // A 60-minute window occurs in no other rollout, so it stays an entry of its own beside
        // the 300- and 10080-minute ones. Its reset time lies before now, and its older plan, pro,
        // must lose to plus.
        rollout(u"archived_sessions/rollout-old.jsonl"_s, "/w/api",
                {codexLine("2026-03-17T10:00:00Z",
                           "{'plan_type':'pro','primary':{'used_percent':90,'window_minutes':60,"
                           "'resets_at':1773700000}}")});
        // Claude: two blocks, a notice in the second, one outside both.
        writeFile(home() + u"/.claude/projects/-w-app/s1.jsonl"_s,
                  claudeLine("2026-03-18T08:10:00Z", "m1", 100, "hi") +
                      claudeLine("2026-03-18T09:30:00Z", "m2", 50, "more") +
                      claudeLine("2026-03-18T13:30:00Z", "m3", 0, "5-hour limit reached") +
                      claudeLine("2026-03-18T14:20:00Z", "m4", 1000, "again") +
                      claudeLine("2026-03-18T14:50:00Z", "m5", 0,
                                 "Claude AI usage limit reached|1773860000"));
        // The official reading, taken at 12:46:40. The entry called bad has a text where the
        // percentage belongs and must be missing from the output, without costing the entries
        // beside it.
        writeFile(qEnvironmentVariable("XDG_STATE_HOME") + u"/Cobaltrow/claude-limits.json"_s,
                  j("{'readAt':1773838000,'sessionId':'s','rate_limits':{'seven_day':{"
                    "'used_percentage':30,'resets_at':1774000000},'five_hour':{'used_percentage':"
                    "14.5,'resets_at':1773840000},'seven_day_opus':{'used_percentage':1,"
                    "'resets_at':1774000000},'bad':{'used_percentage':'x','resets_at':1}}}"));
    }

    void limitsDocument()
    {
        // 2026-03-18T15:00:00Z
        const double now = 1773846000;
        // Fixes the tool's clock, so the results do not depend on the day of the run. The cast to
        // an integer matters: QString::number would print this double with six significant digits,
        // as 1.77385e+09.
        const Ran r = inspect({u"limits"_s, u"--now"_s, QString::number(qint64(now))});
        QCOMPARE(r.code, 0);
        const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(doc.value(u"now"_s).toDouble(), now);

        const QJsonObject codex = doc.value(u"codex"_s).toObject();
        QCOMPARE(codex.value(u"plan"_s).toString(), u"plus"_s);
        const QJsonArray windows = codex.value(u"windows"_s).toArray();
        // The 5-hour window of both newer rollouts counts once, then come the weekly one from
        // rollout-a and the 60-minute one from the archive.
        QCOMPARE(windows.size(), 3);
        QJsonObject w = windows[0].toObject();
        QCOMPARE(w.value(u"kind"_s).toString(), u"5-hour"_s);
        QCOMPARE(w.value(u"usedPercent"_s).toDouble(), 12.0);
        QVERIFY(w.value(u"file"_s).toString().endsWith(u"rollout-b.jsonl"_s));
        QCOMPARE(w.value(u"reset"_s).toBool(), false);
        QCOMPARE(windows[1].toObject().value(u"kind"_s).toString(), u"weekly"_s);
        w = windows[2].toObject();
        QCOMPARE(w.value(u"kind"_s).toString(), u"60-minute"_s);
        QCOMPARE(w.value(u"reset"_s).toBool(), true); // read long ago: it has reset
        QCOMPARE(w.value(u"usedPercent"_s).toDouble(), 0.0);
        // The fixtures name no limit id, so this is the value filled in when a reading has none.
        QCOMPARE(w.value(u"limitId"_s).toString(), u"codex"_s);
        // QJsonObject returns its keys sorted, so the expected names stand in alphabetical order.
        // The comparison is exact: a field added to the document has to be added here too.
        QCOMPARE(w.keys(), (QStringList{u"file"_s, u"kind"_s, u"limitId"_s, u"minutes"_s,
                                        u"readAt"_s, u"reset"_s, u"resetsAt"_s, u"usedPercent"_s}));

        const QJsonObject claude = doc.value(u"claude"_s).toObject();
        const QJsonObject official = claude.value(u"official"_s).toObject();
        QCOMPARE(official.value(u"readAt"_s).toDouble(), 1773838000.0);
        // Packs each window into one key:kind:percent string, so a single comparison covers order,
        // naming and figures. A key without a fixed name is shown with its underscores as spaces,
        // as in seven day opus.
        QStringList keys;
        for (const QJsonValue& v : official.value(u"windows"_s).toArray())
            keys << v.toObject().value(u"key"_s).toString() + u':' +
                        v.toObject().value(u"kind"_s).toString() + u':' +
                        QString::number(v.toObject().value(u"usedPercent"_s).toDouble());
        // The 5-hour window reset at 13:20: 0 %.
        QCOMPARE(keys, (QStringList{u"five_hour:5-hour:0"_s, u"seven_day:weekly:30"_s,
                                    u"seven_day_opus:seven day opus:1"_s}));

        const QJsonArray blocks = claude.value(u"blocks"_s).toArray();
        QCOMPARE(blocks.size(), 2);
        const QJsonObject b0 = blocks[0].toObject(), b1 = blocks[1].toObject();
        QCOMPARE(b0.value(u"start"_s).toDouble(), 1773820800.0); // 08:00
        QCOMPARE(b0.value(u"end"_s).toDouble(), 1773838800.0);
        // The records of 08:10 and 09:30, with 100 and 50 tokens. The block ends at 13:00, so the
        // notice of 13:30 falls outside it.
        QCOMPARE(b0.value(u"records"_s).toInt(), 2);
        QCOMPARE(b0.value(u"tokens"_s).toInt(), 150);
        QCOMPARE(b1.value(u"start"_s).toDouble(), 1773842400.0); // 14:00
        const QJsonArray notices = b1.value(u"notices"_s).toArray();
        QCOMPARE(notices.size(), 1);
        // Only the 1000 tokens of 14:20 come before the notice of 14:50. Its reset time is the
        // number after the bar in the notice's text.
        QCOMPARE(notices[0].toObject().value(u"tokensBefore"_s).toInt(), 1000);
        QCOMPARE(notices[0].toObject().value(u"resetsAt"_s).toDouble(), 1773860000.0);
        const QJsonArray stray = claude.value(u"strayNotices"_s).toArray();
        QCOMPARE(stray.size(), 1);
        // isNull is false for a missing key, so the document has to carry resetsAt as an explicit
        // null when the notice names no time.
        QVERIFY(stray[0].toObject().value(u"resetsAt"_s).isNull());
        QCOMPARE(stray[0].toObject().value(u"text"_s).toString(), u"5-hour limit reached"_s);

        const QJsonObject active = claude.value(u"active"_s).toObject();
        QCOMPARE(active.value(u"start"_s).toDouble(), 1773842400.0);
        // 1000 tokens from 14:20 to 15:00: 25 a minute, 240 minutes to go.
        QCOMPARE(active.value(u"tokensPerMinute"_s).toDouble(), 25.0);
        QCOMPARE(active.value(u"projectedTokens"_s).toInt(), 1000 + 25 * 240);
        // Both blocks lie within the last seven days: 150 + 1000 tokens, while the notices add 0.
        QCOMPARE(claude.value(u"week"_s).toObject().value(u"tokens"_s).toInt(), 1150);
    }

    // Walks the switch through off, on and off again; each step relies on the settings file the
    // one before left behind, so the order cannot change.
    void statusLineSwitch()
    {
        // The unusual spacing is deliberate test data: a file that was merely parsed and written
        // again would lose it, and the byte comparison after switching off would fail.
        writeFile(home() + u"/.claude/settings.json"_s, "{ \"model\" : \"opus\" }");
        Ran r = inspect({u"statusline"_s, u"status"_s});
        QCOMPARE(r.code, 0);
        QJsonObject status = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(status.value(u"on"_s).toBool(), false);
        QCOMPARE(status.value(u"settings"_s).toString(), home() + u"/.claude/settings.json"_s);
        QVERIFY(status.value(u"saved"_s).isNull());

        r = inspect({u"statusline"_s, u"on"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(!r.out.isEmpty());
        QVERIFY(
            QJsonDocument::fromJson(cobaltrow::test::readFile(home() + u"/.claude/settings.json"_s))
                .object()
                .contains(u"statusLine"_s));
        QCOMPARE(QJsonDocument::fromJson(inspect({u"statusline"_s, u"status"_s}).out)
                     .object()
                     .value(u"on"_s)
                     .toBool(),
                 true);
        // Switching on twice is refused with code 1 and a message, not quietly accepted.
        r = inspect({u"statusline"_s, u"on"_s});
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.isEmpty());

        r = inspect({u"statusline"_s, u"off"_s});
        QCOMPARE(r.code, 0);
        // Off has to bring back the original bytes, not just equivalent JSON.
        QCOMPARE(cobaltrow::test::readFile(home() + u"/.claude/settings.json"_s),
                 QByteArray("{ \"model\" : \"opus\" }"));
        QCOMPARE(inspect({u"statusline"_s, u"off"_s}).code, 1);
        // An unknown word gives 2, apart from the 1 for a switch that is already in the requested
        // state.
        QCOMPARE(inspect({u"statusline"_s, u"sideways"_s}).code, 2);
    }
};

COBALTROW_TEST_MAIN(InspectLimitsTest)
#include "InspectLimitsTest.moc"
