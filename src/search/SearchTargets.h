#pragma once

#include "catalogue/CatalogueLoader.h"
#include "search/SearchIndex.h"

#include <QList>

// The transcripts the search index keeps: every Claude Code session of every
// listed project, in a stable order (project, then file).
QList<SearchIndex::Target> searchTargets(const SessionMap& sessions);

// A snippet's marked words (between \x02 and \x03) as plain text, and as
// HTML with the marked words in bold (the rest escaped).
QString snippetText(const QString& snippet);
QString snippetHtml(const QString& snippet);
