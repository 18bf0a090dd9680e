#pragma once

// Runs one test function of this test program again in a private mount
// namespace, in which outside programs at fixed paths (/usr/bin/git, /bin/ps,
// lsof) are replaced by bind mounts, or /usr/bin by a copy without them. The rest
// of the machine never sees the change. Needs root and unshare(1); callers
// skip when it is not available.

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace isolated {

inline const char* childVariable = "COBALTROW_ISOLATED_CHILD";

// True inside the re-run: the replaced programs are in place.
inline bool inChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

// Whether a private mount namespace with bind mounts can be made here (root,
// with the right to mount; containers may deny it).
inline bool available()
{
    static const bool ok = [] {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/unshare")))
            return false;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                 QStringLiteral("-c"), QStringLiteral("mount --bind /dev/null /dev/null")});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }();
    return ok;
}

struct Mounts {
    // {source, target}: the target (a file, or a folder) shows the source.
    QList<QPair<QString, QString>> binds;
};

struct Outcome {
    int code = -1;
    QString output;
};

// Re-runs `function` (a test function name, "name:tag" for one data row) of
// this program with `mounts` applied.
inline Outcome run(const QString& function, const Mounts& mounts)
{
    QString script = QStringLiteral("set -e\n");
    QStringList args;
    auto arg = [&](const QString& v) {
        args << v;
        return QStringLiteral("\"${%1}\"").arg(args.size());
    };
    for (const auto& [source, target] : mounts.binds)
        script += QStringLiteral("mount --bind %1 %2\n").arg(arg(source), arg(target));
    script += QStringLiteral("exec %1 %2\n")
                  .arg(arg(QCoreApplication::applicationFilePath()), arg(function));

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/unshare"),
            QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                        QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"), script, QStringLiteral("sh")} +
                args);
    Outcome o;
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        o.output = QStringLiteral("the isolated run did not finish");
        return o;
    }
    o.output = QString::fromUtf8(p.readAll());
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return o;
}

// A stand-in for /usr/bin, to be bound over it: hard links to everything in
// it except the `removed` names, and the files of `replaced` under their
// names. Hard links need the same file system; entries that cannot be linked
// are left out.
inline QString binFolder(const QStringList& removed, const QList<QPair<QString, QString>>& replaced)
{
    static int serial = 0;
    const QString folder = cobaltrow::test::tmpDir() + QStringLiteral("/usr-bin-%1").arg(++serial);
    QDir().mkpath(folder);
    QStringList skip = removed;
    for (const auto& [name, file] : replaced)
        skip << name;
    const QDir bin(QStringLiteral("/usr/bin"));
    for (const QFileInfo& info :
         bin.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (skip.contains(info.fileName()))
            continue;
        const QByteArray from = QFile::encodeName(info.filePath());
        const QByteArray to = QFile::encodeName(folder + u'/' + info.fileName());
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t n = ::readlink(from.constData(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = 0;
                (void)::symlink(target, to.constData());
            }
        } else if (info.isFile()) {
            (void)::link(from.constData(), to.constData());
        }
    }
    for (const auto& [name, file] : replaced)
        QFile::copy(file, folder + u'/' + name);
    return folder;
}

// An executable shell script at `path`.
inline void writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace isolated

// In the parent: re-runs the current test function isolated and checks that
// all of it passed there. In the child: does nothing, and the test goes on.
#define ISOLATED_RUN(mounts)                                                                       \
    do {                                                                                           \
        if (!isolated::inChild()) {                                                                \
            if (!isolated::available())                                                            \
                QSKIP("needs root and unshare for a private mount namespace");                     \
            QString name = QString::fromLatin1(QTest::currentTestFunction());                      \
            if (QTest::currentDataTag())                                                           \
                name += u':' + QString::fromLatin1(QTest::currentDataTag());                       \
            const isolated::Outcome o = isolated::run(name, mounts);                               \
            if (o.code != 0)                                                                       \
                qWarning("%s", qPrintable(o.output));                                              \
            QCOMPARE(o.code, 0);                                                                   \
            return;                                                                                \
        }                                                                                          \
    } while (false)
