// The search model over a Store's sessions: the check of the whole index once
// per start, damage a query meets, the files it could not index named, and
// several instances (cobaltrow-inspect search processes) sharing the index
// beside the model's writer.

#include "search/SearchModel.h"
#include "catalogue/Store.h"
#include "search/SearchTargets.h"
#include "sessions/TranscriptFixture.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr int kWait = 60000;

// The cache folder of the test function that runs.
QString cacheHome()
{
    return cobaltrow::test::baseDir() + QStringLiteral("/cache/") +
           QString::fromLatin1(QTest::currentTestFunction());
}

QString indexPath()
{
    return cacheHome() + QStringLiteral("/Cobaltrow/search.sqlite");
}

// A session of `prompts` prompts, each naming the session and a number.
QString writeSession(const QString& cwd, const QString& id, int prompts, const QString& word)
{
    QList<QByteArray> lines;
    for (int i = 0; i < prompts; ++i)
        lines << fixture::user(fixture::at(3, 1, 9, 0, i % 60), cwd,
                               QStringLiteral("%1 %2 prompt %3 of the session %4")
                                   .arg(word, id)
                                   .arg(i)
                                   .arg(QString::number(i * 7919, 36).repeated(8)));
    return fixture::writeSession(cwd, id, lines);
}

// Runs one update of the model (after a reload of the store).
bool reloadAndIndex(Store& store, SearchModel& model)
{
    QSignalSpy updated(&model, &SearchModel::updated);
    store.reload();
    return updated.wait(kWait) && !model.indexing();
}

QList<SearchIndex::Hit> searchNow(SearchModel& model, const QString& query,
                                  SearchModel::Answer* answer = nullptr)
{
    QFuture<SearchModel::Answer> f = model.search(query);
    while (!f.isFinished())
        QTest::qWait(5);
    if (answer)
        *answer = f.result();
    return f.result().hits;
}

// A page of the stored texts past the first (which every open reads),
// zeroed after every page has been copied back into the file.
void zeroLaterBodiesPage(const QString& path)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db,
                                "SELECT max(pageno), (SELECT page_size FROM pragma_page_size) FROM "
                                "dbstat WHERE name = 'bodies' AND pagetype = 'leaf'",
                                -1, &s, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(s), SQLITE_ROW);
    const qint64 page = sqlite3_column_int64(s, 0);
    const qint64 size = sqlite3_column_int64(s, 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
    QVERIFY(page > 2);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek((page - 1) * size));
    QCOMPARE(f.write(QByteArray(qsizetype(size), '\0')), size);
}

quint64 inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

class SearchModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void notIndexedText_data();
    void notIndexedText();
    void pageDamageFoundAtStart();
    void damagedTextFoundBySearch();
    void fullDiskIsNamed();
    void instancesShareTheIndex();
};

void SearchModelTest::init()
{
    // Each test its own index (as the inspect processes find it).
    qputenv("XDG_CACHE_HOME", cacheHome().toUtf8());
}

void SearchModelTest::initTestCase()
{
    writeSession(QStringLiteral("/w/alpha"), QStringLiteral("a1"), 300, QStringLiteral("heron"));
    writeSession(QStringLiteral("/w/beta"), QStringLiteral("b1"), 20, QStringLiteral("heron"));
}

void SearchModelTest::notIndexedText_data()
{
    QTest::addColumn<QList<SearchIndex::Problem>>("problems");
    QTest::addColumn<QString>("text");
    const SearchIndex::Problem a{"/h/a.jsonl", "/w", "a", "claude", "the disk is full"};
    const SearchIndex::Problem a2{"/h/a/subagents/x.jsonl", "/w", "a", "claude",
                                  "the disk is full"};
    const SearchIndex::Problem b{"/h/b.json", "/w", "b", "gemini", "it cannot be read"};
    const SearchIndex::Problem c{"/h/c.jsonl", "/v", "c", "codex", "1 lines longer than 512 MiB"};
    const SearchIndex::Problem d{"/h/d.jsonl", "/v", "d", "codex", "x"};
    QTest::newRow("none") << QList<SearchIndex::Problem>{} << QString();
    QTest::newRow("one session, two files")
        << QList<SearchIndex::Problem>{a, a2}
        << "1 session could not be indexed: a.jsonl (the disk is full)";
    QTest::newRow("three") << QList<SearchIndex::Problem>{a, b, a2, c}
                           << "3 sessions could not be indexed: a.jsonl (the disk is full); "
                              "b.json (it cannot be read); c.jsonl (1 lines longer than 512 MiB)";
    QTest::newRow("more than named")
        << QList<SearchIndex::Problem>{a, b, c, d}
        << QStringLiteral("4 sessions could not be indexed: a.jsonl (the disk is full); b.json (it "
                          "cannot be read); c.jsonl (1 lines longer than 512 MiB); \u2026");
}

void SearchModelTest::notIndexedText()
{
    QFETCH(QList<SearchIndex::Problem>, problems);
    QTEST(::notIndexedText(problems), "text");
}

void SearchModelTest::pageDamageFoundAtStart()
{
    {
        Store store;
        SearchModel model(&store, indexPath());
        QSignalSpy checked(&model, &SearchModel::checked);
        QVERIFY(reloadAndIndex(store, model));
        QVERIFY(checked.wait(kWait));
        QCOMPARE(checked.takeFirst().at(0).toBool(), false);
        QVERIFY(model.note().isEmpty());
        QCOMPARE(searchNow(model, QStringLiteral("heron")).size(), 2);
    }
    // A zeroed page that neither the open nor an update without changes
    // reads: the check once per start finds it.
    zeroLaterBodiesPage(indexPath());
    Store store;
    SearchModel model(&store, indexPath());
    QSignalSpy checked(&model, &SearchModel::checked);
    QSignalSpy updated(&model, &SearchModel::updated);
    store.reload();
    QVERIFY(checked.wait(kWait));
    QCOMPARE(checked.takeFirst().at(0).toBool(), true);
    QVERIFY2(model.note().contains(QStringLiteral("set aside")), qPrintable(model.note()));
    QVERIFY(QFile::exists(indexPath() + QStringLiteral(".damaged")));
    // Built again, and checked no more in this run.
    QTRY_VERIFY_WITH_TIMEOUT(updated.size() >= 2 && !model.indexing(), kWait);
    QCOMPARE(searchNow(model, QStringLiteral("heron")).size(), 2);
    QVERIFY(!checked.wait(300));
    SearchIndex index;
    QVERIFY(index.openForReading(indexPath()));
    QCOMPARE(index.quickCheck(), SearchIndex::Health::Sound);
}

void SearchModelTest::damagedTextFoundBySearch()
{
    Store store;
    SearchModel model(&store, indexPath());
    QSignalSpy checked(&model, &SearchModel::checked);
    QVERIFY(reloadAndIndex(store, model));
    QVERIFY(checked.wait(kWait)); // the check of the start
    checked.clear();
    // Every packed text of b1 no longer unpacks.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(indexPath()).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "UPDATE bodies SET body = x'05ffffffff' WHERE typeof(body) = 'blob' AND "
                          "id >> 32 = (SELECT id FROM files WHERE session = 'b1')",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    QVERIFY(sqlite3_changes(db) > 0);
    sqlite3_close(db);

    // What is listed has its text; that some did not read is said.
    SearchModel::Answer answer;
    for (const SearchIndex::Hit& h : searchNow(model, QStringLiteral("heron"), &answer))
        QVERIFY(!h.snippet.isEmpty());
    QVERIFY(answer.damaged);
    // The writer checks, sets the index aside and builds it again.
    QVERIFY(checked.wait(kWait));
    QCOMPARE(checked.takeFirst().at(0).toBool(), true);
    QVERIFY(model.note().contains(QStringLiteral("set aside")));
    QTRY_VERIFY_WITH_TIMEOUT(!model.indexing(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(searchNow(model, QStringLiteral("heron"), &answer).size(), 2, kWait);
    QVERIFY(!answer.damaged);
    QVERIFY(!answer.hits[1].snippet.isEmpty());
}

void SearchModelTest::fullDiskIsNamed()
{
    Store store;
    SearchModel model(&store, indexPath());
    QVERIFY(reloadAndIndex(store, model));
    QVERIFY(model.problems().isEmpty());
    // Two new sessions, while the index can grow by a few KiB only.
    writeSession(QStringLiteral("/w/gamma"), QStringLiteral("g1"), 400, QStringLiteral("ibis"));
    writeSession(QStringLiteral("/w/gamma"), QStringLiteral("g2"), 400, QStringLiteral("ibis"));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    rlimit small = before;
    small.rlim_cur = rlim_t(std::max(QFileInfo(indexPath()).size(),
                                     QFileInfo(indexPath() + QStringLiteral("-wal")).size()) +
                            8192);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    const bool indexed = reloadAndIndex(store, model);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
    QVERIFY(indexed);
    QVERIFY2(model.problemText().startsWith(
                 QStringLiteral("2 sessions could not be indexed: g1.jsonl (")),
             qPrintable(model.problemText()));
    QVERIFY(model.problemText().contains(QStringLiteral("g2.jsonl (")));
    QVERIFY(model.note().isEmpty());
    // With room again they are indexed, and the line goes.
    QVERIFY(reloadAndIndex(store, model));
    QCOMPARE(model.problemText(), QString());
    QCOMPARE(searchNow(model, QStringLiteral("ibis")).size(), 2);
}

void SearchModelTest::instancesShareTheIndex()
{
    // Six other instances (cobaltrow-inspect search, each a reload, an
    // update and a query) run again and again beside the model's writer,
    // which indexes a session that grows meanwhile.
    const QString inspect = qEnvironmentVariable("COBALTROW_INSPECT");
    QVERIFY(QFile::exists(inspect));
    Store store;
    SearchModel model(&store, indexPath());
    QVERIFY(reloadAndIndex(store, model));
    const QString wal = indexPath() + QStringLiteral("-wal");
    const QString shm = indexPath() + QStringLiteral("-shm");
    const quint64 walInode = inodeOf(wal), shmInode = inodeOf(shm);
    QVERIFY(walInode != 0 && shmInode != 0);

    // The -wal and -shm files are there all along: never deleted, never
    // replaced.
    int lost = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (inodeOf(wal) != walInode || inodeOf(shm) != shmInode)
            ++lost;
    });
    watch.start(1);

    constexpr int kInstances = 6;
    constexpr int kRuns = 8;
    QList<QString> failures;
    int finished = 0;
    std::vector<std::unique_ptr<QProcess>> runs;
    std::function<void(int, int)> start = [&](int instance, int run) {
        auto p = std::make_unique<QProcess>();
        QProcess* process = p.get();
        connect(process, &QProcess::finished, this, [&, process, instance, run] {
            const QByteArray out = process->readAllStandardOutput();
            const QByteArray err = process->readAllStandardError();
            const QJsonArray hits = QJsonDocument::fromJson(out).array();
            bool ok = process->exitCode() == 0 && hits.size() == 2 && err.isEmpty();
            for (const QJsonValue& h : hits)
                ok = ok && h.toObject().contains(QStringLiteral("more"));
            if (!ok)
                failures << QString::fromUtf8(err + out).left(300);
            if (run + 1 < kRuns)
                start(instance, run + 1);
            else
                ++finished;
        });
        process->start(inspect, {QStringLiteral("search"), QStringLiteral("heron")});
        runs.push_back(std::move(p));
    };
    for (int i = 0; i < kInstances; ++i)
        start(i, 0);
    const QString growing =
        writeSession(QStringLiteral("/w/alpha"), QStringLiteral("a2"), 5, QStringLiteral("stork"));
    for (int round = 0; finished < kInstances; ++round) {
        QFile f(growing);
        QVERIFY(f.open(QIODevice::Append));
        f.write(fixture::user(fixture::at(3, 2, 9, 0), QStringLiteral("/w/alpha"),
                              QStringLiteral("stork round %1").arg(round)) +
                '\n');
        f.close();
        QVERIFY(reloadAndIndex(store, model));
        QVERIFY(round < 2000);
    }
    watch.stop();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QCOMPARE(lost, 0);
    QVERIFY(model.note().isEmpty());
    QCOMPARE(
        QDir(QFileInfo(indexPath()).path()).entryList({QStringLiteral("*.damaged*")}, QDir::Files),
        QStringList());
    SearchIndex index;
    QVERIFY(index.open(indexPath()));
    QVERIFY(index.check());
    QCOMPARE(searchNow(model, QStringLiteral("stork")).size(), 1);
}

COBALTROW_TEST_MAIN(SearchModelTest)
#include "SearchModelTest.moc"
