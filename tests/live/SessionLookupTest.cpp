// Which transcript a claude process that holds none open is taken to write:
// the one of its working folder's transcript folder modified last since it
// started, looked for among every entry the folder holds.
#include "AgentChildren.h"
#include "catalogue/Project.h"
#include "live/AgentSession.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/time.h>

namespace {

// Sets the modification time of `path` (of the link itself for a link)
// `secondsAgo` seconds back.
bool age(const QString& path, int secondsAgo)
{
    const qint64 t = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const timeval times[2] = {{time_t(t), 0}, {time_t(t), 0}};
    return ::lutimes(QFile::encodeName(path).constData(), times) == 0;
}

} // namespace

class SessionLookupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Entries "name:kind:age" (kind f for a file, d for a folder, l for a
    // link to a file of that age elsewhere, x for a link to nothing); the
    // process started 100 seconds ago.
    void newestSinceStart_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the newest since the start")
            << QStringList{"old.jsonl:f:3600", "mid.jsonl:f:50", "new.jsonl:f:10"} << "new.jsonl";
        QTest::newRow("none since the start") << QStringList{"old.jsonl:f:3600"} << "";
        QTest::newRow("an empty folder") << QStringList{} << "";
        QTest::newRow("other names are no transcripts")
            << QStringList{"mid.jsonl:f:50", "a.txt:f:1", "b.jsonl.bak:f:1", "jsonl:f:1"}
            << "mid.jsonl";
        QTest::newRow("a hidden transcript counts")
            << QStringList{"mid.jsonl:f:50", ".jsonl:f:5"} << ".jsonl";
        QTest::newRow("a folder named as a transcript is none")
            << QStringList{"mid.jsonl:f:50", "x.jsonl:d:1"} << "mid.jsonl";
        QTest::newRow("a link counts by what it links to")
            << QStringList{"mid.jsonl:f:50", "link.jsonl:l:5"} << "link.jsonl";
        QTest::newRow("a link to nothing is none")
            << QStringList{"mid.jsonl:f:50", "dead.jsonl:x:1"} << "mid.jsonl";
        QTest::newRow("names with spaces and non-ASCII letters")
            << QStringList{"a b.jsonl:f:20", "\u00e9t\u00e9 \u2014 1.jsonl:f:5"}
            << "\u00e9t\u00e9 \u2014 1.jsonl";
    }
    void newestSinceStart()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, expected);
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath() + "/" +
                             QTest::currentDataTag();
        const QString work = base + "/work folder";
        const QString root = base + "/projects";
        const QString folder = root + "/" + encodeClaudeDir(work);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(base + "/elsewhere"));
        for (const QString& e : entries) {
            const QStringList parts = e.split(':');
            const QString path = folder + "/" + parts[0];
            const int secondsAgo = parts[2].toInt();
            if (parts[1] == "f") {
                cobaltrow::test::writeText(QFile::encodeName(path).toStdString(), "{}\n");
            } else if (parts[1] == "d") {
                QVERIFY(QDir().mkpath(path));
            } else {
                const QString target = base + "/elsewhere/" + parts[0] + ".data";
                if (parts[1] == "l") {
                    cobaltrow::test::writeText(QFile::encodeName(target).toStdString(), "{}\n");
                    QVERIFY(age(target, secondsAgo));
                }
                QVERIFY(QFile::link(target, path));
                continue; // the link's own time must not count
            }
            QVERIFY(age(path, secondsAgo));
        }

        // A real process, holding no transcript open.
        auto child = agentchildren::start(
            agentchildren::sleeperNamed(cobaltrow::test::tmpDir() + "/bin", "claude"), work);
        QVERIFY(child);
        AgentProcess process{int(child->processId()), "claude", work, 0, "01:40"};
        process.started = double(QDateTime::currentSecsSinceEpoch() - 100);
        QCOMPARE(claudeSessionFile(process, root),
                 expected.isEmpty() ? QString() : folder + "/" + expected);
        agentchildren::stop(child.get());
    }
};

COBALTROW_TEST_MAIN(SessionLookupTest)
#include "SessionLookupTest.moc"
