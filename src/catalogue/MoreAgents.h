#pragma once

#include "catalogue/AgentSources.h"

#include <QList>
#include <QString>

#include <functional>

// Reads the OpenCode databases and JSON storage under `roots.opencode` (and
// `roots.opencodeDb`), the GitHub Copilot CLI events files under
// `roots.copilot` and the Qwen Code logs under `roots.qwen`, taking what is
// unchanged since `previous` from it, records what was read in `out.cache`
// and `out`'s counts, and returns the sessions: OpenCode's, Copilot's, then
// Qwen Code's. `watch` is given every folder whose changes can change the
// result; `watchRoot` a root that may not exist yet.
QList<ProjectSession> loadMoreAgentSessions(const AgentRoots& roots, const CatalogueCache& previous,
                                            Catalogue& out,
                                            const std::function<void(const QString&)>& watch,
                                            const std::function<void(const QString&)>& watchRoot);
