#pragma once

#include "live/AgentProcess.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

class ProcTable;

// Finds the coding agents running on this machine. Where /proc is mounted it
// reads the process table there; elsewhere one ps listing of every process
// and one lsof query for the working folders of the agents among them.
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

// agentOf() straight on the bytes of /proc/<pid>/cmdline (NUL-terminated
// words), without making its text first; the two always agree.
QString agentOfCmdline(std::string_view bytes);

// Whether the start of a command line holds its first two words whole (each
// followed by a space or a NUL): all that agentOfCmdline() looks at, so the
// rest of the line cannot change the agent it names.
bool holdsFirstWords(std::string_view head);

// The records of the agent processes in the text of
// `ps -axo pid=,pcpu=,etime=,command=`, in ps's order, without folders;
// the line of `ownPid` is skipped.
QList<AgentProcess> parsePs(const QString& text, qint64 ownPid);

// The columns the ps reader lists: the start (lstart) before the command line.
QString psColumns();

// The records of the agent processes in the text of
// `ps -axo pid=,pcpu=,etime=,lstart=,command=`, as parsePs() gives them, each
// with ps's lstart text as its startKey and, when that text is a date, the
// start it names. A line without a start is read as parsePs() reads it.
QList<AgentProcess> parsePsWithStarts(const QString& text, qint64 ownPid);

// Pid to working folder from the text of `lsof -a -d cwd -Fpn -p ...`.
QHash<int, QString> parseLsof(const QString& text);

// Gives each record its folder (or "—") and sorts by CPU as shown (one
// decimal), highest first, then by PID.
QList<AgentProcess> withFolders(QList<AgentProcess> records, const QHash<int, QString>& folders);

// The lsof program to use: the first of /usr/sbin/lsof and /usr/bin/lsof that
// exists, or none.
std::optional<QString> lsofProgram();

// Pid to working folder read from /proc/<pid>/cwd, for systems without lsof;
// a process that ended or whose folder cannot be read is left out.
QHash<int, QString> procFolders(const QList<AgentProcess>& records);

// The agent that `pid` runs now, found from its current command line the same
// way a scan finds it (from /proc or from ps, as the scan reads); empty when
// the process is gone or runs no agent.
QString currentAgent(int pid);

// What the process table says of `pid` now, read as a scan reads it: its
// agent (empty when it runs none) and startKey. None when it is gone.
std::optional<AgentProcess> currentProcess(int pid);

// What one /proc/<pid>/stat file says that a scan needs.
struct ProcStat {
    QString comm;          // the name between the parentheses
    char state = 0;        // "R", "S", ... "Z" for a process that ended, not yet reaped
    qint64 cpuTicks = 0;   // user plus system time, in clock ticks
    qint64 startTicks = 0; // start after boot, in clock ticks
};

// Reads the text of /proc/<pid>/stat; none when it is cut short or malformed.
// The name may hold spaces and parentheses: it ends at the last ")".
std::optional<ProcStat> parseStat(std::string_view text);

// The command line ps shows for the bytes of /proc/<pid>/cmdline: the
// NUL-terminated words joined with single spaces. Empty for no bytes.
QString commandLine(std::string_view bytes);

// ps's pcpu: CPU time over the time since the start, in per cent with one
// decimal (cut, not rounded); 0 for a process younger than one tick.
double cpuPercent(qint64 cpuTicks, qint64 elapsedTicks);

// ps's etime form of whole seconds: "mm:ss", "hh:mm:ss" or "d-hh:mm:ss".
QString fmtElapsed(qint64 seconds);

// Seconds back from now that an etime text names; none when it is no etime.
std::optional<qint64> parseElapsed(QStringView text);

// Whether the process table can be read from /proc here.
bool procAvailable();

// Which reader scan() uses; tests pin one. Auto picks /proc when available.
enum class Source { Auto, Proc, Ps };
void setSource(Source source);

// One scan through /proc: no child program runs. With a table, the command
// lines are read through the files it holds open from the last scan (and it
// is brought up to date); without one, every file is opened afresh.
QList<AgentProcess> scanProc(ProcTable* table = nullptr);

// One scan through ps and lsof (lsof missing: the folders from /proc).
QList<AgentProcess> scanPs();

// One scan by the chosen reader (the table serves the /proc reader only).
// Blocks on file reads or on ps and lsof, so call it off the interface thread.
QList<AgentProcess> scan(ProcTable* table = nullptr);

} // namespace ProcessScanner
