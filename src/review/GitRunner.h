#pragma once

#include "process/RunProcess.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// How one Git command runs.
struct GitRun {
    // For `commit` only: the repository's hooks run, and its settings apply
    // as they would in a terminal. Every other command runs neutralised.
    bool repositoryHooks = false;
    // Standard input (a patch for `git apply`); none: the null device.
    std::optional<QString> stdinText;
    // Time limit, cancel flag, grace, raw output. The environment is the
    // runner's.
    RunOptions process;
};

// The one way the program runs Git: "/usr/bin/git --no-pager -C <folder> ...".
//
// Every command except a commit runs with the repository's command-running
// settings neutralised, so that looking at a repository never runs a program
// it names: no fsmonitor, no hooks (core.hooksPath=/dev/null), no clean,
// smudge or process filter and no merge driver of any name the configuration
// defines (each set empty, which Git takes as none), no external diff or
// textconv (--no-ext-diff --no-textconv on diff, log and show), no recursion
// into submodules (whose own settings are not ours to neutralise), no
// transport at all (so a partial clone cannot fetch through a configured
// upload-pack or helper), no pager, editor, signature check or prompt, and no
// optional lock (a status leaves the index alone). Paths are literal
// (--literal-pathspecs). The environment is this program's, with the Git
// variables that redirect Git or name programs removed.
//
// A commit keeps the repository's hooks and settings (the user's intent): it
// only gets the cleaned environment and no pager.
//
// The filter and merge driver names come from one `git config` read per
// runner, made through the runner itself on the first neutralised command;
// when that read fails, no command runs and its failure is the result. A
// runner is meant for one operation on one thread.
class GitRunner {
public:
    explicit GitRunner(QString folder);

    // The fixed location of Git.
    static const QString& program();

    const QString& folder() const { return m_folder; }

    // Runs `git <args>` (args[0] is the Git command) in the folder. Blocks
    // while Git runs.
    ShellResult run(const QStringList& args, const GitRun& how = {}) const;

    // core.hooksPath as the repository's configuration sets it (our own
    // override aside), `~/` expanded; none when it is not set. Read with the
    // driver names.
    std::optional<QString> hooksPath() const;

    // The arguments after the program and the environment of `args` run as
    // `how` says; for tests and for run().
    struct Invocation {
        QStringList args;
        QList<QByteArray> environment;
        std::optional<ShellResult> failure; // the configuration could not be read
    };
    Invocation invocation(const QStringList& args, bool repositoryHooks) const;

private:
    struct Config {
        QStringList filters;
        QStringList mergeDrivers;
        std::optional<QString> hooksPath;
        std::optional<ShellResult> failure;
    };
    const Config& config() const;

    QString m_folder;
    mutable std::optional<Config> m_config;
};
