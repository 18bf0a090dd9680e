/*
 * Gathers the usage figures of both agents and tells the views about them through the single
 * signal changed. refresh recomputes Claude's blocks and Codex's windows from the Store, while
 * reloadOfficial reads only the bridge's file and stays silent when the reading is the same. Both
 * set m_now, and meter() and the views judge percentages and resets against that stored instant
 * rather than asking the clock again. Timers, the file watcher and the Store's signals lead into
 * these two methods.
 */
#include "limits/LimitsModel.h"

#include "catalogue/Store.h"
#include "limits/LimitsText.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

Instant systemNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

LimitsModel::MeterEntry::Level levelOf(double percent)
{
    if (percent >= 95)
        return LimitsModel::MeterEntry::Alarm;
    if (percent >= 80)
        return LimitsModel::MeterEntry::Warning;
    return LimitsModel::MeterEntry::Normal;
}

// The window most used now (the first of equals).
const LimitWindow* mostPressing(const QList<LimitWindow>& windows, Instant now)
{
    // The result points into the caller's list, so it lasts only as long as that list; it is null
    // when the list is empty.
    const LimitWindow* best = nullptr;
    for (const LimitWindow& w : windows)
        if (!best || w.usedAt(now) > best->usedAt(now))
            best = &w;
    return best;
}

} // namespace

LimitsModel::LimitsModel(Store* store, QObject* parent)
    : QObject(parent), m_store(store), m_clock(&systemNow),
      m_officialFile(LimitWindows::officialFile())
{
    // Reading the file on each tick too means that a change the watcher missed is picked up within
    // 30 seconds.
    m_tick.setInterval(30 * 1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        reloadOfficial();
        refresh();
    });
    m_tick.start();
    m_fileSettle.setSingleShot(true);
    m_fileSettle.setInterval(200);
    connect(&m_fileSettle, &QTimer::timeout, this, &LimitsModel::reloadOfficial);
    // A running timer is not restarted, so steady writes can't postpone the read: events at 0, 50
    // and 150 ms lead to one read at about 200 ms.
    auto fileChanged = [this] {
        if (!m_fileSettle.isActive())
            m_fileSettle.start();
    };
    connect(&m_watch, &QFileSystemWatcher::directoryChanged, this, fileChanged);
    connect(&m_watch, &QFileSystemWatcher::fileChanged, this, fileChanged);
    connect(store, &Store::sessionsChanged, this, &LimitsModel::refresh);
    connect(store, &Store::pricesChanged, this, &LimitsModel::refresh);
    m_official = LimitWindows::readOfficial(m_officialFile);
    watchOfficial();
    refresh();
}

void LimitsModel::setClock(Clock clock)
{
    // Calling an empty std::function throws, so an empty clock falls back to the system's.
    m_clock = clock ? std::move(clock) : Clock(&systemNow);
    refresh();
}

void LimitsModel::setOfficialFile(const QString& path)
{
    m_officialFile = path;
    m_official = LimitWindows::readOfficial(m_officialFile);
    watchOfficial();
    refresh();
}

void LimitsModel::watchOfficial()
{
    // The bridge replaces the file by renaming a new one over it: watch the
    // folder (or the nearest existing parent until it is made) and the file.
    const QStringList watched = m_watch.files() + m_watch.directories();
    if (!watched.isEmpty())
        m_watch.removePaths(watched);
    QString folder = QFileInfo(m_officialFile).absolutePath();
    // Climbs to the first folder that exists, so that the creation of the next one below it is
    // noticed; the following watchOfficial then moves the watch down.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir() && folder != QLatin1String("/"))
        folder = QFileInfo(folder).absolutePath();
    if (!folder.isEmpty())
        m_watch.addPath(folder);
    if (QFileInfo::exists(m_officialFile))
        m_watch.addPath(m_officialFile);
}

void LimitsModel::reloadOfficial()
{
    std::optional<LimitWindows::Official> read = LimitWindows::readOfficial(m_officialFile);
    // The watches are renewed even when the reading is unchanged, because the watcher drops a file
    // that was replaced by a rename.
    watchOfficial();
    if (read == m_official)
        return;
    m_official = std::move(read);
    m_now = m_clock(); // the reading's age is told from now
    Q_EMIT changed();
}

void LimitsModel::refresh()
{
    m_now = m_clock();
    m_claude = ClaudeBlocks::compute(m_store->sessions(), m_store->prices(), m_now);
    LimitWindows::CodexCurrent codex = LimitWindows::currentCodex(m_store->codexRollouts());
    m_codex = std::move(codex.windows);
    m_codexPlan = std::move(codex.plan);
    Q_EMIT changed();
}

QList<LimitWindow> LimitsModel::officialWindows() const
{
    QList<LimitWindow> all;
    if (m_official)
        all += m_official->windows;
    all += m_codex;
    return all;
}

QList<LimitsModel::MeterEntry> LimitsModel::meter() const
{
    QList<MeterEntry> out;
    const bool noticed = m_claude.activeHasNotice();
    // A reading without windows counts as none here, so the block's estimate can still appear.
    // Past this test mostPressing can't return null.
    if (m_official && !m_official->windows.isEmpty()) {
        const LimitWindow* w = mostPressing(m_official->windows, m_now);
        MeterEntry e{QStringLiteral("claude"), LimitsText::meterLine(*w, m_now),
                     levelOf(w->usedAt(m_now)), false};
        // A notice outranks the percentage: a window at 42 % still becomes Alarm.
        if (noticed)
            e.level = MeterEntry::Alarm;
        out.append(e);
    } else if (m_claude.active) {
        const UsageBlock& b = m_claude.blocks[m_claude.active->index];
        MeterEntry e;
        e.agent = QStringLiteral("claude");
        e.estimate = true;
        e.text = tr("\u2248 Claude 5h block %1 tokens \u00b7 ends %2")
                     .arg(LimitsText::tokens(b.tokens), LimitsText::clock(b.end, m_now));
        e.level = noticed ? MeterEntry::Alarm : MeterEntry::Normal;
        out.append(e);
    }
    if (const LimitWindow* w = mostPressing(m_codex, m_now))
        out.append({QStringLiteral("codex"), LimitsText::meterLine(*w, m_now),
                    levelOf(w->usedAt(m_now)), false});
    return out;
}

StatusLineSwitch::Status LimitsModel::bridgeStatus() const
{
    return StatusLineSwitch::status();
}

StatusLineSwitch::Outcome LimitsModel::switchBridge(bool on)
{
    StatusLineSwitch::Outcome o = on ? StatusLineSwitch::turnOn() : StatusLineSwitch::turnOff();
    reloadOfficial();
    // reloadOfficial signals only when the reading changed, but the bridge's state may have
    // changed alone, and the views must show that too.
    Q_EMIT changed();
    return o;
}

bool LimitsModel::selectedProjectOverrides() const
{
    const std::optional<QString>& p = m_store->selection();
    return p && StatusLineSwitch::projectOverrides(*p);
}
