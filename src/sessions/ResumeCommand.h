#pragma once

#include "transcripts/Session.h"

#include <QString>

// The text as a POSIX shell reads it back unchanged: in single quotes (each
// quote in it written '\''), or as it is when it holds nothing a shell
// treats specially.
QString shellQuoted(const QString& text);

// The command that takes the session up again in a terminal, run in
// `folder` (the project's): "cd '<folder>' && claude --resume <id>",
// "... && codex resume <id>", "... && gemini --resume <id>". Each agent
// keeps its sessions per working folder, so the command goes there first.
// Empty for an agent that cannot resume a session by its id.
QString resumeCommand(const Session& session, const QString& folder);
