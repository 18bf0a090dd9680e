#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// What a child process left behind.
struct ShellResult {
    int code = -1; // exit status; -1 when the program could not be started or timed out
    QString out;   // standard output, UTF-8 with replacement characters
    QString err;   // standard error, or the reason the start failed
    // Standard output's bytes as they came, when RunOptions::keepOutBytes asked
    // for them (a name that is not UTF-8 cannot be told apart in `out`).
    QByteArray outBytes;
};

// What a caller may add to one run.
struct RunOptions {
    // The wait limit of this run in milliseconds; 0 or less: runProcessTimeoutMs().
    int timeoutMs = 0;
    // Checked while the child runs; once it reads true the child is ended as
    // at the time limit.
    const std::atomic<bool>* cancel = nullptr;
    // Ending the child: 0 kills its process group at once; more sends SIGTERM
    // to the group first, so that the child can clean up (Git removes its lock
    // files), and kills it after that many milliseconds.
    int terminateGraceMs = 0;
    // The child's whole environment as "NAME=value" entries; none: this
    // program's own.
    std::optional<QList<QByteArray>> environment;
    bool keepOutBytes = false;
};

// Runs `program` (an absolute path, no search, no shell) with `args`, drains
// both outputs concurrently and waits for it to end. Standard input is the null
// device, or a pipe fed with `stdinText`. The call ends with the child: its
// status is taken when it exits, and what is left in the pipes is read for at
// most a second more, so that something it left running with the pipes open
// cannot hold the caller. A child still running after the time limit is killed
// and reported as timed out (code -1, a note in `err`); one ended through
// `options.cancel` likewise, with the note "cancelled". A cancel that comes
// after the child has ended changes nothing: its status is the result. Safe
// to call from any thread.
ShellResult runProcess(const QString& program, const QStringList& args,
                       const std::optional<QString>& cwd = std::nullopt,
                       const std::optional<QString>& stdinText = std::nullopt,
                       const RunOptions& options = {});

// The wait limit used by runProcess, in milliseconds (60 s unless changed for tests).
int runProcessTimeoutMs();
void setRunProcessTimeoutMs(int ms);
