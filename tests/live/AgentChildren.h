#pragma once

// Child processes for the live tests: real programs started under an agent's
// name (a link to /bin/sleep), in working folders of the test's choice.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QThread>

#include <memory>

#include <signal.h>

namespace agentchildren {

// A link named `name` to /bin/sleep in `binDir`.
inline QString sleeperNamed(const QString& binDir, const QString& name)
{
    QDir().mkpath(binDir);
    const QString path = binDir + "/" + name;
    if (!QFile::exists(path))
        QFile::link("/bin/sleep", path);
    return path;
}

// Starts `program 1000` in `folder`. With `blockTerm` the child starts with
// SIGTERM blocked, so a SIGTERM sent to it stays pending where the test can
// see it (pendingTerm) instead of ending it.
inline std::unique_ptr<QProcess> start(const QString& program, const QString& folder,
                                       bool blockTerm = false)
{
    QDir().mkpath(folder);
    auto p = std::make_unique<QProcess>();
    p->setProgram(program);
    p->setArguments({"1000"});
    p->setWorkingDirectory(folder);
    if (blockTerm) {
        p->setChildProcessModifier([] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        });
    }
    p->start();
    if (!p->waitForStarted())
        return nullptr;
    // The start is reported when the exec has closed the child's files,
    // which is before the new program's command line is in place: wait for
    // it, so that a scan right away sees the program and not an empty line.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p->processId()));
    QDeadlineTimer deadline(5000);
    while (cmdline.exists() && !deadline.hasExpired()) {
        if (cmdline.open(QIODevice::ReadOnly)) {
            const bool ready = !cmdline.readAll().isEmpty();
            cmdline.close();
            if (ready)
                break;
        }
        QThread::msleep(1);
    }
    return p;
}

// A process named `agent` (a link to /bin/sh in `binDir`) in `folder` that
// holds `file` open for appending while it sleeps; returned once the file is
// open, since until then nothing is held.
inline std::unique_ptr<QProcess> holding(const QString& binDir, const QString& agent,
                                         const QString& file, const QString& folder)
{
    const QString program = binDir + "/" + agent;
    QDir().mkpath(binDir);
    if (!QFile::exists(program))
        QFile::link("/bin/sh", program);
    QDir().mkpath(folder);
    auto p = std::make_unique<QProcess>();
    p->setProgram(program);
    p->setArguments({"-c", "exec 3>>\"$0\"; /bin/sleep 1000", file});
    p->setWorkingDirectory(folder);
    p->start();
    if (!p->waitForStarted())
        return nullptr;
    const QString fd3 = QStringLiteral("/proc/%1/fd/3").arg(p->processId());
    for (int i = 0; i < 200 && QFileInfo(QFile::symLinkTarget(fd3)).canonicalFilePath() !=
                                   QFileInfo(file).canonicalFilePath();
         ++i)
        QTest::qWait(10);
    return p;
}

// Whether a SIGTERM is pending for the process (kill() queues it before it
// returns, so this needs no waiting).
inline bool pendingTerm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            if (ok && (mask & (1ULL << (SIGTERM - 1))))
                return true;
        }
    }
    return false;
}

inline void stop(QProcess* p)
{
    if (p && p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished();
    }
}

} // namespace agentchildren
