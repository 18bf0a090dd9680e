// The OpenCode, Copilot CLI and Qwen Code histories in the catalogue: where
// they are found, their projects, the database read again only when it or
// its WAL changed, a locked database, and unchanged files taken from the
// last reload.

#include "catalogue/CatalogueLoader.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/RealFixtures.h"

#include <QDir>

#include <sqlite3.h>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;

namespace {

QString opencodeDir()
{
    return dataDir() + u"/opencode"_s;
}

void reset()
{
    for (const QString& d : {homeDir() + u"/.copilot"_s, homeDir() + u"/.qwen"_s, opencodeDir(),
                             homeDir() + u"/.claude"_s})
        QDir(d).removeRecursively();
    qunsetenv("OPENCODE_DB");
    qunsetenv("COPILOT_HOME");
    qunsetenv("QWEN_HOME");
}

// Every real fixture where the agents keep them.
void installFixtures()
{
    copyFixture(u"opencode-1.2.1"_s, opencodeDir());
    copyFixture(u"copilot-1.0.66"_s, homeDir() + u"/.copilot"_s);
    copyFixture(u"copilot-1.0.102"_s, homeDir() + u"/.copilot"_s);
    copyFixture(u"qwen-0.35.1"_s, homeDir() + u"/.qwen"_s);
    copyFixture(u"qwen-0.1.4"_s, homeDir() + u"/.qwen"_s);
}

QList<const Session*> sessionsOf(const Catalogue& c, const QString& agent)
{
    QList<const Session*> out;
    for (const QList<Session>& list : c.sessions)
        for (const Session& s : list)
            if (s.agent == agent)
                out << &s;
    return out;
}

qint64 inputOf(const Session& s)
{
    qint64 n = 0;
    for (const UsageRecord& r : s.records)
        n += r.input;
    return n;
}

Catalogue load(const CatalogueCache& previous = {})
{
    return loadCatalogue({}, homeDir() + u"/.claude/projects"_s, previous);
}

} // namespace

class MoreAgentsCatalogueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { reset(); }

    // Each agent's sessions under the folders they name; OpenCode's imported
    // session once although the database and storage/ both hold it, its task
    // session inside its parent; Qwen's older Gemini-style chat as "qwen".
    void realHistories()
    {
        installFixtures();
        const Catalogue c = load();
        const auto opencode = sessionsOf(c, u"opencode"_s);
        QCOMPARE(opencode.size(), 2);
        const QString ocProject = u"/tmp/agents/h/opencode-import/work/demo-project"_s;
        QCOMPARE(c.sessions.value(ocProject).size(), 2);
        qint64 total = 0;
        for (const Session* s : opencode) {
            total += inputOf(*s);
            QCOMPARE(s->file, opencodeDir() + u"/opencode.db"_s);
        }
        QCOMPARE(total, (1300 + 1400 - 120 - 160) + (6100 - 840));

        const auto copilot = sessionsOf(c, u"copilot"_s);
        QCOMPARE(copilot.size(), 2);
        for (const Session* s : copilot)
            QCOMPARE(inputOf(*s), 3400 - 160);
        QCOMPARE(c.sessions.value(u"/tmp/agents/h/copilot-1.0.66/work/demo-project"_s).size(), 1);

        const auto qwen = sessionsOf(c, u"qwen"_s);
        QCOMPARE(qwen.size(), 2);
        QCOMPARE(c.sessions.value(u"/tmp/agents/h/qwen-0.35.1/work/demo-project"_s).size(), 1);
        QCOMPARE(
            inputOf(c.sessions.value(u"/tmp/agents/h/qwen-0.35.1/work/demo-project"_s).front()),
            3400 - 160);

        for (const QString& folder :
             {opencodeDir(), homeDir() + u"/.copilot/session-state"_s,
              homeDir() + u"/.qwen/projects/-tmp-agents-h-qwen-0-35-1-work-demo-project/chats"_s})
            QVERIFY2(c.watchFolders.contains(folder), qPrintable(folder));

        // Nothing changed: nothing is read again, and the result is the same.
        const Catalogue again = load(c.cache);
        QCOMPARE(again.filesRead, 0);
        QCOMPARE(again.sessions, c.sessions);
        QCOMPARE(again.files, c.files);
    }

    // Without the database, storage/ is read; a session it shares with the
    // database is then not read from it at all.
    void storageAlone()
    {
        copyFixture(u"opencode-1.2.1/storage"_s, opencodeDir() + u"/storage"_s);
        const Catalogue alone = load();
        const auto fromJson = sessionsOf(alone, u"opencode"_s);
        QCOMPARE(fromJson.size(), 1);
        QCOMPARE(inputOf(*fromJson.front()), 1300 + 1400 - 120 - 160);
        QVERIFY(fromJson.front()->file.endsWith(u"ses_d20db676affe6vYH0p3lA5x6vz.json"_s));

        copyFixture(u"opencode-1.2.1"_s, opencodeDir());
        const Catalogue both = load(alone.cache);
        QCOMPARE(sessionsOf(both, u"opencode"_s).size(), 2);
        QCOMPARE(both.filesRead, 1); // the database only
    }

    // A write to the database (through its WAL) reads it again, and only it;
    // a locked database keeps what was read of it until it can be read.
    void databaseChanges()
    {
        installFixtures();
        const QString db = opencodeDir() + u"/opencode.db"_s;
        const Catalogue first = load();
        // The writer stays open, so its changes stay in the WAL.
        sqlite3* writer = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &writer), SQLITE_OK);
        QCOMPARE(
            sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                         "UPDATE message SET data = json_set(data, '$.tokens.input', 9999, "
                         "'$.tokens.total', 0) WHERE id = 'msg_2df24993d001JfFUDAgN2939Dp'; "
                         "DELETE FROM part WHERE message_id = 'msg_2df24993d001JfFUDAgN2939Dp' "
                         "AND data LIKE '%step-finish%'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        QVERIFY(QFileInfo(db + u"-wal"_s).size() > 0);
        const Catalogue second = load(first.cache);
        sqlite3_close(writer);
        QCOMPARE(second.filesRead, 1);
        qint64 total = 0;
        for (const Session* s : sessionsOf(second, u"opencode"_s))
            total += inputOf(*s);
        QCOMPARE(total, (1300 - 120 + 9999) + (6100 - 840));

        // Locked: the sessions stay as they were, and the next reload reads it.
        sqlite3* h = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
        QCOMPARE(sqlite3_exec(h,
                              "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                              "DELETE FROM session",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        const Catalogue locked = load(second.cache);
        QCOMPARE(sessionsOf(locked, u"opencode"_s).size(), 2);
        QVERIFY(locked.cache.opencode.value(db).busy);
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        const Catalogue unlocked = load(locked.cache);
        QCOMPARE(unlocked.filesRead, 1);
        QVERIFY(!unlocked.cache.opencode.value(db).busy);
        QCOMPARE(sessionsOf(unlocked, u"opencode"_s).size(), 2);
    }

    // The homes named by the environment; a folder that is not absolute
    // leaves the session under the agent's own folder.
    void environment()
    {
        const QString copilotHome = tmpDir() + u"/copilot-elsewhere"_s;
        const QString qwenHome = tmpDir() + u"/qwen-elsewhere"_s;
        qputenv("COPILOT_HOME", copilotHome.toUtf8());
        qputenv("QWEN_HOME", qwenHome.toUtf8());
        qputenv("OPENCODE_DB", "elsewhere.db");
        copyFixture(u"copilot-1.0.57"_s, copilotHome);
        copyFixture(u"opencode-1.19.5"_s, tmpDir() + u"/oc"_s);
        writeFile(opencodeDir() + u"/elsewhere.db"_s, readFile(tmpDir() + u"/oc/opencode.db"_s));
        writeFile(qwenHome + u"/projects/x/chats/eeeeeeee-0000-4000-8000-000000000001.jsonl"_s,
                  j("{'uuid':'a','sessionId':'q-9','timestamp':'2026-04-01T10:00:00.000Z','type':'"
                    "user','cwd':'relative/dir','message':{'parts':[{'text':'hi'}]}}\n"));
        const Catalogue c = load();
        QCOMPARE(sessionsOf(c, u"copilot"_s).size(), 1);
        QCOMPARE(sessionsOf(c, u"opencode"_s).size(), 1);
        QCOMPARE(sessionsOf(c, u"opencode"_s).front()->file, opencodeDir() + u"/elsewhere.db"_s);
        QCOMPARE(c.sessions.value(qwenHome + u"/projects/x"_s).size(), 1);
        reset();
        QDir(qwenHome).removeRecursively();
    }
};

COBALTROW_TEST_MAIN(MoreAgentsCatalogueTest)
#include "MoreAgentsCatalogueTest.moc"
