// Going on with the read of a rollout that grew must give exactly what a read
// of the whole file gives, whatever the lines carried from one read to the
// next (a fork's copied history, records read before any time, lines that
// give only a time, the last cumulative totals), and must read the file
// whole whenever its old bytes may have changed.

#include "transcripts/CodexRollout.h"

#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/LineReader.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;
using namespace cobaltrow::test::codex;

namespace {

QByteArray stamp(int i)
{
    return "2026-03-10T" + QByteArray::number(6 + i / 3600).rightJustified(2, '0') + ':' +
           QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(i % 60).rightJustified(2, '0') + ".250Z";
}

QByteArray item(const QByteArray& ts)
{
    return line(ts, "response_item", j("{'type':'reasoning','summary':[]}"));
}

// Line i of a rollout. After the session's first lines: turns of a prompt,
// items and events that give only their time, cumulative totals (growing,
// repeated, and once lower, a new baseline), a model change, a record dated
// before the ones read earlier, and a line that is not JSON.
QByteArray rolloutLine(int i)
{
    if (i == 0)
        return meta(stamp(0), "r1", "/w/app", stamp(0));
    if (i == 1)
        return turnContext(stamp(1), "gpt-5.1-codex");
    const qint64 n = i * 100;
    switch (i % 9) {
    case 0:
        return userMessage(stamp(i), "prompt " + QByteArray::number(i));
    case 1:
        return item(stamp(i));
    case 2:
        return tokens(stamp(i), n * 10, n * 4, n, n / 5);
    case 3: {
        const qint64 m = n - 100; // a repeat of the last
        return tokens(stamp(i), m * 10, m * 4, m, m / 5);
    }
    case 4:
        return line(stamp(i), "event_msg", j("{'type':'agent_message','message':'ok'}"));
    case 5:
        return i == 41 ? tokens(stamp(i), 5, 1, 1)                          // lower: a new baseline
                       : tokens(stamp(i / 2), n * 11, n * 4, n + 7, n / 5); // dated earlier
    case 6:
        return i % 4 == 0 ? turnContext(stamp(i), "gpt-5.1-codex-mini")
                          : turnContext(stamp(i), "gpt-5.1-codex");
    case 7:
        return "{\"timestamp\":\"" + stamp(i) + "\",\"type\":\"event_msg\",\"payload\": not json";
    default:
        return item(stamp(i + 5)); // later than the lines after it
    }
}

QByteArray lines(int from, int to)
{
    QByteArray out;
    for (int i = from; i < to; ++i)
        out += rolloutLine(i) + '\n';
    return out;
}

QByteArray joined(const QList<QByteArray>& list)
{
    return joinLines(list);
}

// A rollout whose first lines carry no time: its first records take the
// start, which a later line gives and an even later one moves back.
QList<QByteArray> undated()
{
    const QByteArray noTime = j("{'type':'event_msg','payload':{'type':'token_count','info':{"
                                "'total_token_usage':{'input_tokens':%1,'cached_input_tokens':"
                                "10,'output_tokens':%3,'total_tokens':%2}}}}");
    auto count = [&](int input) {
        return QByteArray(noTime)
            .replace("%1", QByteArray::number(input))
            .replace("%2", QByteArray::number(input + input / 50))
            .replace("%3", QByteArray::number(input / 50));
    };
    return {
        j("{'type':'session_meta','payload':{'id':'u1','cwd':'/w/u'}}"),
        count(100),
        count(200),
        tokens("2026-03-10T08:00:00Z", 300, 10, 6),
        item("2026-03-10T07:00:00Z"), // moves the start back
        tokens("2026-03-10T06:00:00Z", 400, 10, 7),
        count(500),
    };
}

// A fork of p1: the parent's copied history, then the fork's own turns.
QList<QByteArray> forked()
{
    const QByteArray t0 = "2026-03-10T11:00:00.800Z";
    return {
        meta(t0, "f1", "/w/app", "2026-03-10T11:00:00.700Z",
             j("'forked_from_id':'p1','source':{'subagent':{'thread_spawn':{'parent_thread_id':"
               "'p1','depth':1}}}")),
        meta(t0, "p1", "/w/app", "2026-03-10T10:00:00.000Z"),
        taskStarted(t0, qint64(at("2026-03-10T10:00:00Z"))),
        turnContext(t0, "gpt-5"),
        userMessage(t0, "parent prompt"),
        tokens(t0, 1000, 400, 100),
        taskStarted(t0, qint64(at("2026-03-10T10:59:59Z"))),
        tokens(t0, 1000, 400, 100),
        taskStarted("2026-03-10T11:00:01Z", qint64(at("2026-03-10T11:00:00Z"))),
        userMessage("2026-03-10T11:00:01Z", "fork prompt"),
        tokens("2026-03-10T11:00:05Z", 1500, 600, 150),
        item("2026-03-10T11:00:09Z"),
        tokens("2026-03-10T11:00:07Z", 1900, 600, 170),
    };
}

// A line far longer than the small limit the cases are also run with.
QByteArray longLine(int i)
{
    return line(stamp(i), "response_item",
                "{\"type\":\"message\",\"text\":\"" + QByteArray(700, 'p') + "\"}");
}

struct Step {
    enum Op { Write, Append, Replace, Truncate, SameSize } op = Append;
    QByteArray bytes;  // Write, Append, Replace, SameSize
    qint64 length = 0; // Truncate
    bool resumed = true;
};
using Steps = QList<Step>;

Step write(const QByteArray& b, bool resumed)
{
    return {Step::Write, b, 0, resumed};
}
Step append(const QByteArray& b)
{
    return {Step::Append, b, 0, true};
}
Step replace(const QByteArray& b)
{
    return {Step::Replace, b, 0, false};
}
Step truncateTo(qint64 n)
{
    return {Step::Truncate, {}, n, false};
}
// The file rewritten in place with as many bytes, its time moved on.
Step sameSize(const QByteArray& b)
{
    return {Step::SameSize, b, 0, false};
}

void apply(const QString& path, const Step& step)
{
    switch (step.op) {
    case Step::Write:
    case Step::Append:
    case Step::SameSize: {
        // Writes into the same file, as an agent does.
        QFile f(path);
        const auto mode = step.op == Step::Append ? QIODevice::Append : QIODevice::Truncate;
        QVERIFY(f.open(QIODevice::WriteOnly | mode));
        QCOMPARE(f.write(step.bytes), step.bytes.size());
        f.close();
        if (step.op == Step::SameSize) {
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 2, st.st_mtim.tv_nsec}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        break;
    }
    case Step::Replace: {
        const QString temp = path + u".new"_s;
        writeFile(temp, step.bytes);
        QCOMPARE(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()),
                 0);
        break;
    }
    case Step::Truncate:
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), off_t(step.length)), 0);
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class CodexResumeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void growing_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<bool>("smallReads");
        // The state handed over as its only reference, which the read takes
        // over instead of copying.
        QTest::addColumn<bool>("handedOver");
        const QByteArray first = lines(0, 30);
        const QByteArray half = rolloutLine(30).left(40);
        const QList<QByteArray> u = undated();
        const QList<QByteArray> f = forked();
        QByteArray changed = first;
        changed.replace(changed.lastIndexOf("\"input_tokens\":") + 15, 1, "9");
        const QList<std::pair<const char*, Steps>> cases{
            {"lines appended", {write(first, false), append(lines(30, 31)), append(lines(31, 60))}},
            {"nothing new", {write(first, false), append({}), append({})}},
            {"no session line yet",
             {write(item(stamp(0)) + '\n', false), append(lines(0, 20)), append(lines(20, 25))}},
            {"half a line, then finished",
             {write(first, false), append(half), append(rolloutLine(30).mid(40) + '\n'),
              append(lines(31, 40))}},
            {"last line without a line feed",
             {write(first + rolloutLine(30), false), append("\n" + lines(31, 40)),
              append(rolloutLine(40)), append("\n" + lines(41, 46))}},
            {"an unfinished line dated earlier, then spoilt",
             {write(lines(0, 12), false), append(tokens(stamp(3), 20000, 5000, 2000, 300)),
              append(" x\n" + lines(12, 14)), append(lines(14, 20))}},
            {"a line that only moves the end, then one past it",
             {write(lines(0, 17), false), append(lines(17, 18)), append(lines(18, 19)),
              append(lines(19, 30))}},
            {"records before any time, the start moved back",
             {write(joined(u.mid(0, 2)), false), append(joined(u.mid(2, 2))),
              append(joined(u.mid(4, 1))), append(joined(u.mid(5))), append(lines(2, 20))}},
            {"the start moved back by an unfinished line",
             {write(joined(u.mid(0, 4)), false), append(u.at(4)), append("\n" + joined(u.mid(5)))}},
            {"a fork, its own turn read later",
             {write(joined(f.mid(0, 6)), false), append(joined(f.mid(6, 2))),
              append(joined(f.mid(8, 1))), append(joined(f.mid(9)))}},
            {"a fork's own turn unfinished",
             {write(joined(f.mid(0, 8)), false), append(f.at(8)), append("\n" + joined(f.mid(9)))}},
            {"rewritten in place, longer",
             {write(first, false), write(lines(100, 140), false), append(lines(140, 150))}},
            {"rewritten in place with the same bytes and more",
             {write(first, false), write(first + lines(30, 35), true)}},
            {"one byte changed before the end",
             {write(first, false), write(changed + lines(30, 35), false)}},
            {"rewritten with as many bytes",
             {write(first, false), sameSize(changed), append(lines(30, 35))}},
            {"replaced by another file",
             {write(first, false), replace(lines(0, 40)), append(lines(40, 45))}},
            {"truncated",
             {write(first, false), truncateTo(first.size() / 2), append(lines(30, 40))}},
            {"emptied", {write(first, false), truncateTo(0), append(lines(0, 3))}},
            {"long line, unfinished then finished",
             {write(first, false), append(longLine(30).left(500)), append(longLine(30).mid(500)),
              append("\n" + lines(31, 40))}},
        };
        for (const auto& [name, steps] : cases) {
            QTest::newRow(name) << steps << false << false;
            QTest::newRow((QByteArray(name) + ", small reads").constData())
                << steps << true << false;
            QTest::newRow((QByteArray(name) + ", handed over").constData())
                << steps << false << true;
        }
        Steps many{write(lines(0, 10), false)};
        for (int i = 10; i < 200; i += 3)
            many << append(lines(i, i + 3));
        QTest::newRow("many appends") << many << false << false;
        QTest::newRow("many appends, handed over") << many << false << true;
    }

    // Each step is compared with a read of the whole file, and the records
    // said to be kept with those of the step before.
    void growing()
    {
        QFETCH(Steps, steps);
        QFETCH(bool, smallReads);
        QFETCH(bool, handedOver);
        const size_t maxLine = smallReads ? 600 : LineReader::maxLineBytes;
        const size_t chunk = smallReads ? 7 : LineReader::chunkBytes;
        const QString path = tmpDir() + u"/rollout-grow.jsonl"_s;
        QFile::remove(path);
        std::shared_ptr<const CodexRollout::ReadState> state;
        QList<UsageRecord> before;
        qint64 lastSize = 0;
        bool anyRollout = false;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& step = steps.at(i);
            apply(path, step);
            const CodexRollout::Resumed r =
                handedOver ? CodexRollout::detail::parseFrom(path, std::move(state), maxLine, chunk)
                           : CodexRollout::detail::parseFrom(path, state, maxLine, chunk);
            const auto whole = CodexRollout::detail::parse(path, maxLine, chunk);
            const QByteArray where = "step " + QByteArray::number(i);
            QVERIFY2(r.rollout == whole, where);
            // Parsing every line gives the same too.
            QVERIFY2(r.rollout == CodexRollout::detail::parse(path, maxLine, chunk, false), where);
            QVERIFY2(r.resumed == step.resumed, where);
            QVERIFY2(r.state, where);
            const qint64 size = QFileInfo(path).size();
            // Only the new bytes are read, and the unfinished line again.
            if (r.resumed)
                QVERIFY2(r.bytesRead <= size - lastSize + 1000, where);
            else
                QVERIFY2(r.bytesRead == size, where);
            const QList<UsageRecord> now =
                r.rollout ? r.rollout->session.records : QList<UsageRecord>();
            QVERIFY2(r.keptRecords >= 0 && r.keptRecords <= now.size(), where);
            QVERIFY2(r.resumed || r.keptRecords == 0, where);
            QVERIFY2(r.keptRecords <= before.size() &&
                         std::equal(now.begin(), now.begin() + r.keptRecords, before.begin()),
                     where);
            anyRollout = anyRollout || r.rollout;
            before = now;
            state = r.state;
            lastSize = size;
        }
        QVERIFY(anyRollout);
    }

    // What the steps rely on: undated records moved with the start, a fork's
    // copy dropped, a record dated earlier put in its place.
    void casesShowTheRules()
    {
        const QString path = tmpDir() + u"/rollout-rules.jsonl"_s;
        writeFile(path, joined(undated()));
        auto r = CodexRollout::parse(path);
        QVERIFY(r);
        QCOMPARE(r->session.start, at("2026-03-10T06:00:00Z"));
        QCOMPARE(r->session.records.size(), 5);
        QCOMPARE(r->session.records.at(0).date, r->session.start);
        QCOMPARE(r->session.records.at(1).date, r->session.start);

        writeFile(path, joined(forked()));
        r = CodexRollout::parse(path);
        QVERIFY(r);
        QCOMPARE(r->session.firstPrompt, u"fork prompt"_s);
        QCOMPARE(r->session.records.size(), 2);

        writeFile(path, lines(0, 40));
        r = CodexRollout::parse(path);
        QVERIFY(r);
        // Lines 2 and 5 are dated alike, line 14 before line 11.
        const QList<UsageRecord>& records = r->session.records;
        QVERIFY(records.size() > 4);
        QCOMPARE(records.at(1).date, at(stamp(2).constData()));
        QCOMPARE(records.at(2).date, at(stamp(7).constData()));
        QCOMPARE(records.at(3).date, at(stamp(11).constData()));
    }

    // Reads from a state that several readers go on from at once.
    void sharedState()
    {
        const QString path = tmpDir() + u"/rollout-shared.jsonl"_s;
        writeFile(path, lines(0, 120));
        const auto first = CodexRollout::parseFrom(path);
        QVERIFY(first.state);
        apply(path, append(lines(120, 160)));
        const auto whole = CodexRollout::parse(path);
        QList<int> runs(16);
        const QList<bool> same = QtConcurrent::blockingMapped(runs, [&](int) {
            const auto r = CodexRollout::parseFrom(path, first.state);
            return r.resumed && r.rollout == whole &&
                   CodexRollout::parseFrom(path, r.state).rollout == whole;
        });
        QVERIFY(std::all_of(same.begin(), same.end(), [](bool b) { return b; }));
        // Cut back to the size the first state read, the file was written
        // to again: read whole, with the same result.
        apply(path, truncateTo(lines(0, 120).size()));
        const auto again = CodexRollout::parseFrom(path, first.state);
        QVERIFY(!again.resumed);
        QCOMPARE(again.rollout, first.rollout);
    }

    void unreadable()
    {
        const auto missing = CodexRollout::parseFrom(tmpDir() + u"/none"_s);
        QVERIFY(!missing.rollout);
        QVERIFY(!missing.state);
    }
};

COBALTROW_TEST_MAIN(CodexResumeTest)
#include "CodexResumeTest.moc"
