// One running window per user, with real starts of the built app: a second
// start brings the first one's window forward and exits 0, a killed run's
// socket is taken over, --new-instance runs beside, and cobaltrow-inspect
// runs beside the app with both updating the search index. Also the folder
// the lock and the socket live in.

#include "app/SingleInstance.h"
#include "app/MainWindow.h"
#include "catalogue/Store.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWait = 60000;

QString appPath()
{
    return qEnvironmentVariable("COBALTROW_APP");
}

QString runtimeFolder()
{
    return cobaltrow::test::runtimeDir() + QStringLiteral("/cobaltrow");
}

QString socketPath()
{
    return runtimeFolder() + QStringLiteral("/instance");
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Starts the built app offscreen in the sandbox (its home, its runtime folder).
std::unique_ptr<QProcess>
startApp(const QStringList& args = {},
         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(appPath(), args);
    return p;
}

// Asks the instance at the socket to come forward, as a second start does;
// true once it answered. Keeps trying while it is still starting.
bool answers(int timeoutMs = kWait)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(1000)) {
            socket.write("activate\n");
            if (socket.waitForBytesWritten(1000) && socket.waitForReadyRead(5000) &&
                socket.readLine().trimmed() == "ok")
                return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// Ends a process with SIGTERM and returns its exit code (-1 for a crash).
int terminate(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(kWait))
        return -2;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(appPath()).isExecutable(), "COBALTROW_APP names no program");
    }

    void cleanup() { QVERIFY(!QFileInfo::exists(socketPath())); }

    // The folder: made private, refused when it is not this user's folder.
    void folder_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("usable");
        QTest::newRow("missing") << "" << true;
        QTest::newRow("open to others") << "mode0755" << true;
        QTest::newRow("a link to a folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's") << "chown" << false;
        QTest::newRow("too long a path for a socket") << "long" << false;
    }
    void folder()
    {
        QFETCH(QString, setup);
        QFETCH(bool, usable);
        QTemporaryDir parent(cobaltrow::test::tmpDir() + QStringLiteral("/f-XXXXXX"));
        QString path = parent.path() + QStringLiteral("/cobaltrow");
        if (setup == QLatin1String("mode0755")) {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        } else if (setup == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(parent.path() + QStringLiteral("/elsewhere")));
            QVERIFY(QFile::link(parent.path() + QStringLiteral("/elsewhere"), path));
        } else if (setup == QLatin1String("file")) {
            cobaltrow::test::writeText(path.toStdString(), "x");
        } else if (setup == QLatin1String("chown")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(QDir().mkdir(path));
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        } else if (setup == QLatin1String("long")) {
            path = parent.path() + QLatin1Char('/') + QString(120, QLatin1Char('d'));
        }
        SingleInstance instance(path);
        const SingleInstance::Role role = instance.claim();
        QCOMPARE(role, usable ? SingleInstance::Role::Primary : SingleInstance::Role::Alone);
        QCOMPARE(instance.problem().isEmpty(), usable);
        if (usable) {
            QCOMPARE(modeOf(path), 0700);
            QVERIFY(QFileInfo::exists(instance.socketPath()));
        } else if (setup == QLatin1String("link")) {
            // Nothing was made through the link.
            QVERIFY(QDir(parent.path() + QStringLiteral("/elsewhere")).isEmpty());
        }
    }

    // Within one process: the lock is held once; it goes with its holder,
    // and a child process started meanwhile does not keep it.
    void lockGoesWithItsHolder()
    {
        const QString path = cobaltrow::test::tmpDir() + QStringLiteral("/lock");
        auto first = std::make_unique<SingleInstance>(path);
        QCOMPARE(first->claim(), SingleInstance::Role::Primary);
        SingleInstance second(path);
        QCOMPARE(second.claim(), SingleInstance::Role::Secondary);

        // A program that outlives the holder, as one the desktop opens a
        // link of the About window with (started detached, as Qt does).
        qint64 child = 0;
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {},
                                        &child));
        const QString socket = first->socketPath();
        first.reset();
        QVERIFY(!QFileInfo::exists(socket));
        SingleInstance third(path);
        const SingleInstance::Role role = third.claim();
        ::kill(pid_t(child), SIGKILL);
        QCOMPARE(role, SingleInstance::Role::Primary);
    }

    // The window of this process is the running one; a real second start
    // restores, raises and activates it, passes on its activation token and
    // exits 0.
    void secondStartBringsTheWindowForward()
    {
        Store store;
        MainWindow window(&store);
        SingleInstance instance;
        QCOMPARE(instance.folder(), runtimeFolder());
        QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
        connect(&instance, &SingleInstance::activationRequested, &window,
                &MainWindow::bringToFront);
        QSignalSpy asked(&instance, &SingleInstance::activationRequested);
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("launcher-token-1"));
        auto second = startApp({}, env);
        QVERIFY(second->waitForStarted());
        // The event loop runs meanwhile: this process answers.
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, kWait);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), QStringLiteral("launcher-token-1"));
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        QTRY_VERIFY(window.isActiveWindow());
    }

    // Two starts of the app: the second hands over and exits 0, the first
    // goes on, ends with 0 on SIGTERM and takes its socket with it.
    void twoStarts()
    {
        auto first = startApp();
        QVERIFY(first->waitForStarted());
        QVERIFY(answers());
        auto second = startApp();
        QVERIFY(second->waitForFinished(kWait));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(answers());
        QCOMPARE(terminate(*first), 0);
        QVERIFY(!QFileInfo::exists(socketPath()));
    }

    // A run killed outright leaves its socket behind; the next start takes
    // it over and is the running one for the start after it.
    void killedRunIsTakenOver()
    {
        auto killed = startApp();
        QVERIFY(answers());
        killed->kill();
        QVERIFY(killed->waitForFinished(kWait));
        QVERIFY(QFileInfo::exists(socketPath()));

        auto next = startApp();
        QVERIFY(answers());
        QCOMPARE(next->state(), QProcess::Running);
        auto third = startApp();
        QVERIFY(third->waitForFinished(kWait));
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(next->state(), QProcess::Running);
        QCOMPARE(terminate(*next), 0);
    }

    // --new-instance neither hands over nor disturbs the running one.
    void newInstanceRunsBeside()
    {
        auto first = startApp();
        QVERIFY(answers());
        auto beside = startApp({QStringLiteral("--new-instance")});
        QVERIFY(beside->waitForStarted());
        // A start that handed over would have ended by now.
        QVERIFY(!beside->waitForFinished(2000));
        QCOMPARE(terminate(*beside), 0);
        QVERIFY(QFileInfo::exists(socketPath()));
        QVERIFY(answers());
        QCOMPARE(terminate(*first), 0);
    }

    // cobaltrow-inspect takes no part: it runs beside the app, both updating
    // the one search index through SQLite's locking, and finds what the
    // history holds.
    void inspectBesideTheApp()
    {
        using namespace fixture;
        const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int s = 0; s < 60; ++s) {
            QList<QByteArray> lines;
            for (int i = 0; i < 200; ++i)
                lines << user(
                    t0.addSecs(s * 600 + i), QStringLiteral("/w/p%1").arg(s % 6),
                    QStringLiteral("message %1 of session %2 about tangerines%3")
                        .arg(i)
                        .arg(s)
                        .arg(s == 41 && i == 6 ? QStringLiteral(" and marmalade") : QString()));
            writeSession(QStringLiteral("/w/p%1").arg(s % 6), QStringLiteral("s%1").arg(s), lines);
        }
        auto app = startApp();
        QVERIFY(app->waitForStarted());
        QProcess inspect;
        inspect.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        inspect.start(qEnvironmentVariable("COBALTROW_INSPECT"),
                      {QStringLiteral("search"), QStringLiteral("marmalade")});
        QVERIFY(inspect.waitForFinished(kWait));
        QCOMPARE(inspect.exitStatus(), QProcess::NormalExit);
        QCOMPARE(inspect.exitCode(), 0);
        const QJsonArray hits = QJsonDocument::fromJson(inspect.readAllStandardOutput()).array();
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first()[QStringLiteral("session")].toString(), QStringLiteral("s41"));
        QCOMPARE(hits.first()[QStringLiteral("line")].toInt(), 7);
        // The app is still the running one, and answers.
        QVERIFY(answers());
        QCOMPARE(terminate(*app), 0);
        // Its socket and lock are the only files in the runtime folder.
        QCOMPARE(
            QDir(runtimeFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList{QStringLiteral("instance.lock")});
    }
};

COBALTROW_WIDGET_TEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
