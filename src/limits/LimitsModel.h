#pragma once

#include "limits/ClaudeBlocks.h"
#include "limits/LimitWindows.h"
#include "limits/StatusLineSwitch.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class Store;

// What the limits meter, window, tray and alerts show: Claude's blocks from
// the Store's sessions, Claude's official windows from the bridge's file and
// Codex's from its rollouts. Recomputed when the Store publishes sessions or
// prices, when the bridge's file changes, and every 30 seconds for the
// countdowns and resets.
class LimitsModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<Instant()>;

    explicit LimitsModel(Store* store, QObject* parent = nullptr);

    Store* store() const { return m_store; }
    Instant now() const { return m_now; }
    const ClaudeUsage& claude() const { return m_claude; }
    const std::optional<LimitWindows::Official>& official() const { return m_official; }
    const QList<LimitWindow>& codexWindows() const { return m_codex; }
    const std::optional<QString>& codexPlan() const { return m_codexPlan; }

    // One agent's part of the toolbar meter.
    struct MeterEntry {
        QString agent;
        QString text;
        enum Level { Normal, Warning, Alarm } level = Normal;
        bool estimate = false; // Claude's block, not an official window

        friend bool operator==(const MeterEntry&, const MeterEntry&) = default;
    };
    // Per agent with data (Claude, then Codex): its most pressing window,
    // or for Claude without an official reading its active block. Warning
    // from 80 %, Alarm from 95 % or after a notice in the active block.
    QList<MeterEntry> meter() const;

    // The official windows of every agent: Claude's, then Codex's.
    QList<LimitWindow> officialWindows() const;

    // What "now" is (the system clock unless replaced); replacing it
    // recomputes.
    void setClock(Clock clock);
    // The bridge's file (LimitWindows::officialFile() unless replaced).
    void setOfficialFile(const QString& path);
    const QString& officialFile() const { return m_officialFile; }
    const QTimer& tickTimer() const { return m_tick; }

    // The status-line bridge: whether it is on, and switching it (the
    // official windows are read again after a switch).
    StatusLineSwitch::Status bridgeStatus() const;
    StatusLineSwitch::Outcome switchBridge(bool on);
    // Whether the selected project's own settings set a status line, which
    // Claude Code prefers to the user's (and so to the bridge).
    bool selectedProjectOverrides() const;

    // Recomputes everything now.
    void refresh();
    // Reads the bridge's file again (and recomputes when it changed).
    void reloadOfficial();

Q_SIGNALS:
    void changed();

private:
    void watchOfficial();

    Store* m_store;
    Clock m_clock;
    Instant m_now = 0;
    ClaudeUsage m_claude;
    std::optional<LimitWindows::Official> m_official;
    QList<LimitWindow> m_codex;
    std::optional<QString> m_codexPlan;
    QString m_officialFile;
    QFileSystemWatcher m_watch;
    QTimer m_tick;
    QTimer m_fileSettle; // gathers the bridge's rapid writes
};
