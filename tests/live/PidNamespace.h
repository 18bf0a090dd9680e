#pragma once

// Runs one test function of this test program again as the first process of
// a PID namespace of its own, with its own /proc: there the numbers handed to
// new processes can be steered (/proc/sys/kernel/ns_last_pid), so that a test
// can give a pid that ended to another process. Needs root and unshare(1);
// callers skip when it is not available.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <unistd.h>

namespace pidns {

inline const char* childVariable = "COBALTROW_PID_NAMESPACE_CHILD";

// True inside the re-run.
inline bool inChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

inline QStringList unshare()
{
    return {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
            QStringLiteral("--")};
}

// Whether a PID namespace with its own /proc can be made here.
inline bool available()
{
    static const bool ok = [] {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/unshare")))
            return false;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/unshare"),
                unshare() + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        QStringLiteral("echo 50 > /proc/sys/kernel/ns_last_pid")});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }();
    return ok;
}

// Gives the next process started the number `pid` (in a PID namespace of our
// own, where nothing else starts processes meanwhile).
inline bool nextPidIs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(pid - 1)) > 0;
}

// Re-runs `function` ("name:tag" for one data row) of this program in a new
// PID namespace; its exit code and output.
inline std::pair<int, QString> run(const QString& function)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/unshare"),
            unshare() + QStringList{QCoreApplication::applicationFilePath(), function});
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("the run in a PID namespace did not finish")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

} // namespace pidns

// In the parent: re-runs the current test function in a PID namespace and
// checks that all of it passed there. In the child: does nothing.
#define PID_NAMESPACE_RUN()                                                                        \
    do {                                                                                           \
        if (!pidns::inChild()) {                                                                   \
            if (!pidns::available())                                                               \
                QSKIP("needs root and unshare for a PID namespace");                               \
            QString name = QString::fromLatin1(QTest::currentTestFunction());                      \
            if (QTest::currentDataTag())                                                           \
                name += u':' + QString::fromLatin1(QTest::currentDataTag());                       \
            const auto [code, output] = pidns::run(name);                                          \
            if (code != 0)                                                                         \
                qWarning("%s", qPrintable(output));                                                \
            QCOMPARE(code, 0);                                                                     \
            return;                                                                                \
        }                                                                                          \
    } while (false)
