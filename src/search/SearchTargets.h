#pragma once

#include "catalogue/CatalogueLoader.h"
#include "search/SearchIndex.h"

#include <QList>

// The transcripts the search index keeps: every session of every listed
// project, the sub-agent transcripts of the Claude Code sessions and every
// session's `otherFiles` (under their session's id), in a stable order
// (project, session, file). An OpenCode session (and each of its sub-agent
// sessions) is named by OpenCodeConversation::sessionPath(). Lists folders
// and reads OpenCode databases: call it off the UI thread.
QList<SearchIndex::Target> searchTargets(const SessionMap& sessions);

// "3 sessions could not be indexed: a.jsonl (the disk is full); …": the
// sessions of `problems` (one entry each, by the first of its files), else
// empty.
QString notIndexedText(const QList<SearchIndex::Problem>& problems);

// A snippet's marked words (between \x02 and \x03) as plain text, and as
// HTML with the marked words in bold (the rest escaped).
QString snippetText(const QString& snippet);
QString snippetHtml(const QString& snippet);
