#pragma once

#include "transcripts/Session.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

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

// What a read learnt of a rollout so far: where it stopped, a check of the
// bytes before that, and everything the reader carries from one line to the
// next. Immutable once made, so that it may be shared and used from any
// thread.
struct ReadState;

struct Resumed {
    // What parse() gives for the file.
    std::optional<Rollout> rollout;
    // None when the file could not be read, or when it was written to while
    // it was read (the next read then starts over).
    std::shared_ptr<const ReadState> state;
    // Whether the bytes `previous` had read were taken as they were.
    bool resumed = false;
    // The bytes read from the file for this result.
    qint64 bytesRead = 0;
    // When resumed: how many of the session's first records are those of the
    // rollout read with `previous`, unchanged and in the same places. 0
    // otherwise.
    qsizetype keptRecords = 0;
};

// Reads `file`, giving what parse() gives and the state to go on from. When
// `previous` is given and the file only grew since (the same file, longer,
// or of the same size and modification time, the first and the last 4 KiB
// it had read unchanged), only the bytes after those it read are read;
// otherwise the file is read whole. A caller that hands over the only
// reference to `previous` (std::move), having let go of the rollouts read
// with it, lets the read grow the records in place instead of copying them.
// Safe to call from any thread.
Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous = {});

// What tells which session a rollout file is.
struct Identity {
    QString id;           // Rollout::session.id
    QString parentThread; // Rollout::parentThread
    // Read from the first line, which a file that only grows keeps: false
    // when the whole file had to be read (its identity may still change).
    bool fromFirstLine = false;

    friend bool operator==(const Identity&, const Identity&) = default;
};

// The id and parent thread that parse() gives for `file`, from its first line
// alone where that line settles them (a session_meta with an id, a cwd and a
// time), else from the whole file; none when parse() gives no rollout. Safe
// to call from any thread.
std::optional<Identity> identityOf(const QString& file);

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
Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous, size_t maxLine,
                  size_t chunk);
} // namespace detail

} // namespace CodexRollout
