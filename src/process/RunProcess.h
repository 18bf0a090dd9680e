#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a child process left behind.
struct ShellResult {
    int code = -1;   // exit status; -1 when the program could not be started or timed out
    QString out;     // standard output, UTF-8 with replacement characters
    QString err;     // standard error, or the reason the start failed
};

// Runs `program` (an absolute path, no search, no shell) with `args`, drains
// both outputs concurrently and waits for it to end. Standard input is the null
// device, or a pipe fed with `stdinText`. A child still running after the time
// limit is killed and reported as timed out. Safe to call from any thread.
ShellResult runProcess(const QString& program, const QStringList& args,
                       const std::optional<QString>& cwd = std::nullopt,
                       const std::optional<QString>& stdinText = std::nullopt);

// The wait limit used by runProcess, in milliseconds (60 s unless changed for tests).
int runProcessTimeoutMs();
void setRunProcessTimeoutMs(int ms);
