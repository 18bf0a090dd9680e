#pragma once

#include "catalogue/CatalogueLoader.h"
#include "catalogue/HistoryStore.h"

#include <QSet>

// What a reload publishes when sessions outlive their files: the pure rules
// that join what the files give now with what was published before.
namespace History {

// The transcripts, rollouts and chats a reload listed (sub-agent files
// aside): the files whose sessions are not archived.
QSet<QString> filesOf(const CatalogueCache& cache);

struct Merged {
    QList<Project> projects;
    SessionMap sessions;
    QSet<SessionKey> forgotten; // `forgotten` without the sessions that are back
};

// The sessions `loaded` read, then, when `keep` is set, the archived ones:
// those of `previous` that were archived already, and those whose file is
// gone now (archived as of `now`); neither when a session of the same agent
// and id was read (a file that came back, or a copy of it). A sub-agent
// folder's session that `loaded` archived gives way to an archived session of
// the same project, agent and id with at least as many records. `forgotten`
// sessions stay out. Without `keep`, no session is archived, and those
// `loaded` archived are left out too. Every project of `loaded`, and the
// projects of the archived sessions, sorted; each list newest first.
Merged merge(const SessionMap& previous, const Catalogue& loaded, Instant now, bool keep,
             const QSet<SessionKey>& forgotten);

// The number of archived sessions.
int archivedCount(const SessionMap& sessions);

// After how many days Claude Code deletes transcripts: "cleanupPeriodDays"
// of $CLAUDE_CONFIG_DIR/settings.json (else ~/.claude/settings.json), a
// whole number; 30 when it is missing or not one. The file is only read.
int claudeCleanupDays();

} // namespace History
