#pragma once

#include "catalogue/CatalogueLoader.h"

#include <QList>
#include <QString>
#include <QStringList>

// How Codex CLI rollouts are found under a Codex home and joined into
// sessions: the one rule the catalogue and the Live tab follow.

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
