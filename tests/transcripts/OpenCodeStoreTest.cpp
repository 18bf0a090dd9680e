/*
 * Checks how OpenCode sessions are read from its database and from its older JSON storage. Real
 * databases are copied from fixtures and compared with known totals; special cases are written
 * with TestDb, closed, and read back through OpenCodeStore::readDatabase(). Its result carries a
 * status, which tests check before they look at the sessions. OpenCodeStore::joined() then folds
 * the records of sub-agent sessions into their roots, so the tests look at the list both before
 * and after that step.
 */
#include "transcripts/OpenCodeStore.h"

#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/OpenCodeDb.h"
#include "transcripts/RealFixtures.h"

#include <QCryptographicHash>
#include <QDir>

#include <sqlite3.h>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;

namespace {

using TestDb = OpenCodeDb;
using namespace cobaltrow::test::opencode;

// The pointer leads into `list`, so it is good only while that list lives unchanged. Null means no
// session has the id.
const OpenCodeStore::Stored* find(const QList<OpenCodeStore::Stored>& list, const QString& id)
{
    for (const auto& s : list)
        if (s.session.id == id)
            return &s;
    return nullptr;
}

// Takes the field as a pointer to member, so one loop serves input, output and the cache counts
// alike.
qint64 sum(const Session& s, qint64 UsageRecord::*field)
{
    qint64 n = 0;
    for (const UsageRecord& r : s.records)
        n += r.*field;
    return n;
}

QByteArray hashOf(const QString& path)
{
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
}

} // namespace

class OpenCodeStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // 1.19.5 against a stand-in that served calls of 1200 and 1300 prompt
    // tokens (80 and 120 cached) with answers of 32 and 38 tokens (10 and 15
    // of them reasoning, which this build keeps apart from output). The
    // database is read where it lies and left as it was.
    void realDatabase()
    {
        // Works on a copy in the temporary folder, so even a reader that wrote to the database
        // would leave the fixture alone.
        const QString db = tmpDir() + u"/oc-1.19.5/opencode.db"_s;
        copyFixture(u"opencode-1.19.5"_s, QFileInfo(db).path());
        // Taken before the first read and compared at the end, so a single changed byte in the
        // database file fails the test.
        const QByteArray before = hashOf(db);
        const auto d = OpenCodeStore::readDatabase(db);
        QCOMPARE(d.status, OpenCodeStore::Status::Read);
        QCOMPARE(d.sessions.size(), 1);
        const Session& s = d.sessions.front().session;
        QCOMPARE(s.agent, u"opencode"_s);
        QCOMPARE(s.file, db);
        QVERIFY(s.id.startsWith(u"ses_"_s));
        QCOMPARE(d.sessions.front().directory,
                 u"/tmp/agents/h/opencode-1.19.5/work/demo-project"_s);
        QCOMPARE(s.turns, 1);
        QVERIFY(s.firstPrompt.contains(u"Please USE A TOOL"_s));
        QCOMPARE(s.records.size(), 2);
        // The prompt counts include cached tokens, which are taken out here: 2500 - 200 = 2300.
        // The 200 appear under cacheRead instead.
        QCOMPARE(sum(s, &UsageRecord::input), 1200 + 1300 - 80 - 120);
        QCOMPARE(sum(s, &UsageRecord::cacheRead), 200);
        // Reasoning is added to output: 22 + 10 = 32 for the first answer and 23 + 15 = 38 for the
        // second.
        QCOMPARE(sum(s, &UsageRecord::output), 32 + 38);
        QCOMPARE(s.records.front().model, u"standin-model"_s);
        QCOMPARE(hashOf(db), before);
    }

    // 1.2.1 imported the JSON storage of a 1.1.58 session under the same
    // ids, and ran a task sub-agent (whose records join its parent's).
    // 1.2.1 and 1.1.58 counted reasoning in output. The storage reading of
    // the imported session equals the database's.
    void importedStorage()
    {
        const QString dir = tmpDir() + u"/oc-1.2.1"_s;
        copyFixture(u"opencode-1.2.1"_s, dir);
        const auto d = OpenCodeStore::readDatabase(dir + u"/opencode.db"_s);
        QCOMPARE(d.status, OpenCodeStore::Status::Read);
        QCOMPARE(d.sessions.size(), 3);
        const QList<OpenCodeStore::Stored> joined = OpenCodeStore::joined(d.sessions);
        // Three sessions become two: the sub-agent's is no longer listed by itself, and its
        // records are in the root's four.
        QCOMPARE(joined.size(), 2);
        const auto* root = find(joined, u"ses_d20d9a42affeBioq4CeKWIuv08"_s);
        QVERIFY(root);
        QCOMPARE(root->session.records.size(), 4);
        // 6100 prompt tokens less the 840 cached ones, over the root and its sub-agent together.
        QCOMPARE(sum(root->session, &UsageRecord::input), 6100 - 840);
        QCOMPARE(sum(root->session, &UsageRecord::cacheRead), 840);
        QCOMPARE(sum(root->session, &UsageRecord::output), 38 + 50 + 56 + 62);
        QCOMPARE(root->session.turns, 1);

        // Looked up in the list as read, before joining, because a session read from storage has
        // not been joined with others either.
        const auto* imported = find(d.sessions, u"ses_d20db676affe6vYH0p3lA5x6vz"_s);
        QVERIFY(imported);
        QCOMPARE(OpenCodeStore::storageFolders(dir), QStringList{dir + u"/storage"_s});
        const auto fromJson = OpenCodeStore::readStorageSession(
            dir + u"/storage"_s,
            dir + u"/storage/session/global/ses_d20db676affe6vYH0p3lA5x6vz.json"_s);
        QVERIFY(fromJson);
        // Whole record lists are compared, so dates, models and counts have to agree between the
        // two sources, not just the sums.
        QCOMPARE(fromJson->session.records, imported->session.records);
        QCOMPARE(fromJson->session.firstPrompt, imported->session.firstPrompt);
        QCOMPARE(fromJson->directory, imported->directory);
        QCOMPARE(sum(fromJson->session, &UsageRecord::input), 1300 + 1400 - 120 - 160);
        // These builds count reasoning in output already, so adding it again would give more than
        // 38 + 44 = 82.
        QCOMPARE(sum(fromJson->session, &UsageRecord::output), 38 + 44);
    }

    // A message of several steps keeps only its last step's tokens itself:
    // its record is the sum of its step-finish parts. Without such parts,
    // its own tokens. Reasoning is added to output unless the total shows
    // it counted there already.
    void tokens_data()
    {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<qint64>("input");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<qint64>("read");
        QTest::addColumn<qint64>("write");
        // Input is 100 + 200 and output is (10 + 5) + (20 + 6) = 41. The message's own tokens
        // equal the second step, so using them alone would give 200, and adding them to the steps
        // would give 500.
        QTest::newRow("two steps")
            << QList<QByteArray>{tok(100, 10, 5, 50, 7, 172), tok(200, 20, 6, 60, 8, 294)}
            << tok(200, 20, 6, 60, 8, 294) << qint64(300) << qint64(41) << qint64(110)
            << qint64(15);
        // The total of 172 is 100 + 10 + 5 + 50 + 7, so reasoning was counted apart and output
        // becomes 15.
        QTest::newRow("own tokens") << QList<QByteArray>{} << tok(100, 10, 5, 50, 7, 172)
                                    << qint64(100) << qint64(15) << qint64(50) << qint64(7);
        // The same counts with a total of 167, which leaves no room for the 5: reasoning is in
        // output already, and output stays 10.
        QTest::newRow("reasoning in output")
            << QList<QByteArray>{} << tok(100, 10, 5, 50, 7, 167) << qint64(100) << qint64(10)
            << qint64(50) << qint64(7);
        // The question is settled for each step by itself. A total of 110 means the first output
        // stays 10, and 115 makes the second 15, together 25. The message's own ones must not
        // enter the sums.
        QTest::newRow("older steps")
            << QList<QByteArray>{tok(100, 10, 5, 0, 0, 110), tok(100, 10, 5, 0, 0, 115)}
            << tok(1, 1, 1, 1, 1, 1) << qint64(200) << qint64(25) << qint64(0) << qint64(0);
    }
    void tokens()
    {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QByteArray, own);
        QFETCH(qint64, input);
        QFETCH(qint64, output);
        QFETCH(qint64, read);
        QFETCH(qint64, write);
        // Named after the data row, so each row has a database of its own.
        const QString path =
            tmpDir() + u"/tokens/"_s + QString::fromLatin1(QTest::currentDataTag()) + u".db"_s;
        {
            TestDb db(path);
            db.session("ses_1", {}, 1000000, 2000000);
            db.message("msg_1", "ses_1", 1500000, assistant(1500000, own));
            int i = 0;
            for (const QByteArray& s : steps)
                db.part("prt_" + QByteArray::number(i++), "msg_1", step(s));
            // A part that is no step-finish. In the rows without steps it is the message's only
            // part, and the message's own tokens must still be used.
            db.part("prt_x", "msg_1", j("{'type':'tool','tool':'bash','state':{'output':'x'}}"));
        }
        const auto d = OpenCodeStore::readDatabase(path);
        QCOMPARE(d.status, OpenCodeStore::Status::Read);
        QCOMPARE(d.sessions.size(), 1);
        const Session& s = d.sessions.front().session;
        QCOMPARE(s.records.size(), 1);
        const UsageRecord& r = s.records.front();
        QCOMPARE(r.input, input);
        QCOMPARE(r.output, output);
        QCOMPARE(r.cacheRead, read);
        QCOMPARE(r.cacheWrite, write);
        QCOMPARE(r.model, u"claude-sonnet-4-5"_s);
        // OpenCode's times are in milliseconds and a Session's in seconds, so 1500000 becomes
        // 1500.0.
        QCOMPARE(r.date, 1500.0);
        QCOMPARE(s.start, 1000.0);
        QCOMPARE(s.end, 2000.0);
    }

    // Prompts: user messages' text parts that are not synthetic, the
    // earliest first. A task session's records join its root's, through a
    // chain; a loop, or a parent that is not there, leaves a session alone.
    void promptsAndSubagents()
    {
        const QString path = tmpDir() + u"/prompts.db"_s;
        {
            TestDb db(path);
            // ses_a, ses_b and ses_c form a chain, ses_x and ses_y name each other as parent, and
            // the parent of ses_o does not exist.
            db.session("ses_a", {}, 1000, 9000);
            db.session("ses_b", "ses_a", 2000, 3000);
            db.session("ses_c", "ses_b", 2500, 2600);
            db.session("ses_x", "ses_y", 4000, 4100);
            db.session("ses_y", "ses_x", 4000, 4100);
            db.session("ses_o", "ses_gone", 5000, 5100);
            // Added before msg_1 although it is later, so the first prompt has to be found by time
            // and not by the order of insertion.
            db.message("msg_2", "ses_a", 1200, userMessage(1200));
            db.part("prt_2", "msg_2", text("second"));
            db.message("msg_1", "ses_a", 1100, userMessage(1100));
            db.part("prt_1a", "msg_1", text("<file attached>", true));
            // Written out of their order: the prompt takes the texts in the
            // order of their ids.
            db.part("prt_1c", "msg_1", text("then this"));
            db.part("prt_1b", "msg_1", text("  first  "));
            // Its only text is synthetic, so this message is neither a prompt nor a turn.
            db.message("msg_3", "ses_a", 1300, userMessage(1300));
            db.part("prt_3", "msg_3", text("only synthetic", true));
            db.message("msg_4", "ses_a", 1400, assistant(1400, tok(1, 0, 0, 0, 0, 1)));
            db.message("msg_5", "ses_b", 2100, userMessage(2100));
            db.part("prt_5", "msg_5", text("task prompt"));
            db.message("msg_6", "ses_b", 2200, assistant(2200, tok(10, 0, 0, 0, 0, 10)));
            db.message("msg_7", "ses_c", 2550, assistant(2550, tok(100, 0, 0, 0, 0, 100)));
            db.message("msg_8", "ses_x", 4050, assistant(4050, tok(1000, 0, 0, 0, 0, 1000)));
            db.message("msg_9", "ses_o", 5050, assistant(5050, tok(7, 0, 0, 0, 0, 7)));
            // Belongs to a session that has no row. It must not bring one into being, so six
            // sessions are read.
            db.message("msg_z", "ses_none", 6000, assistant(6000, tok(5, 0, 0, 0, 0, 5)));
        }
        const auto d = OpenCodeStore::readDatabase(path);
        QCOMPARE(d.status, OpenCodeStore::Status::Read);
        QCOMPARE(d.sessions.size(), 6);
        const auto* a = find(d.sessions, u"ses_a"_s);
        QCOMPARE(a->session.turns, 2);
        // The part prt_1b comes before prt_1c by id. Each part is trimmed before joining;
        // otherwise the blanks after "first" would stand before the newline.
        QCOMPARE(a->session.firstPrompt, u"first\nthen this"_s);
        // The same read of one session by its id.
        OpenCodeStore::Status status = OpenCodeStore::Status::Read;
        QCOMPARE(OpenCodeStore::Connection(path).session(u"ses_a"_s, status)->session, a->session);
        QCOMPARE(a->directory, u"/w/oc"_s);
        QCOMPARE(a->title, u"Title ses_a"_s);
        // Reading alone leaves a sub-agent session in the list with its parent's id; joining is a
        // separate step.
        QCOMPARE(find(d.sessions, u"ses_b"_s)->parentId, u"ses_a"_s);

        const QList<OpenCodeStore::Stored> joined = OpenCodeStore::joined(d.sessions);
        QStringList ids;
        for (const auto& s : joined)
            ids << s.session.id;
        // The order is that of the ids, not of creation: ses_o is younger than ses_x and still
        // comes first. Both sessions of the loop remain, so following parents has to end there.
        QCOMPARE(ids, (QStringList{u"ses_a"_s, u"ses_o"_s, u"ses_x"_s, u"ses_y"_s}));
        const auto* root = find(joined, u"ses_a"_s);
        QList<qint64> inputs;
        for (const UsageRecord& r : root->session.records)
            inputs << r.input;
        // One record from each link of the chain. ses_c hangs under ses_b, so its 100 reaches
        // ses_a only if parents are followed to the root.
        QCOMPARE(inputs, (QList<qint64>{1, 10, 100}));
        // The task prompt of ses_b is not a turn of the root; joining brings records over, not
        // prompts.
        QCOMPARE(root->session.turns, 2);
        QCOMPARE(find(joined, u"ses_x"_s)->session.records.size(), 1);
    }

    // A locked database is Busy (read again at the next reload), never
    // half read; a missing one is Unreadable and is not created.
    void busyAndMissing()
    {
        const QString path = tmpDir() + u"/busy.db"_s;
        // With a rollback journal the exclusive transaction below shuts readers out. In WAL mode
        // they could still read the last committed state, and the Busy case would not arise.
        TestDb db(path, "DELETE");
        db.session("ses_1", {}, 1000, 2000);
        db.exec("BEGIN EXCLUSIVE");
        db.exec("INSERT INTO message VALUES ('m', 'ses_1', 1, 1, '{}')");
        QCOMPARE(OpenCodeStore::readDatabase(path).status, OpenCodeStore::Status::Busy);
        db.exec("COMMIT");
        // The writer is still open but holds no lock after COMMIT, so the same path now reads.
        const auto d = OpenCodeStore::readDatabase(path);
        QCOMPARE(d.status, OpenCodeStore::Status::Read);
        QCOMPARE(d.sessions.size(), 1);

        const QString missing = tmpDir() + u"/missing/opencode.db"_s;
        QCOMPARE(OpenCodeStore::readDatabase(missing).status, OpenCodeStore::Status::Unreadable);
        // SQLite's plain open would create a database where there is none, so the reader must ask
        // for one that exists.
        QVERIFY(!QFileInfo::exists(missing));
        // SQLite notices that a file is no database when it first reads it, not on opening, so a
        // failure at that later point has to give Unreadable too.
        writeFile(tmpDir() + u"/notdb/opencode.db"_s, "not a database at all, just text");
        QCOMPARE(OpenCodeStore::readDatabase(tmpDir() + u"/notdb/opencode.db"_s).status,
                 OpenCodeStore::Status::Unreadable);
    }

    void databaseNames()
    {
        const QString dir = tmpDir() + u"/names"_s;
        // The content "x" is no database, so the choice rests on the names alone. A name after
        // "opencode-" must not be empty, and the -wal file beside a database is not one itself.
        for (const char* name : {"opencode.db", "opencode-beta.db", "opencode.db-wal",
                                 "opencode-.db", "other.db", "opencode-dev.db"})
            writeFile(dir + u'/' + QString::fromLatin1(name), "x");
        // Full paths in sorted order: '-' comes before '.', which puts opencode.db last.
        QCOMPARE(OpenCodeStore::databasesIn(dir),
                 (QStringList{dir + u"/opencode-beta.db"_s, dir + u"/opencode-dev.db"_s,
                              dir + u"/opencode.db"_s}));
    }
};

COBALTROW_TEST_MAIN(OpenCodeStoreTest)
#include "OpenCodeStoreTest.moc"
