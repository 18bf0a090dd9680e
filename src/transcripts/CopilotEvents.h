#pragma once

#include "transcripts/Session.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Reads GitHub Copilot CLI session logs: session-state/<id>/events.jsonl, one
// event a line, {"type","data","id","timestamp","parentId","agentId"?}.
namespace CopilotEvents {

// One events file, read on its own.
struct Events {
    // Agent "copilot"; id from session.start's sessionId (else the folder's
    // name); start from its startTime (else the earliest timestamp), end the
    // latest timestamp; prompts from the main agent's user.message events;
    // usage records oldest first.
    Session session;
    // The project folder: session.start's context.cwd, replaced by each later
    // session.context_changed's cwd; else workspace.yaml's cwd; else empty.
    QString cwd;
    // session.start's copilotVersion, as written (empty when missing).
    QString version;

    friend bool operator==(const Events&, const Events&) = default;
};

// The session of one events.jsonl, or none when the file cannot be read or
// holds no usable timestamp. Records come from session.usage_record events
// when the file has any (one per distinct accounting identity), else from
// session.shutdown's modelMetrics, read as each run's own totals up to
// version 1.0.65 and as the session's running totals from 1.0.66 on. Safe
// to call from any thread.
std::optional<Events> parse(const QString& file);

// What a read learnt of an events file so far: where it stopped and what the
// reader carries from line to line. Immutable once made.
struct ReadState;

struct Resumed {
    // What parse() gives for the file.
    std::optional<Events> events;
    // None when the file could not be read, or was written to while it was
    // read (the next read then starts over).
    std::shared_ptr<const ReadState> state;
    bool resumed = false; // the bytes `previous` had read were taken as they were
    qint64 bytesRead = 0; // read from the file for this result
    // When resumed: how many of the session's first records are those the
    // read with `previous` gave, unchanged. 0 otherwise.
    qsizetype keptRecords = 0;
};

// parse(), going on from `previous` when the file only grew since (the same
// file, its bytes read then unchanged): only the bytes after those are read.
// A caller that hands over the only reference to `previous` lets the read
// take its state over instead of copying it. Safe to call from any thread.
Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous = {});

// Whether a shutdown of this version holds the session's running total
// rather than its own run's (1.0.66 and later; an unreadable version is an
// older one).
bool cumulativeShutdowns(const QString& version);

// The cwd named by a workspace.yaml (its top-level "cwd:" line), or none.
std::optional<QString> workspaceCwd(const QString& yamlFile);

// A usage record and the 0-based line of the events file it comes from (a
// shutdown's records: the shutdown's line).
struct LineRecord {
    qsizetype line = 0;
    UsageRecord record;
};
// Hands each line of a file (without its line feed) with its 0-based number
// to the function it is given, in order.
using LineSource = std::function<void(const std::function<void(qsizetype, std::string_view)>&)>;
struct LineUsage {
    // The records parse() gives, in file order, each with its line.
    std::vector<LineRecord> records;
    // Whether they are the runs' totals from session.shutdown events.
    bool perRun = false;
    // The lines of the answers (assistant.message) and of the prompts
    // (user.message, a sub-agent's too), in file order.
    std::vector<qsizetype> answers, prompts;
};
// The records of `file`, whose lines `lines` hands over, with where they
// stand.
LineUsage lineUsage(const QString& file, const LineSource& lines);

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing.
std::optional<Events> parse(const QString& file, size_t maxLine, size_t chunk);
Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous, size_t maxLine,
                  size_t chunk);
} // namespace detail

} // namespace CopilotEvents
