// The history store, through the Store as the app uses it: real transcript
// folders, a real SQLite file, Stores started afresh as after a restart.

#include "catalogue/Cost.h"
#include "catalogue/HistoryPacking.h"
#include "catalogue/HistoryStore.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "support/HistoryStores.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString root()
{
    return claudeProjectsRoot();
}

QString storePath()
{
    return HistoryDatabase::defaultPath();
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray ts(int minute)
{
    return QByteArray("2026-11-10T06:") + QByteArray::number(minute).rightJustified(2, '0') +
           ":00.000Z";
}

// A Claude transcript for `cwd`: a prompt and `records` messages of
// 1000 input tokens each, from `minute` on.
QByteArray transcript(const QString& cwd, int minute, int records, const QByteArray& prompt = "hi")
{
    QByteArray out = "{\"type\":\"user\",\"cwd\":\"" + cwd.toUtf8() + "\",\"timestamp\":\"" +
                     ts(minute) + "\",\"message\":{\"content\":\"" + prompt + "\"}}\n";
    for (int i = 0; i < records; ++i)
        out += "{\"type\":\"assistant\",\"timestamp\":\"" + ts(minute + i + 1) +
               "\",\"message\":{\"id\":\"m" + QByteArray::number(minute * 100 + i) +
               "\",\"model\":\"claude-sonnet-4\",\"usage\":{\"input_tokens\":1000}}}\n";
    return out;
}

QString folder(const QString& cwd)
{
    return root() + u'/' + QString(cwd).replace(u'/', u'-');
}

void reload(Store& store)
{
    cobaltrow::test::reloadAndKeep(store);
}

// A Store on the history store, as the app starts one.
std::unique_ptr<Store> started()
{
    return cobaltrow::test::startedOnHistory();
}

// "id:records" for each session of a project, archived ones marked "*".
QStringList sessionsOf(const Store& store, const QString& project)
{
    QStringList out;
    for (const Session& s : store.sessionsFor(project))
        out.append(s.id + u':' + QString::number(s.records.size()) + (s.archived ? u"*"_s : u""_s));
    out.sort();
    return out;
}

qint64 inputOf(const Store& store)
{
    qint64 sum = 0;
    for (const QList<Session>& list : store.sessions())
        for (const Session& s : list)
            sum += sessionTotals(s, store.prices()).input;
    return sum;
}

void removeAll()
{
    QDir(root()).removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm", ".lock", ".damaged", ".damaged-wal"})
        QFile::remove(storePath() + QLatin1String(suffix));
    QFile::remove(PriceStore::dir() + u"/history.json"_s);
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { removeAll(); }

    // What the files do after a first reload, and what the store then shows,
    // at once and after a restart.
    void files_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("sessions");
        QTest::addColumn<qint64>("input");
        QTest::newRow("nothing") << "none" << QStringList{"a:2", "b:3"} << qint64(5000);
        QTest::newRow("a file deleted: kept, archived")
            << "delete" << QStringList{"a:2", "b:3*"} << qint64(5000);
        QTest::newRow("a file that comes back")
            << "return" << QStringList{"a:2", "b:4"} << qint64(6000);
        QTest::newRow("a rewritten file: followed")
            << "rewrite" << QStringList{"a:2", "b:1"} << qint64(3000);
        QTest::newRow("a copy of the same session elsewhere")
            << "copy" << QStringList{"a:2"} << qint64(5000);
        QTest::newRow("a folder's transcript gone, its sub-agents left")
            << "subagents" << QStringList{"a:2", "b:4*"} << qint64(6000);
    }
    void files()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, sessions);
        QFETCH(qint64, input);
        const QString b = folder(u"/w/app"_s) + u"/b.jsonl"_s;
        write(folder(u"/w/app"_s) + u"/a.jsonl"_s, transcript(u"/w/app"_s, 0, 2));
        write(b, transcript(u"/w/app"_s, 10, 3));
        if (change == u"subagents")
            write(folder(u"/w/app"_s) + u"/b/subagents/agent-1.jsonl"_s,
                  transcript(u"/w/app"_s, 20, 1));
        {
            auto store = started();
            QCOMPARE(store->historyState(), Store::HistoryState::Ready);
        }

        if (change == u"delete" || change == u"subagents") {
            QFile::remove(b);
        } else if (change == u"return") {
            QFile::remove(b);
            auto store = started();
            QCOMPARE(sessionsOf(*store, u"/w/app"_s), (QStringList{"a:2", "b:3*"}));
            write(b, transcript(u"/w/app"_s, 10, 4));
        } else if (change == u"rewrite") {
            write(b, transcript(u"/w/app"_s, 10, 1, "rewritten"));
        } else if (change == u"copy") {
            write(folder(u"/w/other"_s) + u"/b.jsonl"_s, transcript(u"/w/other"_s, 10, 3));
            QFile::remove(b);
        }

        auto store = started();
        QCOMPARE(sessionsOf(*store, u"/w/app"_s), sessions);
        QCOMPARE(inputOf(*store), input);
        if (change == u"copy")
            QCOMPARE(sessionsOf(*store, u"/w/other"_s), QStringList{"b:3"});
        const int archived = sessions.filter(u"*"_s).size();
        QCOMPARE(store->archivedCount(), archived);
        // The time it was first found missing stays from start to start.
        std::optional<Instant> since;
        for (const Session& s : store->sessionsFor(u"/w/app"_s))
            if (s.archived)
                since = s.archived;
        auto again = started();
        QCOMPARE(sessionsOf(*again, u"/w/app"_s), sessions);
        for (const Session& s : again->sessionsFor(u"/w/app"_s))
            if (s.archived)
                QCOMPARE(s.archived, since);
    }

    // The Store that made the store goes on reloading: the start from an
    // empty store ends like any other.
    void laterReloads()
    {
        const QString a = folder(u"/w/app"_s) + u"/a.jsonl"_s;
        write(a, transcript(u"/w/app"_s, 0, 2));
        auto store = started();
        QCOMPARE(store->historyState(), Store::HistoryState::Ready);
        QFile::remove(a);
        reload(*store);
        QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{"a:2*"});
        write(a, transcript(u"/w/app"_s, 0, 3));
        reload(*store);
        QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{"a:3"});
    }

    // A start publishes what the store holds before it looks at a file: the
    // first publication still shows a transcript deleted since as it was,
    // the check after it archives it.
    void startsFromTheStore()
    {
        write(folder(u"/w/app"_s) + u"/a.jsonl"_s, transcript(u"/w/app"_s, 0, 2));
        started();
        QFile::remove(folder(u"/w/app"_s) + u"/a.jsonl"_s);
        Store store;
        store.useHistory();
        QSignalSpy published(&store, &Store::sessionsChanged);
        const QFuture<void> done = store.reload();
        QVERIFY(published.wait(10000));
        QCOMPARE(sessionsOf(store, u"/w/app"_s), QStringList{"a:2"});
        QVERIFY(store.loading());
        QCOMPARE(store.lastReload().files, 0);
        QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }, 60000));
        QCOMPARE(published.count(), 2);
        QCOMPARE(sessionsOf(store, u"/w/app"_s), QStringList{"a:2*"});
        // Nothing changed: the check publishes nothing.
        store.waitForHistory();
        Store unchanged;
        unchanged.useHistory();
        QSignalSpy once(&unchanged, &Store::sessionsChanged);
        reload(unchanged);
        QCOMPARE(once.count(), 1);
    }

    // The setting off forgets every archived session, keeps no new one,
    // and stays off; Forget removes chosen ones for good.
    void settingAndForget()
    {
        const QString dir = folder(u"/w/app"_s);
        write(dir + u"/a.jsonl"_s, transcript(u"/w/app"_s, 0, 2));
        write(dir + u"/b.jsonl"_s, transcript(u"/w/app"_s, 10, 3));
        write(dir + u"/c.jsonl"_s, transcript(u"/w/app"_s, 20, 1));
        write(dir + u"/d/subagents/agent-1.jsonl"_s, transcript(u"/w/app"_s, 30, 1));
        write(folder(u"/w/gone"_s) + u"/e.jsonl"_s, transcript(u"/w/gone"_s, 40, 1));
        started();
        QFile::remove(dir + u"/b.jsonl"_s);
        QFile::remove(dir + u"/c.jsonl"_s);
        QDir(folder(u"/w/gone"_s)).removeRecursively();
        {
            auto store = started();
            QCOMPARE(sessionsOf(*store, u"/w/app"_s), (QStringList{"a:2", "b:3*", "c:1*", "d:1*"}));
            // A project left with archived sessions alone stays listed.
            QCOMPARE(sessionsOf(*store, u"/w/gone"_s), QStringList{"e:1*"});
            QSignalSpy forgotten(store.get(), &Store::sessionsForgotten);
            store->forget({{u"/w/app"_s, u"claude"_s, u"b"_s},
                           {u"/w/app"_s, u"claude"_s, u"d"_s},
                           {u"/w/app"_s, u"claude"_s, u"a"_s},
                           {u"/w/gone"_s, u"claude"_s, u"e"_s}});
            QCOMPARE(forgotten.count(), 1);
            QCOMPARE(forgotten.first().first().value<QList<SessionKey>>().size(), 3);
            QCOMPARE(sessionsOf(*store, u"/w/app"_s), (QStringList{"a:2", "c:1*"}));
            QVERIFY(std::none_of(store->projects().cbegin(), store->projects().cend(),
                                 [](const Project& p) { return p.path == u"/w/gone"_s; }));
            store->waitForHistory();
        }
        {
            // Forgotten ones stay away, the sub-agents' one included.
            auto store = started();
            QCOMPARE(sessionsOf(*store, u"/w/app"_s), (QStringList{"a:2", "c:1*"}));
            QVERIFY(store->keepsDeleted());
            store->setKeepDeleted(false);
            QCOMPARE(store->archivedCount(), 0);
            QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{"a:2"});
            store->waitForHistory();
        }
        QFile::remove(dir + u"/a.jsonl"_s);
        auto store = started();
        QVERIFY(!store->keepsDeleted());
        QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{});
        // On again: the sub-agents' session is made again (it was forgotten
        // before the setting went off, and stays so).
        store->setKeepDeleted(true);
        reload(*store);
        QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{});
    }

    // A store SQLite cannot read is set aside and made again from the files;
    // one written by a newer version is left as it is.
    void damagedAndNewer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("a zeroed page") << "zeroed";
        QTest::newRow("another database") << "foreign";
        QTest::newRow("a newer version") << "newer";
    }
    void damagedAndNewer()
    {
        QFETCH(QString, kind);
        write(folder(u"/w/app"_s) + u"/a.jsonl"_s, transcript(u"/w/app"_s, 0, 2));
        write(folder(u"/w/app"_s) + u"/b.jsonl"_s, transcript(u"/w/app"_s, 10, 3));
        started();
        QFile::remove(folder(u"/w/app"_s) + u"/b.jsonl"_s);
        started(); // b is archived now
        QVERIFY(!QFile::exists(storePath() + u"-wal"_s) ||
                QFileInfo(storePath() + u"-wal"_s).size() == 0);

        if (kind == u"garbage") {
            write(storePath(), QByteArray(20000, 'x'));
        } else if (kind == u"zeroed") {
            QFile f(storePath());
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 size = f.size();
            QVERIFY(size > 3 * 16384);
            f.seek(16384); // the second page: a table's
            f.write(QByteArray(size - 16384, '\0'));
        } else {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(storePath()).constData(), &db), SQLITE_OK);
            const char* sql =
                kind == u"newer" ? "PRAGMA user_version = 99;" : "PRAGMA application_id = 7;";
            QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        QFile before(storePath());
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        auto store = started();
        if (kind == u"newer") {
            QCOMPARE(store->historyState(), Store::HistoryState::Newer);
            QVERIFY(store->historyNote().contains(u"newer version"_s));
            QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{"a:2"});
            store.reset();
            QFile after(storePath());
            QVERIFY(after.open(QIODevice::ReadOnly));
            QCOMPARE(after.readAll(), bytes);
            QVERIFY(!QFile::exists(storePath() + u".damaged"_s));
            return;
        }
        QCOMPARE(store->historyState(), Store::HistoryState::Rebuilt);
        QCOMPARE(store->historyAside(), storePath() + u".damaged"_s);
        QVERIFY(store->historyNote().contains(storePath() + u".damaged"_s));
        QFile aside(storePath() + u".damaged"_s);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), bytes);
        // Made again from the files that exist: the archived session is in
        // the set-aside file only.
        QCOMPARE(sessionsOf(*store, u"/w/app"_s), QStringList{"a:2"});
        store.reset();
        auto again = started();
        QCOMPARE(again->historyState(), Store::HistoryState::Ready);
        QCOMPARE(sessionsOf(*again, u"/w/app"_s), QStringList{"a:2"});
    }

    // A second process reads the store but never writes it.
    void oneWriter()
    {
        write(folder(u"/w/app"_s) + u"/a.jsonl"_s, transcript(u"/w/app"_s, 0, 2));
        auto first = started();
        HistoryDatabase other(storePath());
        QCOMPARE(other.open(), HistoryDatabase::Open::Busy);
        QVERIFY(!other.isWritable());
        const std::optional<HistorySnapshot> read = other.readCatalogue();
        QVERIFY(read);
        QCOMPARE(read->sessions.value(u"/w/app"_s).size(), 1);
        QVERIFY(!other.write(*read));
    }

    // Packed values come back exactly; damaged blobs do not come back.
    void packing()
    {
        Session s;
        s.id = u"id"_s;
        s.agent = u"codex"_s;
        s.file = u"/f/\u00e9.jsonl"_s;
        s.start = 1.7e9 + 0.1234567;
        s.end = s.start + 10;
        s.firstPrompt = u"line\nnext"_s;
        s.turns = 3;
        s.otherFiles = {u"/f/x"_s};
        s.archived = 1.8e9;
        s.records = {{1.7e9 + 0.001, u"m1"_s, 1, 2, 3, 4, 1},
                     {1.7e9 + 1.0 / 3.0, u"m2"_s, -5, 0, std::numeric_limits<qint64>::max(), 0, 0},
                     {std::nan(""), QString(), 0, 0, 0, 0, 0},
                     {1.7e9 + 2, u"m1"_s, 1, 1, 1, 1, 1}};
        HistoryPacking::NamePool names;
        const QByteArray blob = HistoryPacking::packSession(s);
        const std::optional<Session> back = HistoryPacking::unpackSession(blob, names);
        QVERIFY(back);
        QCOMPARE(back->records.size(), 4);
        QVERIFY(std::isnan(back->records[2].date));
        Session a = *back;
        Session b = s;
        a.records.removeAt(2);
        b.records.removeAt(2);
        QCOMPARE(a, b);
        // The names of one load share their text.
        QCOMPARE(back->records[0].model.constData(), back->records[3].model.constData());
        for (qsizetype cut = 0; cut < blob.size(); ++cut)
            QVERIFY(!HistoryPacking::unpackSession(QByteArrayView(blob).first(cut), names));
        QVERIFY(!HistoryPacking::unpackSession(blob + QByteArray(1, '\0'), names));
    }
};

COBALTROW_TEST_MAIN(HistoryTest)
#include "HistoryTest.moc"
