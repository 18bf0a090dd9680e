#pragma once

#include "transcripts/Session.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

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

// A fork starts with a copy of its parent's history (its first
// session_meta names forked_from_id), which ends at the fork's first own
// turn: the first task_started event at or after the second the fork was
// made. The reader leaves the copy's usage out; readers of the messages
// leave out the copy's lines.
class ForkCopy {
public:
    // The first session_meta: whether it names the rollout it was forked
    // from, and when the fork was made (none: the copy is not told).
    void meta(bool forked, std::optional<Instant> created);
    // A task_started event; true when it ends the copy.
    bool turnStarted(qint64 startedAt);
    bool inCopy() const { return m_inCopy; }

    // Fed every line of a rollout in order (without its line feed): whether
    // the line belongs to the copy. Only the lines that can change that are
    // parsed.
    bool copied(std::string_view line);

    // What it knows from the lines so far, to go on from them later.
    struct State {
        bool meta = false;
        bool inCopy = false;
        qint64 forkSecond = 0;
        friend bool operator==(const State&, const State&) = default;
    };
    State state() const { return {m_meta, m_inCopy, m_forkSecond}; }
    void restore(const State& s)
    {
        m_meta = s.meta;
        m_inCopy = s.inCopy;
        m_forkSecond = s.forkSecond;
    }

private:
    bool m_meta = false; // the first session_meta was seen
    bool m_inCopy = false;
    qint64 m_forkSecond = 0;
};

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing;
// `skipLines` false parses every line, which must give the same rollout.
std::optional<Rollout> parse(const QString& file, size_t maxLine, size_t chunk,
                             bool skipLines = true);
} // namespace detail

} // namespace CodexRollout
