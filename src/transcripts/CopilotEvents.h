#pragma once

#include "transcripts/Session.h"

#include <QString>

#include <cstddef>
#include <optional>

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

// Whether a shutdown of this version holds the session's running total
// rather than its own run's (1.0.66 and later; an unreadable version is an
// older one).
bool cumulativeShutdowns(const QString& version);

// The cwd named by a workspace.yaml (its top-level "cwd:" line), or none.
std::optional<QString> workspaceCwd(const QString& yamlFile);

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing.
std::optional<Events> parse(const QString& file, size_t maxLine, size_t chunk);
} // namespace detail

} // namespace CopilotEvents
