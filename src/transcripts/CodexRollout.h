#pragma once

#include "transcripts/Session.h"

#include <QString>

#include <cstddef>
#include <optional>

// Reads Codex CLI rollouts: rollout-*.jsonl files of lines
// {"timestamp":…,"type":…,"payload":{…}}.
namespace CodexRollout {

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
