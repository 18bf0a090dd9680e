#pragma once

#include "transcripts/Session.h"

#include <QString>

#include <cstddef>
#include <optional>

// Reads Codex CLI rollouts: rollout-*.jsonl files of lines
// {"timestamp":…,"type":…,"payload":{…}}.
namespace CodexRollout {

// A plan-limit window as a token_count event reported it
// (payload.rate_limits.primary or .secondary).
struct RateWindow {
    QString limitId = QStringLiteral("codex");
    QString kind; // windowKind(minutes)
    qint64 minutes = 0;
    double usedPercent = 0;
    qint64 resetsAt = 0; // epoch seconds: resets_at, else the line's time plus resets_in_seconds
    Instant readAt = 0;  // the line's time

    friend bool operator==(const RateWindow&, const RateWindow&) = default;
};

// A text of rate_limits kept from the newest reading that has it.
struct RateText {
    QString text;
    Instant readAt = 0;

    friend bool operator==(const RateText&, const RateText&) = default;
};

// A window's kind by its length, never by its slot: 240 to 360 minutes is
// "5-hour", 9,000 to 11,000 "weekly", any other its length ("60-minute",
// "1-day").
QString windowKind(qint64 minutes);

// One rollout file, read on its own.
struct Rollout {
    // Agent "codex"; id from the first session_meta; times, prompts and
    // usage records (dated by their lines, oldest first).
    Session session;
    // The project folder (the first session_meta's cwd, a trailing "/" or
    // "\" dropped). Never empty.
    QString cwd;
    // For a sub-agent spawned by another thread: that thread's session id.
    // Empty otherwise (review and other sub-agents included).
    QString parentThread;
    // The context window the latest token_count reported
    // (info.model_context_window, a positive whole number); none when no
    // line reported one.
    std::optional<qint64> contextWindow;
    // The latest reading of each (limit id, kind) of the token_count events
    // outside a fork's copy of its parent; of one time, the later line.
    QList<RateWindow> rateWindows;
    // plan_type (a string) and credits (its JSON text), from the newest
    // reading that has them.
    std::optional<RateText> plan, credits;

    friend bool operator==(const Rollout&, const Rollout&) = default;
};

// The rollout of one file, or none when the file cannot be read, has no
// session_meta line, no session id, no cwd or no usable timestamp. Safe to
// call from any thread.
std::optional<Rollout> parse(const QString& file);

// Whether a file name is one of a rollout ("rollout-" ... ".jsonl").
bool isRolloutName(const QString& name);

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing;
// `skipLines` false parses every line, which must give the same rollout.
std::optional<Rollout> parse(const QString& file, size_t maxLine, size_t chunk,
                             bool skipLines = true);
} // namespace detail

} // namespace CodexRollout
