#pragma once

#include <QMetaType>
#include <QString>

// One running coding-agent process, as one scan saw it. Two records with the
// same `pid` stand for the same row.
struct AgentProcess {
    int pid = 0;
    QString agent;  // "claude", "codex", "gemini", "cursor-agent", "opencode", "copilot" or "qwen"
    QString folder; // working folder, or "—" when none was found
    double cpu = 0; // per cent, as ps printed it
    QString uptime; // ps's elapsed-time text, unchanged
    // When the process started, in seconds since the epoch; 0 when unknown.
    // Whole seconds when it came from ps's elapsed time.
    double started = 0;
    // The process table's own record of its start, to tell it from a later
    // process given the same pid: /proc/<pid>/stat's start time (clock ticks
    // after boot) or ps's lstart text, as the scan read them. Empty when
    // unknown.
    QString startKey = QString();

    friend bool operator==(const AgentProcess&, const AgentProcess&) = default;
};

Q_DECLARE_METATYPE(AgentProcess)
