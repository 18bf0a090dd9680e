#pragma once

#include "live/AgentProcess.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Finds the coding agents running on this machine: one ps listing of every
// process, one lsof query for the working folders of the agents among them.
// Every failure ends in a shorter or empty list; nothing is reported.
namespace ProcessScanner {

// The program names that count as agents, and the script interpreters looked
// through to the script they run. Matching is exact and case-sensitive.
const QStringList& agentNames();
const QStringList& interpreters();

// The folder text of a record whose working folder is unknown.
QString noFolder();

// The agent a command line runs ("node /x/claude --y" gives "claude"), or an
// empty text when it runs none.
QString agentOf(const QString& commandLine);

// The records of the agent processes in the text of
// `ps -axo pid=,pcpu=,etime=,command=`, in ps's order, without folders;
// the line of `ownPid` is skipped.
QList<AgentProcess> parsePs(const QString& text, qint64 ownPid);

// Pid to working folder from the text of `lsof -a -d cwd -Fpn -p ...`.
QHash<int, QString> parseLsof(const QString& text);

// Gives each record its folder (or "—") and sorts by CPU, highest first,
// keeping ps's order among equals.
QList<AgentProcess> withFolders(QList<AgentProcess> records, const QHash<int, QString>& folders);

// The lsof program to use: the first of /usr/sbin/lsof and /usr/bin/lsof that
// exists, or none.
std::optional<QString> lsofProgram();

// Pid to working folder read from /proc/<pid>/cwd, for systems without lsof;
// a process that ended or whose folder cannot be read is left out.
QHash<int, QString> procFolders(const QList<AgentProcess>& records);

// The agent that `pid` runs now, found from its current command line the same
// way a scan finds it; empty when the process is gone or runs no agent.
QString currentAgent(int pid);

// One scan: blocks while ps and lsof run, so call it off the interface thread.
QList<AgentProcess> scan();

} // namespace ProcessScanner
