#pragma once

// A throw-away Git repository for the review tests, driven by the real
// /usr/bin/git through QProcess so that setting up a case does not depend on
// the code under test.

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class GitRepo {
public:
    GitRepo() : m_dir(cobaltrow::test::tmpDir() + QStringLiteral("/repo-XXXXXX"))
    {
        git({"init", "-q"});
    }

    QString path() const { return m_dir.path(); }
    QString file(const QString& rel) const { return m_dir.filePath(rel); }

    // Runs git in the repository; fails the test when it does not exit 0.
    QString git(const QStringList& args, bool mustSucceed = true) const
    {
        QProcess p;
        p.setProgram(QStringLiteral("/usr/bin/git"));
        p.setArguments(QStringList{QStringLiteral("-C"), path()} + args);
        p.start();
        p.waitForFinished(60000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (mustSucceed && (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0))
            qWarning("git %s failed: %s", qPrintable(args.join(u' ')),
                     p.readAllStandardError().constData());
        return out;
    }

    void write(const QString& rel, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(file(rel)).path());
        QFile f(file(rel));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(rel));
        f.write(bytes);
    }
    QByteArray read(const QString& rel) const
    {
        QFile f(file(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& rel) const { return QFileInfo::exists(file(rel)); }

    void commitAll(const QString& message = QStringLiteral("base"))
    {
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
    }

    // The full message of the last commit.
    QString headMessage() const { return git({"log", "-1", "--format=%B"}); }

private:
    QTemporaryDir m_dir;
};
