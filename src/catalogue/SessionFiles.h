#pragma once

#include "catalogue/CatalogueLoader.h"

#include <QList>
#include <QString>
#include <QStringList>

// How the files of Codex CLI and Gemini CLI sessions are found and joined
// into sessions: the one rule the catalogue and the Live tab follow.

// A Codex CLI rollout file.
struct RolloutFile {
    QString path;
    FileIdentity identity;
    bool live = false; // under sessions/ rather than archived_sessions/
};

// The rollouts under a Codex home's sessions/ and archived_sessions/ folders,
// at any depth, in path order; the folders walked below those two are added
// to `folders` when given.
QList<RolloutFile> listRollouts(const QString& codexHome, QStringList* folders = nullptr);

// What the join of rollouts into sessions looks at of one rollout.
struct RolloutKey {
    QString id;           // its session id
    QString parentThread; // CodexRollout::Rollout::parentThread
    bool live = false;    // RolloutFile::live
    qint64 size = 0;
};

// How rollouts (in path order) join into sessions: of several rollouts of one
// id only one is kept (the one under sessions/, then the larger, then the
// first), and a thread-spawned sub-agent joins the session at the top of its
// chain of parents when that chain ends in one of the rollouts. Per session,
// the indexes of its rollouts: the one whose session it is first, then those
// joined to it, in the order their records are merged.
QList<QList<qsizetype>> joinRollouts(const QList<RolloutKey>& rollouts);

// A Gemini CLI chat file below ~/.gemini/tmp: <folder>/chats/<name>, or
// <folder>/chats/<subfolder>/<name>.
struct ChatFile {
    QString path;
    FileIdentity identity;
    qsizetype folder = 0; // index into ChatListing::folders
    QString subfolder;    // the sub-folder of chats/ it lies in, or empty
};

struct ChatListing {
    QStringList folders; // the folders of the Gemini root, in listing order
    QList<ChatFile> files;
    QStringList listed; // every folder looked into below the root
};

// The chat files under a Gemini root (~/.gemini/tmp), folder by folder.
ChatListing listChats(const QString& geminiRoot);

// What the join of chats into sessions looks at of one chat file.
struct ChatKey {
    QString sessionId;
    qsizetype folder = 0; // ChatFile::folder
    QString subfolder;    // ChatFile::subfolder
};

// One Gemini session: its chat files in path order, and its sub-agents'
// (each sub-agent's files in path order; the sub-agents in the order of
// their first file), all as indexes into the keys joined.
struct ChatGroup {
    QString id;
    QList<qsizetype> chats;
    QList<QList<qsizetype>> subagents;
    QList<qsizetype> subagentFiles; // all of them, in path order
};

// How chats (keys in path order) join into sessions: a file in
// chats/<X>/ where X is the session id of a file directly in the same
// chats/ folder is one of session X's sub-agents; every other file is one of
// the session its own id names. Sessions in the order of their first file.
QList<ChatGroup> joinChats(const QList<ChatKey>& chats);
