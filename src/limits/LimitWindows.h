#pragma once

#include "catalogue/CatalogueLoader.h"
#include "transcripts/Session.h"

#include <QList>
#include <QString>

#include <optional>

// One window of a plan limit (five hours, a week...) as its agent last
// reported it.
struct LimitWindow {
    QString agent;          // "claude" or "codex"
    QString limitId;        // Codex: the limit id ("codex"); Claude: the key ("five_hour")
    QString kind;           // "5-hour", "weekly", "60-minute", "seven day opus"
    qint64 minutes = 0;     // its length; 0 where the agent does not say
    double usedPercent = 0; // as read
    qint64 resetsAt = 0;    // epoch seconds
    Instant readAt = 0;     // when it was read
    QString file;           // the file it was read from
    QString project;        // Codex: the folder of the session that read it

    // A window whose reset time is not after `now` has reset: 0 % used.
    bool hasReset(Instant now) const { return Instant(resetsAt) <= now; }
    double usedAt(Instant now) const { return hasReset(now) ? 0.0 : usedPercent; }

    friend bool operator==(const LimitWindow&, const LimitWindow&) = default;
};

namespace LimitWindows {

// A window's kind by its length: 240 to 360 minutes "5-hour", 9,000 to 11,000
// "weekly", else its length ("60-minute", "1-day").
QString kindOfMinutes(qint64 minutes);
// A Claude window's kind by its key: "five_hour" "5-hour", "seven_day"
// "weekly", any other key with its underscores as spaces.
QString kindOfKey(const QString& key);

// 5-hour windows first, then weekly ones, then the others by length; then by
// limit id.
void sort(QList<LimitWindow>& windows);

// Codex's current windows: of every rollout, the reading of each (limit id,
// kind) on the latest line time; ties go to the later file in path order
// (within a file the reader kept the later line). The plan and the credits
// come from the newest reading that has them.
struct CodexCurrent {
    QList<LimitWindow> windows; // sorted
    std::optional<QString> plan;
    std::optional<QString> credits; // JSON text

    friend bool operator==(const CodexCurrent&, const CodexCurrent&) = default;
};
CodexCurrent currentCodex(const QHash<QString, CatalogueCache::Rollout>& rollouts);

// The reading of Claude's official windows that the status-line bridge left.
struct Official {
    Instant readAt = 0;
    QString sessionId;
    QList<LimitWindow> windows; // sorted

    friend bool operator==(const Official&, const Official&) = default;
};

// $XDG_STATE_HOME/Cobaltrow (an absolute XDG_STATE_HOME, else
// ~/.local/state/Cobaltrow); not created.
QString stateDir();
// stateDir()/claude-limits.json, where the bridge writes.
QString officialFile();

// The bridge's file decoded: {"readAt", "sessionId", "rate_limits"}, each
// member of rate_limits that is an object with a number "used_percentage"
// and a number "resets_at" one window. None when the file is missing,
// unreadable or not such an object.
std::optional<Official> readOfficial(const QString& path);
std::optional<Official> decodeOfficial(const QByteArray& json, const QString& path);

} // namespace LimitWindows
