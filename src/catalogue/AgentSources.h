#pragma once

#include "catalogue/CatalogueLoader.h"
#include "catalogue/SessionFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

// A Codex or Gemini session with the project folder it belongs to.
struct ProjectSession {
    QString project;
    Session session;
};

// Reads the Codex CLI rollouts under `roots.codex` and the Gemini CLI chats
// under `roots.gemini`, taking files whose identity matches `previous` from
// it, records what was read in `out.cache` and `out`'s counts, and returns
// the sessions: Codex's, then Gemini's, each in the path order of their
// files. `known`: the project folders listed so far (Claude's and the added
// ones), which Gemini's hash-named folders may stand for.
QList<ProjectSession> loadAgentSessions(const AgentRoots& roots, const QStringList& known,
                                        const CatalogueCache& previous, Catalogue& out);
