// The conversation of a transcript: the messages each line gives, the line
// offsets of files that grow or are replaced, and the model over them.

#include "sessions/ConversationModel.h"
#include "ConversationFixture.h"
#include "catalogue/PriceStore.h"
#include "process/RunProcess.h"
#include "sessions/ResumeCommand.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/Conversation.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using cobaltrow::test::writeFile;

namespace {

// Gives one message as a single string, so a whole conversation can be compared as a list. The
// tool, error and usage parts appear where the message has them, and so a usage shown on the wrong
// line changes two strings. A usage without a cost prints -1.000000, which cannot pass for a real
// price.
QString describe(const Conversation::Message& m, const std::optional<double>& cost)
{
    QString s = QStringLiteral("%1 %2 %3")
                    .arg(m.line)
                    .arg(m.assistant ? QStringLiteral("assistant") : QStringLiteral("user"))
                    .arg(Conversation::kindName(m.kind));
    if (!m.tool.isEmpty())
        s += QStringLiteral(" [%1: %2]").arg(m.tool, m.summary);
    if (m.isError)
        s += QStringLiteral(" error");
    s += QStringLiteral(" ") + m.text;
    if (m.hasUsage)
        s += QStringLiteral(" {%1 %2/%3/%4/%5 $%6}")
                 .arg(m.model)
                 .arg(m.usage.input)
                 .arg(m.usage.output)
                 .arg(m.usage.cacheWrite)
                 .arg(m.usage.cacheRead)
                 .arg(cost.value_or(-1), 0, 'f', 6);
    return s;
}

// Walks the rows from top to bottom. A header row gives "== " and the agent's name; another row
// gives one string per message, so a row without messages leaves no trace here although rowCount()
// counts it.
QStringList flatten(const ConversationModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const ConversationRowPtr row = model.row(r);
        if (row->header) {
            out << QStringLiteral("== ") + row->agent;
            continue;
        }
        // The costs run parallel to the messages: costs[i] belongs to messages[i].
        for (size_t i = 0; i < row->messages.size(); ++i)
            out << (row->agent.isEmpty() ? QString() : row->agent + QStringLiteral(": ")) +
                       describe(row->messages[i], row->costs[i]);
    }
    return out;
}

// The spy exists before open() is called, so the signal cannot be missed. wait() looks for an
// emission after it has begun, which means opened has to come through the event loop and not from
// within open().
void openAndWait(ConversationModel& model, const QString& file)
{
    QSignalSpy opened(&model, &ConversationModel::opened);
    model.open(file);
    QVERIFY(opened.wait(5000));
}

// Tests that write the fixture again append a suffix to this path, as "-fold" or "-find", and so
// get a sibling folder with transcripts of their own.
QString dir()
{
    return cobaltrow::test::tmpDir() + QStringLiteral("/projects/p");
}

struct Fd {
    explicit Fd(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY)) {}
    ~Fd() { ::close(fd); }
    int fd;
};

// Reads the lines back through the index, so a wrong offset or length shows up as wrong text and
// not just as a wrong count.
QByteArrayList linesOf(const Conversation::LineIndex& index, const QString& path)
{
    Fd f(path);
    QByteArrayList out;
    for (qsizetype i = 0; i < index.count(); ++i)
        out << index.read(f.fd, i);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. The tests write to different paths under the temporary folder,
// so none depends on files another has left.
class ConversationModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messagesOfEveryKindOfLine();
    void collapsingAGroupHidesItsRows();
    void indexOfAGrowingFile();
    void indexOfAFileReplacedInPlace();
    void reloadAppendsTheNewLines();
    void findCountsEveryOccurrence();
    void usageOncePerMessageId();
    void subAgentsAndLandmarks();
    void resumeCommands_data();
    void resumeCommands();
    void inputSummaries_data();
    void inputSummaries();
};

void ConversationModelTest::messagesOfEveryKindOfLine()
{
    const QString file = conversationFixture::write(dir());
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file);
    const QStringList expected{
        "1 user prompt Fix the build",
        "2 user meta Caveat: the messages below were generated",
        "3 user meta <command-name>/clear</command-name>",
        "5 assistant thinking Look at the Makefile.",
        "6 assistant text Running **make**:\n```\nmake all\n```",
        "7 assistant tool_use [Bash: make all \u2026] "
        "{\"command\":\"make all\\nmake test\",\"description\":\"Build\"}"
        " {claude-sonnet-4 10/20/100/1000 $0.001005}",
        "8 user tool_result error make: *** No rule to make target 'all'.",
        "11 assistant tool_use [Task: Find the rule] "
        "{\"description\":\"Find the rule\",\"prompt\":\"Where is the all rule?\"}"
        " {claude-opus-4 3/7/0/0 $0.000570}",
        "12 user tool_result In build/rules.mk\nline 4",
        "== agent-a1b2.jsonl",
        "agent-a1b2.jsonl: 1 user prompt Where is the all rule?",
        "agent-a1b2.jsonl: 2 assistant tool_use [Grep: ^all: in build] "
        "{\"pattern\":\"^all:\",\"path\":\"build\"} {claude-haiku-4 4/4/0/0 $0.000024}",
        "13 assistant text Done. {claude-opus-4 1/2/0/0 $0.000165}",
        "14 user prompt Thanks\nBye",
        "== agent-zz.jsonl",
        "agent-zz.jsonl: 1 user prompt stray",
    };
    QCOMPARE(flatten(model), expected);

    // The rows are read again, from the file, once they left the cache.
    ConversationModel again;
    again.setPrices(PriceStore::defaults());
    openAndWait(again, file);
    // Asking for the rows from the bottom up first shows that a row's content does not depend on
    // the rows above it having been read before.
    for (int r = again.rowCount() - 1; r >= 0; --r)
        again.row(r);
    QCOMPARE(flatten(again), expected);

    // A location is a source and a line, both counted from 0: source 0 is the transcript, 1 is
    // agent-a1b2 and 2 is agent-zz. Line -1 stands for the header row of a sub-agent's group.
    const ConversationRowPtr header = model.row(model.rowOf({1, -1}));
    QVERIFY(header->header);
    QVERIFY(header->agentSession);
    // The sub-agent's file has two lines, but just the answer carries a usage, hence one record.
    QCOMPARE(header->agentSession->records.size(), 1);
}

// Folds the group of source 1 and opens it again, checking that rows and locations still map to
// each other in both states.
void ConversationModelTest::collapsingAGroupHidesItsRows()
{
    const QString file = conversationFixture::write(dir() + QStringLiteral("-fold"));
    ConversationModel model;
    openAndWait(model, file);
    const int rows = model.rowCount();
    const int header = model.rowOf({1, -1});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.setCollapsed(1, true);
    // Both rows go in one removal; a signal for each row would make this 2.
    QCOMPARE(removed.size(), 1);
    // The two lines of agent-a1b2 are hidden and the header stays, or there would be nothing left
    // to unfold.
    QCOMPARE(model.rowCount(), rows - 2);
    QVERIFY(model.row(header)->header);
    QCOMPARE(model.locationOf(header + 1), (ConversationModel::Location{0, 12}));
    // A hidden line has no row of its own, so rowOf() answers with the header that hides it.
    QCOMPARE(model.rowOf({1, 1}), header);
    model.setCollapsed(1, false);
    QCOMPARE(model.rowCount(), rows);
    QCOMPARE(model.locationOf(header + 2), (ConversationModel::Location{1, 1}));
}

void ConversationModelTest::indexOfAGrowingFile()
{
    const QString path = cobaltrow::test::tmpDir() + QStringLiteral("/grow.jsonl");
    // The empty second line counts, and so does "fou" without its newline, which makes four lines.
    // The first update of an empty index is reported as Grew.
    writeFile(path, "one\n\nthree\nfou");
    Conversation::LineIndex index;
    QCOMPARE(index.update(path), Conversation::LineIndex::Change::Grew);
    QCOMPARE(linesOf(index, path), (QByteArrayList{"one", "", "three", "fou"}));
    QCOMPARE(index.update(path), Conversation::LineIndex::Change::Same);

    // The unfinished last line is completed, and more follow, in pieces
    // larger than one read.
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    // 17 bytes more than a chunk, so this line cannot fit in one read and its end has to be found
    // in a later one.
    const QByteArray big(int(Conversation::LineIndex::chunkBytes) + 17, 'x');
    // The leading "r" joins the "fou" already indexed. The index must extend its last line to
    // "four" and not begin a new one at the old end of the file.
    f.write("r\n" + big + "\nlast");
    f.close();
    QCOMPARE(index.update(path), Conversation::LineIndex::Change::Grew);
    QCOMPARE(linesOf(index, path), (QByteArrayList{"one", "", "three", "four", big, "last"}));
    // The size covers the bytes of the unfinished last line too, since the next update has to tell
    // from it that a lone newline was added.
    QCOMPARE(index.size(), QFileInfo(path).size());

    QVERIFY(f.open(QIODevice::Append));
    f.write("\n");
    f.close();
    QCOMPARE(index.update(path), Conversation::LineIndex::Change::Grew);
    // The newline ends "last" without starting a seventh line, yet the change is still Grew
    // because the file has more bytes.
    QCOMPARE(index.count(), 6);
    QCOMPARE(index.read(Fd(path).fd, 5), QByteArray("last"));
}

// Takes one index through a series of replacements, each starting from the state the step before
// left. Any of them mistaken for growth would keep old offsets over new bytes.
void ConversationModelTest::indexOfAFileReplacedInPlace()
{
    using Change = Conversation::LineIndex::Change;
    const QString path = cobaltrow::test::tmpDir() + QStringLiteral("/replace.jsonl");
    writeFile(path, "alpha\nbeta\n");
    Conversation::LineIndex index;
    index.update(path);

    // Same size, same inode, other bytes.
    {
        QFile f(path);
        // ReadWrite does not truncate, so the 11 bytes are overwritten where they are and the size
        // stays 11. The block closes the file, which flushes the write before the index looks.
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write("gamma\ndelt\n");
    }
    QCOMPARE(index.update(path), Change::Replaced);
    QCOMPARE(linesOf(index, path), (QByteArrayList{"gamma", "delt"}));

    // Longer, but its indexed bytes changed: not a file that grew.
    writeFile(path, "GAMMA\ndelt\nepsilon\n");
    QCOMPARE(index.update(path), Change::Replaced);
    QCOMPARE(linesOf(index, path), (QByteArrayList{"GAMMA", "delt", "epsilon"}));

    // Shorter.
    writeFile(path, "z\n");
    QCOMPARE(index.update(path), Change::Replaced);
    QCOMPARE(linesOf(index, path), (QByteArrayList{"z"}));

    // Another file moved over it, with the old one's bytes as its start.
    const QString other = path + QStringLiteral(".new");
    writeFile(other, "z\nmore\n");
    // The new file begins with the same "z\n" and is longer, so its bytes alone would look like
    // growth. What differs is the file itself, as rename() puts another one under the path.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) ==
            0);
    QCOMPARE(index.update(path), Change::Replaced);
    QCOMPARE(linesOf(index, path), (QByteArrayList{"z", "more"}));

    QVERIFY(QFile::remove(path));
    // The first update after the removal reports Replaced and empties the index, so the old lines
    // are dropped; with nothing left to drop, the next one reports Unreadable.
    QCOMPARE(index.update(path), Change::Replaced);
    QCOMPARE(index.count(), 0);
    QCOMPARE(index.update(path), Change::Unreadable);
}

// Follows a live transcript through both outcomes of reload(): lines added at the end insert rows,
// while a replaced file resets the model.
void ConversationModelTest::reloadAppendsTheNewLines()
{
    const QString path = cobaltrow::test::tmpDir() + QStringLiteral("/live/s.jsonl");
    const QByteArray first =
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:03Z","message":{"id":"m1","model":"claude-sonnet-4","content":[{"type":"text","text":"one"}],"usage":{"input_tokens":1,"output_tokens":1}}})";
    const QByteArray second =
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:04Z","message":{"id":"m1","model":"claude-sonnet-4","content":[{"type":"text","text":"two"}],"usage":{"input_tokens":1,"output_tokens":9}}})";
    writeFile(path, first + '\n');
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, path);
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(model.row(0)->messages[0].hasUsage);

    // The message goes on in a new line: its usage moves there.
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(second + '\n');
    f.close();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
    // The signal's argument is true here, where the file just grew.
    QCOMPARE(reloaded.first().first().toBool(), true);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(model.rowCount(), 2);
    // Row 0 was already read with its usage, so the reload has to renew a row it had handed out,
    // not merely add the new one.
    QVERIFY(!model.row(0)->messages[0].hasUsage);
    QCOMPARE(model.row(1)->messages[0].usage.output, 9);

    // Replaced by something else: the rows are read anew.
    writeFile(path, "{}\n");
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.reload();
    // The spy still holds the first emission, but wait() returns true for a new one alone.
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 1);
    // "{}" is valid JSON without a message: the line keeps its row, and the row is empty.
    QVERIFY(model.row(0)->messages.empty());
}

// A message id that comes back after another message shows its usage once,
// on its last line with that line's counts, as the session counts it.
void ConversationModelTest::usageOncePerMessageId()
{
    // Splices its arguments into the JSON unescaped, so id and text must not contain quotes or
    // backslashes.
    auto answer = [](const char* id, const char* text, int output) {
        return QByteArray(
                   R"({"type":"assistant","timestamp":"2026-03-01T10:00:03Z","message":{"id":")") +
               id + R"(","model":"claude-sonnet-4","content":[{"type":"text","text":")" + text +
               R"("}],"usage":{"input_tokens":1,"output_tokens":)" + QByteArray::number(output) +
               "}}}";
    };
    const QString path = cobaltrow::test::tmpDir() + QStringLiteral("/again/s.jsonl");
    writeFile(path, answer("m1", "one", 3) + '\n' + answer("m2", "other", 5) + '\n' +
                        answer("m1", "one goes on", 8) + '\n');
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, path);
    QCOMPARE(model.rowCount(), 3);
    // Known once the file's ids are read, just after the rows show.
    QTRY_VERIFY(!model.row(0)->messages[0].hasUsage);
    QCOMPARE(model.row(1)->messages[0].usage.output, 5);
    QCOMPARE(model.row(2)->messages[0].usage.output, 8);

    // It comes back once more, far below: the row that showed it gives way.
    QByteArray more;
    // The fillers have ids of their own, x0 to x79, so they take no usage from m1. They put 80
    // rows between its old last line and the new one.
    for (int i = 0; i < 80; ++i)
        more += answer(QByteArray("x" + QByteArray::number(i)).constData(), "filler", 1) + '\n';
    more += answer("m1", "and on", 13) + '\n';
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(more);
    f.close();
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
    QVERIFY(!model.row(2)->messages[0].hasUsage);
    QCOMPARE(model.row(model.rowCount() - 1)->messages[0].usage.output, 13);
}

// Sub-agent rows know they are a sub-agent's and what it was asked to do;
// prompts and errors are found to jump to.
void ConversationModelTest::subAgentsAndLandmarks()
{
    const QString file = conversationFixture::write(dir() + QStringLiteral("-marks"));
    ConversationModel model;
    openAndWait(model, file);
    QVERIFY(!model.row(0)->subAgent);
    const ConversationRowPtr agent = model.row(model.rowOf({1, 0}));
    QVERIFY(agent->subAgent);
    // The title is the description in the Task call toolu_2, whose result names a1b2. No call
    // leads to agent-zz, so its title stays empty.
    QCOMPARE(agent->title, QStringLiteral("Find the rule"));
    QVERIFY(model.row(model.rowOf({2, 0}))->subAgent);
    QVERIFY(model.row(model.rowOf({2, 0}))->title.isEmpty());

    using L = ConversationModel::Landmark;
    // Before findLandmarks() has finished there is nothing to jump to, and landmark() returns an
    // empty value.
    QVERIFY(!model.landmark(L::Prompt, 0, 1));
    QSignalSpy found(&model, &ConversationModel::landmarksFound);
    model.findLandmarks();
    QVERIFY(found.wait(5000));
    // Prompts of the transcript itself: lines 1 and 14; the error: line 8.
    QCOMPARE(model.landmark(L::Prompt, 0, 1)->at, (ConversationModel::Location{0, 13}));
    // The search leaves out the row it starts from and does not wrap around, so the last prompt
    // has no next one.
    QVERIFY(!model.landmark(L::Prompt, model.rowOf({0, 13}), 1));
    QCOMPARE(model.landmark(L::Prompt, model.rowOf({0, 13}), -1)->at,
             (ConversationModel::Location{0, 0}));
    QCOMPARE(model.landmark(L::Error, 0, 1)->at, (ConversationModel::Location{0, 7}));
    QVERIFY(!model.landmark(L::Error, model.rowOf({0, 7}), 1));
    QVERIFY(!model.landmark(L::Error, model.rowOf({0, 7}), -1));
}

void ConversationModelTest::resumeCommands_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("command");
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    QTest::newRow("claude") << "claude" << id << "/w/demo"
                            << "cd '/w/demo' && claude --resume " + id;
    QTest::newRow("codex") << "codex" << id << "/w/demo"
                           << "cd '/w/demo' && codex resume " + id;
    QTest::newRow("gemini") << "gemini" << id << "/w/demo"
                            << "cd '/w/demo' && gemini --resume " + id;
    // Within single quotes a shell takes no escapes, so the quote in "it's" closes the string,
    // adds an escaped quote and opens it again: 'it'\''s here'.
    QTest::newRow("quote and space in the folder")
        << "claude" << id << "/w/it's here"
        << "cd '/w/it'\\''s here' && claude --resume " + id;
    // An id with characters special to a shell is quoted and stays one argument; the plain ids
    // above are left bare.
    QTest::newRow("an id a shell would read") << "claude"
                                              << "x;rm -rf ~"
                                              << "/w"
                                              << "cd '/w' && claude --resume 'x;rm -rf ~'";
    // An agent without a known resume command gives an empty string, which the test takes as its
    // sign to stop before running a shell.
    QTest::newRow("another agent") << "cursor" << id << "/w"
                                   << "";
}

void ConversationModelTest::resumeCommands()
{
    QFETCH(QString, agent);
    QFETCH(QString, id);
    QFETCH(QString, folder);
    QFETCH(QString, command);
    Session s;
    s.agent = agent;
    s.id = id;
    QCOMPARE(resumeCommand(s, folder), command);
    if (command.isEmpty())
        return;
    // A shell reads the folder back as it is.
    const ShellResult r =
        runProcess(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuoted(folder)});
    QCOMPARE(r.out, folder);
}

void ConversationModelTest::findCountsEveryOccurrence()
{
    const QString file = conversationFixture::write(dir() + QStringLiteral("-find"));
    ConversationModel model;
    openAndWait(model, file);
    // The capitals show that case is ignored, as the fixture has "all" in small letters.
    auto found = model.find(QStringLiteral("ALL"));
    found.waitForFinished();
    QList<QString> where;
    for (const auto& m : found.result())
        where << QStringLiteral("%1:%2:%3:%4")
                     .arg(m.at.source)
                     .arg(m.at.line)
                     .arg(m.message)
                     .arg(m.occurrence);
    // Lines 6, 7 (the tool's input), 8 and 11, and the sub-agent's prompt and
    // pattern.
    QCOMPARE(where,
             (QList<QString>{"0:5:0:0", "0:6:0:0", "0:7:0:0", "0:10:0:0", "1:0:0:0", "1:1:0:0"}));
    auto none = model.find(QStringLiteral("zzz-not-there"));
    none.waitForFinished();
    QVERIFY(none.result().isEmpty());
    // Text that JSON escapes is found in what the messages show.
    auto quoted = model.find(QStringLiteral("'all'."));
    quoted.waitForFinished();
    QCOMPARE(quoted.result().size(), 1);
}

// The rows fix which field wins: file_path is taken although old_string comes before it, and url
// although there is a prompt. Without a known field the first string serves, passing over the
// number in "n".
void ConversationModelTest::inputSummaries_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("summary");
    QTest::newRow("file path") << QByteArray(R"({"old_string":"a","file_path":"/x/y.cpp"})")
                               << "/x/y.cpp";
    // A cut at a line end leaves a space before the ellipsis; a cut for length, as in the last
    // row, does not.
    QTest::newRow("command, first line") << QByteArray(R"({"command":"ls\npwd"})") << "ls \u2026";
    QTest::newRow("pattern in path")
        << QByteArray(R"({"pattern":"TODO","path":"src"})") << "TODO in src";
    QTest::newRow("url") << QByteArray(R"({"url":"https://example.org","prompt":"x"})")
                         << "https://example.org";
    QTest::newRow("any string") << QByteArray(R"({"n":1,"other":"text"})") << "text";
    QTest::newRow("nothing") << QByteArray(R"({"n":1})") << "";
    QTest::newRow("not json") << QByteArray("{") << "";
    // 300 letters are cut to 199 plus the ellipsis, 200 characters in all.
    QTest::newRow("long") << QByteArray("{\"command\":\"" + QByteArray(300, 'a') + "\"}")
                          << QString(199, u'a') + u'\u2026';
}

void ConversationModelTest::inputSummaries()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, summary);
    QCOMPARE(Conversation::inputSummary(std::string_view(input.constData(), size_t(input.size()))),
             summary);
}

COBALTROW_TEST_MAIN(ConversationModelTest)
#include "ConversationModelTest.moc"
