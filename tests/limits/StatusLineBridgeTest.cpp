/*
 * Runs the bridge program as a child process, feeds it JSON on standard input and checks what it
 * prints, its exit status and the limits file it leaves. The helpers build the input, start the
 * process with a state folder of the test's choice and collect the result. A saved command, when
 * there is one, takes over the output and the exit status, so init() removes it along with the
 * state folder before a test. The failure cases share one rule: whatever happens to the input or
 * the folder, a line is still printed and the status is 0.
 */
#include "limits/StatusLineSwitch.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>
#include <signal.h>

using namespace Qt::StringLiterals;
using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// JSON written with ' for " keeps the test data readable.
QByteArray j(const char* text)
{
    // Replaces every single quote, so the text can hold no apostrophe that is meant to stay.
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}

// Handed to the bridge as XDG_STATE_HOME, which keeps its files in a folder the tests can remove
// whole.
QString stateHome()
{
    return cobaltrow::test::baseDir() + u"/state"_s;
}

QString limitsFile()
{
    return stateHome() + u"/Cobaltrow/claude-limits.json"_s;
}

// The uneven spacing and the 14.0 matter: keepsTheLimitsAsGiven() looks for these very bytes, so
// limits that were parsed and written out anew would not match.
const QByteArray limits =
    j("{'five_hour': {'used_percentage': 14.0, 'resets_at': "
      "1785689400},'seven_day':{'used_percentage':3,'resets_at':1786273200}}");

// The session id is joined in after the quotes are replaced and is not escaped, so it must be
// plain text.
QByteArray inputWith(const QByteArray& sessionId)
{
    return j("{'session_id':'") + sessionId +
           j("','model':{'id':'claude-opus-4-1','display_name':'Opus'},'rate_limits':") + limits +
           j(",'cwd':'/w'}");
}

// Saves `command` as the status line the bridge runs behind it.
void saveCommand(const QString& command)
{
    writeFile(StatusLineSwitch::savedPath(),
              QJsonDocument(QJsonObject{{u"statusLine"_s, QJsonObject{{u"type"_s, u"command"_s},
                                                                      {u"command"_s, command}}}})
                  .toJson());
}

// Returns while the bridge may still be running, which lets a test have several at once. The
// caller owns the process, and destroying it while it runs kills it.
std::unique_ptr<QProcess> start(const QByteArray& input, const QString& state = stateHome())
{
    auto p = std::make_unique<QProcess>();
    // Starts from the test's own environment and changes one variable, so the bridge sees the same
    // home folder and search path as the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_STATE_HOME"_s, state);
    p->setProcessEnvironment(env);
    p->start(StatusLineSwitch::bridgePath(), {});
    p->waitForStarted();
    p->write(input);
    // The channel closes once the bytes are written. Without this, a bridge that reads to the end
    // of its input would wait for more.
    p->closeWriteChannel();
    return p;
}

// The outcome of one finished run. A code of -1 stands for a bridge that crashed or was killed,
// which no real exit status can be confused with.
struct Ran {
    int code = -1;
    QByteArray out;
};

Ran run(const QByteArray& input, const QString& state = stateHome())
{
    auto p = start(input, state);
    // Waiting also pushes out input still queued, as with the 2 MiB row, since no event loop runs
    // here. The 60 seconds leave room for the ten after which a hanging command is killed.
    p->waitForFinished(60000);
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
            p->readAllStandardOutput()};
}

} // namespace

class StatusLineBridgeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY2(!StatusLineSwitch::bridgePath().isEmpty(), "the bridge is built");
        QDir(stateHome()).removeRecursively();
        // A command left over from another test would run behind the bridge and replace the line
        // that most tests compare.
        QFile::remove(StatusLineSwitch::savedPath());
    }

    void keepsTheLimitsAsGiven()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const Ran r = run(inputWith("s-1"));
        QCOMPARE(r.code, 0);
        // The bytes C2 B7 are the middle dot in UTF-8. The 14.0 of the input is printed as 14, and
        // the seven-day figure is left out of the line.
        QCOMPARE(r.out, QByteArray("Opus \xC2\xB7 5h 14 %\n"));
        const QByteArray kept = readFile(limitsFile());
        QVERIFY2(kept.contains(j("'rate_limits':") + limits), kept.constData());
        const QJsonObject o = QJsonDocument::fromJson(kept).object();
        QCOMPARE(o.value(u"sessionId"_s).toString(), u"s-1"_s);
        // The read time must lie between the seconds taken before and after the run, both ends
        // included.
        QVERIFY(o.value(u"readAt"_s).toDouble() >= double(before));
        QVERIFY(o.value(u"readAt"_s).toDouble() <= double(QDateTime::currentSecsSinceEpoch()));
        // In Qt's permission flags the last two hex digits are group and others, so the mask
        // 0x0077 checks that neither may read, write or run the file.
        QCOMPARE(QFileInfo(limitsFile()).permissions() & 0x0077, QFile::Permissions());
        // Only the file itself is left in the folder.
        QCOMPARE(QDir(stateHome() + u"/Cobaltrow"_s).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"claude-limits.json"_s});
    }

    // Input without usable limits writes nothing and still prints a line.
    void nothingToKeep_data()
    {
        // The rows pair an input with the line expected for it: the model's name where the input
        // could be read, and "Claude" where it could not.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no rate_limits")
            << QByteArray(j("{'model':{'display_name':'Opus'}}")) << QByteArray("Opus\n");
        QTest::newRow("rate_limits not an object")
            << QByteArray(j("{'rate_limits':5,'model':{'display_name':'Opus'}}"))
            << QByteArray("Opus\n");
        QTest::newRow("not JSON") << QByteArray("rate_limits") << QByteArray("Claude\n");
        // The limits must be a member of the outermost object; one inside an array does not count.
        QTest::newRow("an array") << QByteArray(j("[{'rate_limits':{}}]"))
                                  << QByteArray("Claude\n");
        QTest::newRow("cut short")
            << QByteArray(j("{'rate_limits':{'five_hour':{'used_percentage':1"))
            << QByteArray("Claude\n");
        QTest::newRow("empty") << QByteArray() << QByteArray("Claude\n");
        // Past 1 MiB the input is read and dropped: the object is cut.
        QTest::newRow("more than 1 MiB") << QByteArray(j("{'rate_limits':") + limits + j(",'x':'") +
                                                       QByteArray(2 << 20, 'x') + "\"}")
                                         << QByteArray("Claude\n");
    }
    void nothingToKeep()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, line);
        const Ran r = run(input);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, line);
        QVERIFY(!QFileInfo::exists(limitsFile()));
    }

    void unwritableStateFolder()
    {
        // A file where the folder should be: not even root can make it.
        writeFile(stateHome(), "not a folder");
        // The state folder lies below a plain file, so it cannot be made. Failing to keep the
        // limits must not cost the user the status line.
        const Ran r = run(inputWith("s"), stateHome() + u"/inside"_s);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray("Opus \xC2\xB7 5h 14 %\n"));
        // init() clears this path as a folder, which leaves a plain file in place, so the test has
        // to remove it itself.
        QFile::remove(stateHome());
    }

    // The saved command reads the same input; its output and exit status
    // are the bridge's.
    void savedCommandRunsBehind()
    {
        const QString got = cobaltrow::test::tmpDir() + u"/got.json"_s;
        // The command copies its input to a file, prints the name it was run under and ends with
        // 7. The three effects show that it got the input, that a shell named sh ran it, and that
        // its status came through.
        saveCommand(u"cat > '%1'; printf 'mine: %s\\n' \"$0\"; exit 7"_s.arg(got));
        const QByteArray input = inputWith("s-2");
        const Ran r = run(input);
        QCOMPARE(r.code, 7);
        QCOMPARE(r.out, QByteArray("mine: sh\n"));
        QCOMPARE(readFile(got), input);
        // The limits are kept as well when a command runs behind the bridge.
        QVERIFY(QFileInfo::exists(limitsFile()));
    }

    // A saved member that is not a command is no command.
    void savedNothing()
    {
        // First a null member, then an object that lacks the command itself; in both cases the
        // bridge prints its own line.
        writeFile(StatusLineSwitch::savedPath(), "{\"statusLine\": null}");
        QCOMPARE(run(inputWith("s")).out, QByteArray("Opus \xC2\xB7 5h 14 %\n"));
        writeFile(StatusLineSwitch::savedPath(), "{\"statusLine\": {\"type\": \"command\"}}");
        QCOMPARE(run(inputWith("s")).out, QByteArray("Opus \xC2\xB7 5h 14 %\n"));
    }

    // A command that hangs is killed after ten seconds with what it started;
    // what it printed before is kept.
    void hangingCommandIsKilled()
    {
        const QString pidFile = cobaltrow::test::tmpDir() + u"/sleeper.pid"_s;
        // The shell prints without a newline, starts a sleep in the background, notes that
        // process's id and waits. Killing the shell alone would leave the sleep running.
        saveCommand(u"printf early; sleep 600 & echo $! > '%1'; wait"_s.arg(pidFile));
        const Ran r = run(inputWith("s"));
        // Follows the shell's convention for a command ended by a signal: 128 + 9 = 137.
        QCOMPARE(r.code, 128 + SIGKILL);
        QCOMPARE(r.out, QByteArray("early"));
        const QByteArray pid = readFile(pidFile).trimmed();
        QVERIFY(!pid.isEmpty());
        // A killed process can stay in /proc until its parent collects it. State Z, which follows
        // the name in brackets in the stat file, therefore counts as gone too.
        QTRY_VERIFY(!QFileInfo::exists(u"/proc/"_s + QString::fromLatin1(pid)) ||
                    readFile(u"/proc/"_s + QString::fromLatin1(pid) + u"/stat"_s).contains(") Z "));
    }

    void concurrentCallsLeaveAWholeFile()
    {
        // The twenty are started before the first is waited for, so that their writes can overlap.
        std::vector<std::unique_ptr<QProcess>> all;
        for (int i = 0; i < 20; ++i)
            all.push_back(start(inputWith("s-" + QByteArray::number(i))));
        for (auto& p : all) {
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitCode(), 0);
        }
        const QJsonObject o = QJsonDocument::fromJson(readFile(limitsFile())).object();
        // Which call writes last is not fixed, so the session is checked by its prefix only. That
        // the file parses as one object shows that no two writes were mixed.
        QVERIFY(o.value(u"sessionId"_s).toString().startsWith(u"s-"_s));
        QVERIFY(o.value(u"rate_limits"_s).isObject());
        QCOMPARE(QDir(stateHome() + u"/Cobaltrow"_s).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"claude-limits.json"_s});
    }
};

COBALTROW_TEST_MAIN(StatusLineBridgeTest)
#include "StatusLineBridgeTest.moc"
