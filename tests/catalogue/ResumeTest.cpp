// Going on with the parse of a transcript that grew must give exactly what a
// parse of the whole file gives, and must read the file whole whenever its
// old bytes may have changed.

#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"

#include <QFile>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Counts i as seconds from 06:00:00.25, so later lines get later times: 3661 gives 07:01:01.25.
// The fraction is part of each stamp, so the parser must cope with it.
QByteArray stamp(int i)
{
    return "2024-06-10T" + QByteArray::number(6 + i / 3600).rightJustified(2, '0') + ':' +
           QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(i % 60).rightJustified(2, '0') + ".25Z";
}

QByteArray assistant(int i, const QByteArray& id, const char* model = "claude-opus-4")
{
    QByteArray msg = "{\"model\":\"" + QByteArray(model) +
                     "\",\"usage\":{\"input_tokens\":" + QByteArray::number(i) +
                     ",\"output_tokens\":" + QByteArray::number(i * 3) +
                     ",\"cache_read_input_tokens\":" + QByteArray::number(i * 7) + '}';
    if (!id.isEmpty())
        msg += ",\"id\":\"" + id + '"';
    return "{\"type\":\"assistant\",\"timestamp\":\"" + stamp(i) + "\",\"message\":" + msg + "}}";
}

// Line i of a transcript. The first 50 lines are what an agent streams
// (prompts, then messages of two lines sharing an id); later ones add
// records without an id, an id that comes back much later, lines of other
// types and a line that is not JSON.
QByteArray line(int i)
{
    // Lines come in groups of seven. For i = 15 and 16, k is 1 and 2 and both get msg_2, with
    // different models and token counts, so the parser has to bring two lines together into one
    // message.
    const int k = i % 7;
    if (k == 0)
        return "{\"type\":\"user\",\"timestamp\":\"" + stamp(i) +
               "\",\"message\":{\"role\":\"user\",\"content\":\"prompt " + QByteArray::number(i) +
               "\"}}";
    if (k == 1 || k == 2)
        return assistant(i, "msg_" + QByteArray::number(i / 7), k == 2 ? "claude-haiku" : "x");
    if (i < 50)
        return assistant(i, "msg_" + QByteArray::number(i / 7) + "_b");
    switch (k) {
    case 3:
        return assistant(i, {});
    case 4:
        return "{\"type\":\"system\",\"timestamp\":\"" + stamp(i - 500) + "\"}";
    case 5:
        return "{\"type\":\"user\",\"message\":{\"content\": not json";
    default:
        return assistant(i, "msg_" + QByteArray::number(i / 14));
    }
}

// The range excludes to, and each line ends in a line feed, so lines(0, 31) + lines(31, 60) is the
// same as lines(0, 60). The cases rely on this to append without gaps.
QByteArray lines(int from, int to)
{
    QByteArray out;
    for (int i = from; i < to; ++i)
        out += line(i) + '\n';
    return out;
}

// A line far longer than the small limit the cases are also run with.
QByteArray longLine(int i)
{
    // For i = 31 the line has 794 bytes, over the small limit of 600. The message comes after the
    // padding, so it lies beyond that limit.
    return "{\"type\":\"user\",\"timestamp\":\"" + stamp(i) + "\",\"pad\":\"" +
           QByteArray(700, 'p') + "\",\"message\":{\"content\":\"long " + QByteArray::number(i) +
           "\"}}";
}

struct Step {
    // Rewrite: Write, then a modification time one second later than before.
    enum Op { Write, Append, Replace, Truncate, Rewrite } op = Append;
    QByteArray bytes;  // Write, Append, Replace, Rewrite
    qint64 length = 0; // Truncate
    // Whether the parse after this step is expected to go on from the previous state instead of
    // reading the whole file.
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
Step rewrite(const QByteArray& b)
{
    return {Step::Rewrite, b, 0, false};
}

void apply(const QString& path, const Step& step)
{
    switch (step.op) {
    case Step::Write:
    case Step::Append:
    case Step::Rewrite: {
        struct stat before = {};
        if (step.op == Step::Rewrite)
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        {
            // Writes into the same file, as an agent does.
            QFile f(path);
            const auto mode = step.op == Step::Append ? QIODevice::Append : QIODevice::Truncate;
            QVERIFY(f.open(QIODevice::WriteOnly | mode));
            QCOMPARE(f.write(step.bytes), step.bytes.size());
        }
        if (step.op == Step::Rewrite) {
            // Later than the last read for certain, whatever the clock's grain.
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            times[1].tv_sec += 1;
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        break;
    }
    case Step::Replace: {
        const QString temp = path + u".new"_s;
        QFile f(temp);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(step.bytes), step.bytes.size());
        f.close();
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

// Lets QTest keep the steps in a data column. It specialises a Qt template, so it must stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

class ResumeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void growing_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<bool>("smallReads");
        // The state handed over as its only reference, which the read takes
        // over instead of sharing.
        QTest::addColumn<bool>("handedOver");
        const QByteArray half = line(31).left(40);
        const QByteArray first = lines(0, 31);
        const QList<std::pair<const char*, Steps>> cases{
            {"lines appended", {write(first, false), append(lines(31, 32)), append(lines(32, 60))}},
            {"nothing new", {write(first, false), append({}), append({})}},
            {"half a line, then finished",
             {write(first, false), append(half), append(line(31).mid(40) + '\n'),
              append(lines(32, 40))}},
            {"last line without a line feed",
             {write(first + line(31), false), append("\n" + lines(32, 40)), append(line(40)),
              append(lines(41, 44))}},
            {"a message continued after the read",
             {write(lines(0, 29), false), append(lines(29, 30)), append(lines(30, 45))}},
            {"a resume a day later writing the earlier messages again",
             {write(first, false),
              append(QByteArray(lines(0, 31)).replace("2024-06-10T", "2024-06-11T")),
              append(lines(31, 40))}},
            {"rewritten in place, longer",
             {write(first, false), write(lines(100, 140), false), append(lines(140, 150))}},
            {"rewritten in place with the same bytes and more",
             {write(first, false), write(first + lines(31, 35), true)}},
            {"one byte changed before the end",
             {write(first, false),
              write(QByteArray(first).replace(first.size() - 10, 1, "7") + lines(31, 35), false)}},
            {"replaced by another file",
             {write(first, false), replace(lines(0, 40)), append(lines(40, 45))}},
            {"truncated",
             {write(first, false), truncateTo(first.size() / 2), append(lines(31, 40))}},
            {"truncated and written again",
             {write(first, false), write(lines(200, 240), false), append(lines(240, 250))}},
            {"emptied", {write(first, false), truncateTo(0), append(lines(0, 3))}},
            {"a count changed in the middle, the size the same",
             {write(lines(0, 120), false),
              rewrite(QByteArray(lines(0, 120))
                          .replace("\"input_tokens\":59,", "\"input_tokens\":58,")),
              append(lines(120, 125))}},
            {"long line, unfinished then finished",
             {write(first, false), append(longLine(31).left(500)), append(longLine(31).mid(500)),
              append("\n" + lines(32, 40))}},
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

    // Each step is compared with a parse of the whole file, and the records
    // said to be kept with those of the step before.
    void growing()
    {
        QFETCH(Steps, steps);
        QFETCH(bool, smallReads);
        QFETCH(bool, handedOver);
        // Chunks of 7 bytes make lines span many reads and put chunk borders at ever different
        // places within them.
        const size_t maxLine = smallReads ? 600 : ClaudeTranscript::maxLineBytes;
        const size_t chunk = smallReads ? 7 : ClaudeTranscript::chunkBytes;
        const QString path = cobaltrow::test::tmpDir() + u"/grow.jsonl"_s;
        QFile::remove(path);
        // Empty for the first step, which is why each case begins with a write that expects no
        // resuming.
        std::shared_ptr<const ClaudeTranscript::ParseState> state;
        QList<UsageRecord> before;
        qint64 lastSize = 0;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& step = steps.at(i);
            apply(path, step);
            // Moving gives up the test's own reference, and the variable is filled again from
            // r.state at the end of the loop. The other branch keeps its reference during the
            // call.
            const ClaudeTranscript::Resumed r =
                handedOver
                    ? ClaudeTranscript::detail::parseFrom(path, std::move(state), maxLine, chunk)
                    : ClaudeTranscript::detail::parseFrom(path, state, maxLine, chunk);
            // Uses the same limits as the resumed parse; otherwise the long line could be treated
            // differently and the sessions would not be comparable.
            const std::optional<Session> whole =
                ClaudeTranscript::detail::parse(path, maxLine, chunk);
            const QByteArray where = "step " + QByteArray::number(i);
            QVERIFY2(r.session == whole, where);
            QVERIFY2(r.resumed == step.resumed, where);
            QVERIFY2(r.state, where);
            // The allowance of 1000 bytes covers reading an unfinished line again, the longest of
            // which has 794 bytes.
            const qint64 size = QFileInfo(path).size();
            // Only the new bytes are read, and the unfinished line again.
            if (r.resumed)
                QVERIFY2(r.bytesRead <= size - lastSize + 1000, where);
            else
                QVERIFY2(r.bytesRead == size, where);
            const QList<UsageRecord> now = r.session ? r.session->records : QList<UsageRecord>();
            QVERIFY2(r.keptRecords >= 0 && r.keptRecords <= now.size(), where);
            QVERIFY2(r.resumed || r.keptRecords == 0, where);
            // Kept records are a prefix that is unchanged since the step before. The size is
            // checked first because std::equal would otherwise read past the end of before.
            QVERIFY2(r.keptRecords <= before.size() &&
                         std::equal(now.begin(), now.begin() + r.keptRecords, before.begin()),
                     where);
            before = now;
            state = r.state;
            lastSize = size;
        }
        QVERIFY(state);
        if (const std::optional<Session> whole = ClaudeTranscript::parse(path)) {
            QVERIFY(!whole->records.isEmpty());
            QVERIFY(whole->turns > 0);
        }
    }

    // Sessions from a state that is followed by several readers at once.
    void sharedState()
    {
        const QString path = cobaltrow::test::tmpDir() + u"/shared.jsonl"_s;
        QFile::remove(path);
        apply(path, write(lines(0, 120), false));
        const auto first = ClaudeTranscript::parseFrom(path);
        QVERIFY(first.state);
        struct stat read;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &read), 0);
        apply(path, append(lines(120, 160)));
        const std::optional<Session> whole = ClaudeTranscript::parse(path);
        QList<int> runs(16);
        const QList<bool> same = QtConcurrent::blockingMapped(runs, [&](int) {
            const auto r = ClaudeTranscript::parseFrom(path, first.state);
            return r.resumed && r.session == whole &&
                   ClaudeTranscript::parseFrom(path, r.state).session == whole;
        });
        QVERIFY(std::all_of(same.begin(), same.end(), [](bool b) { return b; }));
        // The first state still describes the shorter file (back as it was
        // read, its modification time too: else it is read whole).
        apply(path, truncateTo(lines(0, 120).size()));
        const struct timespec times[2] = {read.st_atim, read.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        const auto again = ClaudeTranscript::parseFrom(path, first.state);
        QVERIFY(again.resumed);
        QCOMPARE(again.session, first.session);
    }

    void unreadable()
    {
        // A file that cannot be read gives no state either, so there is nothing to go on from.
        const auto missing = ClaudeTranscript::parseFrom(cobaltrow::test::tmpDir() + u"/none"_s);
        QVERIFY(!missing.session);
        QVERIFY(!missing.state);
        // A file without a timestamp has no session but a state to go on from.
        const QString path = cobaltrow::test::tmpDir() + u"/late.jsonl"_s;
        QFile::remove(path);
        apply(path, write("{\"type\":\"user\"}\n", false));
        const auto none = ClaudeTranscript::parseFrom(path);
        QVERIFY(!none.session);
        QVERIFY(none.state);
        apply(path, append(lines(0, 5)));
        const auto later = ClaudeTranscript::parseFrom(path, none.state);
        QVERIFY(later.resumed);
        QCOMPARE(later.session, ClaudeTranscript::parse(path));
        // Two empty optionals compare equal, so without this check the comparison above would also
        // pass if neither parse found a session.
        QVERIFY(later.session);
    }
};

COBALTROW_TEST_MAIN(ResumeTest)
#include "ResumeTest.moc"
