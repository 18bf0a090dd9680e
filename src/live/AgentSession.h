#pragma once

#include "catalogue/PriceRow.h"
#include "live/AgentProcess.h"
#include "live/SessionTally.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/CopilotEvents.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/QwenChat.h"
#include "transcripts/Session.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Which session each running agent is writing, read a little more at every
// refresh. Plain values and functions; everything here blocks on file reads,
// so it runs on the scan's background task.

// Where the agents keep their sessions.
struct SessionRoots {
    QString claude;          // ~/.claude/projects
    QString codex;           // the Codex home: $CODEX_HOME, else ~/.codex
    QString gemini;          // ~/.gemini/tmp
    QString copilot = {};    // the Copilot CLI home: $COPILOT_HOME, else ~/.copilot
    QString qwen = {};       // the Qwen Code home: $QWEN_HOME, else ~/.qwen
    QString opencode = {};   // OpenCode's data folder
    QString opencodeDb = {}; // $OPENCODE_DB, when set

    // The folders of the current user, as the catalogue finds them.
    static SessionRoots underHome();
};

// The part of a transcript's state that tells whether it changed.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// What the last refresh read of one transcript, for reading on from there.
struct FollowedFile {
    FileStamp stamp;
    std::optional<Session> session;
    std::shared_ptr<const ClaudeTranscript::ParseState> state;   // where the reader goes on from
    std::shared_ptr<const CodexRollout::ReadState> rolloutState; // the same for a codex rollout
    std::shared_ptr<const CopilotEvents::ReadState> eventsState; // ... a copilot events file
    std::shared_ptr<const QwenChat::ReadState> qwenState;        // ... a qwen log and telemetry
    // qwen: the telemetry file's stamp; opencode: the -wal's (none while it
    // is missing or empty).
    std::optional<FileStamp> besides;
    bool telemetry = false; // qwen: the records came from telemetry
    QString sessionId;      // opencode: the session read of the database
    qint64 bytesRead = 0;   // read from the file for this value (0 when it was unchanged)
    // How many of the session's first records are as the value this one went
    // on from had them (all when the file was unchanged, 0 when read whole).
    qsizetype keptRecords = 0;
    // The context window: the one the file reports (codex), or the one the
    // session's own prompts fill (gemini, whose figures hold its sub-agents').
    std::optional<qint64> window;
    std::optional<GeminiChat::Chat> chat; // the chat read (gemini)
    QStringList parts;                    // gemini: the session's other chats its value was made of
    // The figures of the session (with its sub-agents') as of this refresh;
    // kept with the file that a row's session is read from.
    std::shared_ptr<const SessionTally> tally;
};

// Transcript path -> what was read of it. Moved into each refresh and handed
// back, so one refresh reads only what the agents appended since the last
// (and, holding it alone, adds to the records in place).
using FollowedFiles = QHash<QString, FollowedFile>;

// The session of `file` as it is now: taken from `previous` when the file is
// unchanged, read on from it when the file only grew, else read whole.
FollowedFile followTranscript(const QString& file, const FollowedFile* previous);
// The same, taking `previous` over: its session is let go of before the
// file is read, so that the reader grows the records it holds in place.
FollowedFile followTranscript(const QString& file, FollowedFile&& previous);

// The same for a codex rollout.
FollowedFile followRollout(const QString& file, FollowedFile&& previous);

// The same for a gemini chat: taken from `previous` when the file is
// unchanged, else read whole (its reader does not read on from an offset).
FollowedFile followWholeFile(const QString& file, const QString& agent,
                             const FollowedFile* previous);

// Which session each rollout under the Codex home and each chat under the
// Gemini root is, kept from one refresh to the next so that a file is looked
// at again only when it changed.
struct SessionIndex {
    struct Rollout {
        FileStamp stamp;
        std::optional<CodexRollout::Identity> identity;
    };
    struct Chat {
        FileStamp stamp;
        std::optional<QString> sessionId;
    };
    QHash<QString, Rollout> rollouts;
    QHash<QString, Chat> chats;
};

// The rollouts of the Codex session that `rollout` is part of, as the
// catalogue joins them: the one whose session it is first (a sub-agent's
// parent, transitively), then the sub-agents' joined to it, in the order
// their records are merged. Just `rollout` when it is no rollout of the
// Codex home's listing. `index` is brought up to date.
QStringList codexSessionFiles(const QString& rollout, const QString& codexHome,
                              SessionIndex& index);
// The same for several rollouts at once (the Codex home listed once).
QList<QStringList> codexSessionFiles(const QStringList& rollouts, const QString& codexHome,
                                     SessionIndex& index);

// The chats of the Gemini session that `chat` is part of (as one of its
// files or one of its sub-agents'), as the catalogue joins them: its own in
// path order, and each sub-agent's. Just `chat` when it names no session of
// the Gemini root's listing. `index` is brought up to date.
struct ChatSessionFiles {
    QStringList chats;
    QList<QStringList> subagents;
};
ChatSessionFiles geminiSessionFiles(const QString& chat, const QString& geminiRoot,
                                    SessionIndex& index);

// What a row shows of the session an agent writes.
struct AgentSession {
    QString file;                   // the session file; empty when none was found
    std::optional<Session> session; // none when the file could not be read
    // Its figures, with its sub-agents' records (claude): tokens and cost
    // under the prices the refresh was given. Set with `session`.
    std::shared_ptr<const SessionTally> tally;
    // The latest prompt (input + cache write + cache read of the session's
    // latest record) and the context window it fills.
    qint64 prompt = 0;
    qint64 window = 0;

    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

// The window a session's prompts fill: 200,000 tokens, or 1,000,000 once any
// of its prompts has passed 200,000.
qint64 contextWindow(const Session& session);
// The prompt size of a record.
qint64 promptTokens(const UsageRecord& record);
// input + output + cache write + cache read over all records, saturating.
qint64 sessionTokens(const Session& session);

// The files below `root` that process `pid` holds open (links in
// /proc/<pid>/fd), whose names end in one of `suffixes`.
QStringList openFilesUnder(int pid, const QString& root, const QStringList& suffixes);

// The transcript a claude process writes: the .jsonl it holds open under
// roots.claude (a sub-agent transcript stands for its session's), else the
// one in its working folder's transcript folder modified last since it
// started; empty when none.
QString claudeSessionFile(const AgentProcess& process, const QString& claudeRoot);

// The session file of any agent process (codex: the rollout file it holds
// open, the newest of them; gemini: its chat recording; copilot: the
// events.jsonl it holds open, else the newest since it started of those
// whose session started in its folder; qwen: the log it holds open, else the
// newest since it started of its folder's; opencode: the database it holds
// open, else the one it uses by default); empty when none.
QString sessionFileOf(const AgentProcess& process, const SessionRoots& roots);

// The Qwen Code project folder name of a path: every character but an ASCII
// letter or digit made "-".
QString qwenFolderName(const QString& path);
// The parts of sessionFileOf() for those three agents.
QString copilotSessionFile(const AgentProcess& process, const QString& copilotHome);
QString qwenSessionFile(const AgentProcess& process, const QString& qwenHome);
QString openCodeDatabaseOf(const AgentProcess& process, const SessionRoots& roots);

// The sessions of `processes` (by pid) with `followed` brought up to date;
// files no process writes any more are dropped from it. The figures are
// priced by `prices` (the built-in table when none), which the caller tells
// apart by `pricesGeneration`. The records that `followed` holds are taken
// over where nothing else shares them.
// `index` (a fresh one when none) tells the Codex sessions apart.
QHash<int, AgentSession> followSessions(const QList<AgentProcess>& processes,
                                        const SessionRoots& roots, FollowedFiles& followed,
                                        const PriceTable* prices = nullptr,
                                        quint64 pricesGeneration = 0,
                                        SessionIndex* index = nullptr);

// The OpenCode session of a database that a process in `folder` writes: the
// newest session there without a parent, with its sub-agent sessions' records
// in its figures. The database is read again only when it or its -wal
// changed since `followed` had it; while it is locked the last figures stay.
AgentSession followOpenCode(const QString& database, const QString& folder, FollowedFiles& followed,
                            FollowedFiles& next, const PriceTable& prices,
                            quint64 pricesGeneration);

// The session an agent (`agent`) writes in `file`, read on from what
// `followed` holds of it and its sub-agents' files, which move into `next`.
// For codex, `joined` names the session's other rollouts (its sub-agents'),
// whose records count in its figures; for gemini, the session's other chats,
// then in `subagents` its sub-agents'; claude's sub-agents are found beside
// `file`, qwen's (counted when its records are not from telemetry) under its
// folder's subagents/<session id>/. Copilot events files and qwen logs are
// read on like rollouts.
AgentSession followSession(const QString& agent, const QString& file, FollowedFiles& followed,
                           FollowedFiles& next, const PriceTable& prices, quint64 pricesGeneration,
                           const QStringList& joined = {},
                           const QList<QStringList>& subagents = {});
