// A child process writes the history store batch after batch and is killed
// (SIGKILL) in the middle of one: the store must open, pass its check and
// hold every batch that was committed, whole, and nothing of a batch that
// was not.

#include "catalogue/HistoryStore.h"
#include "support/TestEnv.h"

#include <QProcess>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kPerBatch = 150;

// Batch `n`'s sessions: project "/w/p<n>", kPerBatch sessions of 300
// records each, so that one write takes a while.
void addBatch(HistorySnapshot& s, int n)
{
    const QString project = QStringLiteral("/w/p%1").arg(n);
    s.projects.append({project, std::nullopt, false});
    QList<Session>& list = s.sessions[project];
    for (int i = 0; i < kPerBatch; ++i) {
        Session session;
        session.id = QStringLiteral("s%1-%2").arg(n).arg(i);
        session.agent = QStringLiteral("claude");
        session.file = project + u'/' + session.id + QStringLiteral(".jsonl");
        session.firstPrompt = QString(500, QLatin1Char('p'));
        session.start = 1.7e9 + n * 1000 + i;
        session.end = session.start + 300;
        for (int r = 0; r < 300; ++r)
            session.records.append(
                {session.start + r, QStringLiteral("claude-sonnet-4"), r, r * 2, r * 3, r * 4, 0});
        list.append(session);
    }
}

// The child: writes batch 1, 2, 3, ... and says "committed N" after each.
int child(const QString& path)
{
    HistoryDatabase db(path);
    if (db.open() != HistoryDatabase::Open::Created)
        return 3;
    HistorySnapshot s;
    for (int n = 1;; ++n) {
        addBatch(s, n);
        if (!db.write(s))
            return 4;
        std::printf("committed %d\n", n);
        std::fflush(stdout);
    }
}

} // namespace

class HistoryKillTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killDuringABatch_data()
    {
        QTest::addColumn<int>("after");   // the batch committed before the kill is sent
        QTest::addColumn<int>("delayUs"); // how long after it
        QTest::newRow("at once") << 2 << 0;
        QTest::newRow("during the next") << 3 << 2000;
        QTest::newRow("later in it") << 4 << 9000;
    }
    void killDuringABatch()
    {
        QFETCH(int, after);
        QFETCH(int, delayUs);
        const QString path =
            cobaltrow::test::tmpDir() + QStringLiteral("/kill-%1.sqlite").arg(after);
        QProcess p;
        p.setProgram(QCoreApplication::applicationFilePath());
        p.setArguments({QStringLiteral("--child"), path});
        p.start();
        QVERIFY(p.waitForStarted());
        int committed = 0;
        while (committed < after) {
            QVERIFY(p.waitForReadyRead(30000));
            while (p.canReadLine()) {
                const QByteArray line = p.readLine().trimmed();
                QVERIFY(line.startsWith("committed "));
                committed = line.mid(10).toInt();
            }
        }
        if (delayUs)
            QTest::qSleep(std::max(1, delayUs / 1000));
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        // Lines written before the kill are committed batches too.
        for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
            if (line.startsWith("committed "))
                committed = std::max(committed, line.mid(10).trimmed().toInt());

        HistoryDatabase db(path);
        QCOMPARE(db.open(), HistoryDatabase::Open::Ready);
        QVERIFY(db.check());
        const std::optional<HistorySnapshot> read = db.readCatalogue();
        QVERIFY2(read, qPrintable(db.lastError()));
        // Whole batches only: every committed one, and at most the one under
        // way when the kill came.
        const int batches = int(read->projects.size());
        QVERIFY2(
            batches == committed || batches == committed + 1,
            qPrintable(QStringLiteral("%1 batches, %2 committed").arg(batches).arg(committed)));
        HistorySnapshot expected;
        for (int n = 1; n <= batches; ++n)
            addBatch(expected, n);
        QCOMPARE(read->projects, expected.projects);
        QCOMPARE(read->sessions, expected.sessions);
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        return child(QString::fromLocal8Bit(argv[2]));
    }
    cobaltrow::test::prepareEnvironment();
    QCoreApplication app(argc, argv);
    HistoryKillTest tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "HistoryKillTest.moc"
