#pragma once

#include "catalogue/Project.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/CopilotEvents.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/OpenCodeStore.h"
#include "transcripts/QwenChat.h"
#include "transcripts/Session.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Project path -> its sessions, newest first.
using SessionMap = QHash<QString, QList<Session>>;

// What tells one version of a file from another: a file whose identity is
// unchanged is taken from the previous reload instead of being read again.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at a path (symbolic links followed), or none.
std::optional<FileIdentity> fileIdentity(const QString& path);
// The same for a name inside an open folder.
std::optional<FileIdentity> fileIdentityAt(int dirFd, const QString& name);

// What a reload learnt about each file, for the next one. Lives in memory only.
struct CatalogueCache {
    struct File {
        FileIdentity identity;
        std::optional<Session> session; // the file's own parse
        // What the parse learnt, to go on from when the file only grew.
        std::shared_ptr<const ClaudeTranscript::ParseState> state;
    };
    struct Transcript {
        File file;
        // The sub-agent transcripts seen beside it, in listing order.
        QList<QPair<QString, FileIdentity>> subagents;
        // The session with the sub-agent records added (when it has one).
        std::optional<Session> merged;
    };
    QHash<QString, Transcript> transcripts;
    QHash<QString, File> subagents;
    // Sub-agent folders whose session transcript is missing, by the path
    // that transcript would have (its `file` has no identity and no session).
    QHash<QString, Transcript> orphans;

    // Codex rollouts and Gemini chats, each read on its own: how their files
    // join into sessions is decided again at every reload.
    struct Rollout {
        FileIdentity identity;
        std::optional<CodexRollout::Rollout> rollout;
        // What the read learnt, to go on from when the file only grew.
        std::shared_ptr<const CodexRollout::ReadState> state;
    };
    struct Chat {
        FileIdentity identity;
        std::optional<GeminiChat::Chat> chat;
    };
    QHash<QString, Rollout> codex;
    QHash<QString, Chat> gemini;

    // OpenCode databases, read whole when the file or its -wal changed; the
    // JSON storage's sessions (by session file, with its message folder).
    struct OpenCodeDb {
        FileIdentity identity;
        std::optional<FileIdentity> wal;
        bool busy = false; // the last read met a lock: read again next time
        OpenCodeStore::Database database;
    };
    struct OpenCodeJson {
        FileIdentity identity;
        std::optional<FileIdentity> messages;
        std::optional<OpenCodeStore::Stored> stored;
    };
    QHash<QString, OpenCodeDb> opencode;
    QHash<QString, OpenCodeJson> opencodeJson;
    // Copilot events files; Qwen Code logs (with their telemetry files) and
    // Gemini-style chats.
    struct Events {
        FileIdentity identity;
        std::optional<CopilotEvents::Events> events;
    };
    struct QwenLog {
        FileIdentity identity;
        std::optional<FileIdentity> telemetry;
        std::optional<QwenChat::Chat> chat;
    };
    QHash<QString, Events> copilot;
    QHash<QString, QwenLog> qwen;
    QHash<QString, Chat> qwenLegacy;
};

// Where the agents keep their histories.
struct AgentRoots {
    QString claude; // the Claude Code transcript folders (claudeProjectsRoot())
    QString codex;  // the Codex CLI home: $CODEX_HOME, else ~/.codex
    QString gemini; // the Gemini CLI chat folders: ~/.gemini/tmp
    QString opencode = {};   // OpenCode's data folder: ${XDG_DATA_HOME:-~/.local/share}/opencode
    QString opencodeDb = {}; // $OPENCODE_DB: one more database, when set
    QString copilot = {};    // the Copilot CLI home: $COPILOT_HOME, else ~/.copilot
    QString qwen = {};       // the Qwen Code home: $QWEN_HOME, else ~/.qwen
};

// $CODEX_HOME when set and not empty, else ~/.codex; read at every call.
QString codexHome();
// ~/.gemini/tmp; read at every call.
QString geminiTmpRoot();
// ${XDG_DATA_HOME:-~/.local/share}/opencode; read at every call.
QString opencodeData();
// $OPENCODE_DB (relative to opencodeData() unless absolute), or empty.
QString opencodeDatabase();
// $COPILOT_HOME when set and not empty, else ~/.copilot.
QString copilotHome();
// $QWEN_HOME when set and not empty, else ~/.qwen.
QString qwenHome();
// The roots of the current user.
AgentRoots agentRoots();

// The result of one reload.
struct Catalogue {
    QList<Project> projects;
    SessionMap sessions;
    CatalogueCache cache;
    // The folders whose changes can change the result: the transcript root
    // (or its parent while it does not exist), every transcript folder and
    // the folders sub-agent transcripts are looked for in.
    QStringList watchFolders;
    // Transcript files seen (sub-agent ones included) and their bytes; the
    // part of them that had to be read.
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 filesRead = 0;
    qint64 bytesRead = 0;
};

// Discovers the projects of every agent's sessions, merges `added` and
// parses every session file, on the calling thread and a worker pool.
// Sub-agent transcripts in <folder>/<id>/subagents/ without <folder>/<id>.jsonl
// make the session <id> of that folder: archived (as of `now`), dated by its
// records, with no prompt. Files
// whose identity matches `previous` are not read again, and a Claude
// transcript that only grew since is read from where the last read ended;
// the result is the same as with an empty cache. Every folder that a session
// names is a project; `claudeDir` is set only where a Claude transcript
// folder names it.
Catalogue loadCatalogue(const QStringList& added, const AgentRoots& roots,
                        const CatalogueCache& previous = {}, Instant now = 0);
// The same with the Claude transcript folders under `root` and the other
// agents' histories of the current user.
Catalogue loadCatalogue(const QStringList& added, const QString& root,
                        const CatalogueCache& previous = {});

// The folder that holds the sub-agent transcripts of a session.
QString subagentFolder(const QString& claudeDir, const QString& sessionId);

// The session of a sub-agent folder without its transcript: the sub-agents'
// records, dated by them; none when they give no record.
std::optional<Session> orphanSession(const QString& transcript,
                                     const QList<const Session*>& subagents, Instant now);

// Runs body(i) for every i below n on the calling thread and the shared
// thread pool; returns once all have run.
void parallelFor(qsizetype n, const std::function<void(qsizetype)>& body);
