#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Points in time are seconds since the Unix epoch, with fractions.
using Instant = double;

// One assistant message's token usage.
struct UsageRecord {
    Instant date = 0;
    QString model;
    qint64 input = 0;
    qint64 output = 0;
    qint64 cacheWrite = 0;
    qint64 cacheRead = 0;
    // The part of cacheWrite written with a one-hour lifetime (0...cacheWrite).
    qint64 cacheWrite1h = 0;

    friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

// A line of an agent saying that a plan limit was hit ("5-hour limit reached
// ∙ resets 3pm"). Not a usage record: it changes no count.
struct LimitNotice {
    Instant at = 0;
    QString text;                   // trimmed
    std::optional<qint64> resetsAt; // epoch seconds, where the text names them

    friend bool operator==(const LimitNotice&, const LimitNotice&) = default;
};

// One parsed session file. Identity in lists is `agent` with `id`.
struct Session {
    QString id;
    QString agent; // "claude", "codex", "gemini", "opencode", "copilot" or "qwen"
    QString file;  // the path it was read from
    Instant start = 0;
    Instant end = 0;
    QString firstPrompt;
    qint64 turns = 0;
    QList<UsageRecord> records; // oldest first
    // The other files whose messages and records the session holds: Codex
    // sub-agent rollouts joined to it, a Gemini session's further chat files
    // and its sub-agents' chats. Claude Code sub-agent transcripts are not
    // listed (they are found beside `file`).
    QStringList otherFiles;
    // Claude Code's limit notices, by time (sub-agents' included).
    QList<LimitNotice> notices;
    // Archived: the file that gave the session is gone (an agent's cleanup
    // deleted it) and what was read of it is kept. When it was first found
    // missing; none for a session whose file is there.
    std::optional<Instant> archived;

    friend bool operator==(const Session&, const Session&) = default;
};
