/*
 * Stores the limit preferences and turns the model's figures into alerts. A change of the model or
 * of the settings runs evaluate(), which matches the official windows against the remembered
 * periods in m_seen, collects the messages, writes the state file if anything changed, and emits
 * last. The remembered level, reset flag and notice time are what stop a message from being
 * repeated, also after a restart.
 */
#include "limits/LimitAlerts.h"

#include "catalogue/PriceStore.h"
#include "limits/LimitsModel.h"
#include "limits/LimitsText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

QString LimitsSettings::path()
{
    return PriceStore::dir() + QStringLiteral("/limits.json");
}

LimitsSettings LimitsSettings::load()
{
    LimitsSettings s;
    const std::optional<QByteArray> bytes = PriceStore::readFile(path());
    if (!bytes)
        return s;
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    s.notify = o.value(QLatin1String("notify")).toBool(s.notify);
    s.keepInTray = o.value(QLatin1String("keepInTray")).toBool(s.keepInTray);
    s.warnAt = std::clamp(o.value(QLatin1String("warnAt")).toInt(s.warnAt), 1, 100);
    // The lower bound is the warnAt clamped on the line before, so the order matters: a file with
    // warnAt 90 and alarmAt 70 gives 90 and 90. std::clamp also needs its lower bound not to
    // exceed the upper one.
    s.alarmAt = std::clamp(o.value(QLatin1String("alarmAt")).toInt(s.alarmAt), s.warnAt, 100);
    return s;
}

bool LimitsSettings::save() const
{
    const QJsonObject o{{QStringLiteral("notify"), notify},
                        {QStringLiteral("warnAt"), warnAt},
                        {QStringLiteral("alarmAt"), alarmAt},
                        {QStringLiteral("keepInTray"), keepInTray}};
    return PriceStore::writeFileAtomically(path(), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

namespace {

// Readings of one period may name reset times a little apart (a reset given
// in seconds from the line's time): within this many seconds they are one.
qint64 tolerance(const LimitWindow& w)
{
    // A quarter of the window's length, at most half an hour. A 60-minute window gets 900 seconds;
    // a 300-minute one would get 4500 and is cut to 1800.
    return w.minutes > 0 ? std::min<qint64>(1800, w.minutes * 60 / 4) : 1800;
}

} // namespace

LimitAlerts::LimitAlerts(LimitsModel* model, QObject* parent)
    : QObject(parent), m_model(model), m_settings(LimitsSettings::load()),
      m_stateFile(LimitWindows::stateDir() + QStringLiteral("/alerts.json"))
{
    // Needs m_stateFile set and a usable model, because without a state file load() asks the model
    // for the time.
    load();
    connect(model, &LimitsModel::changed, this, &LimitAlerts::evaluate);
}

void LimitAlerts::setSettings(const LimitsSettings& settings)
{
    m_settings = settings;
    // Run at once so that a lowered threshold takes effect without waiting for the model. Raising
    // one does not lower the levels already stored.
    evaluate();
}

void LimitAlerts::setStateFile(const QString& path)
{
    m_stateFile = path;
    load();
}

void LimitAlerts::load()
{
    // Both are emptied first, since setStateFile() can load a second file into the same object and
    // the two states must not mix.
    m_seen.clear();
    m_lastNotice.reset();
    const std::optional<QByteArray> bytes = PriceStore::readFile(m_stateFile);
    if (!bytes) {
        // The first run: the notices written before it are no news.
        m_lastNotice = m_model->now();
        // Writes the starting time down, so that the next run finds a file and does not start
        // afresh, skipping notices written in between.
        save();
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    for (const QJsonValue& v : o.value(QLatin1String("windows")).toArray()) {
        const QJsonObject w = v.toObject();
        m_seen.append({w.value(QLatin1String("agent")).toString(),
                       w.value(QLatin1String("limitId")).toString(),
                       w.value(QLatin1String("kind")).toString(),
                       qint64(w.value(QLatin1String("resetsAt")).toDouble()),
                       w.value(QLatin1String("level")).toInt(),
                       w.value(QLatin1String("resetSent")).toBool()});
    }
    if (o.value(QLatin1String("lastNotice")).isDouble())
        m_lastNotice = o.value(QLatin1String("lastNotice")).toDouble();
}

void LimitAlerts::save() const
{
    QJsonArray windows;
    for (const Seen& s : m_seen)
        windows.append(QJsonObject{{QStringLiteral("agent"), s.agent},
                                   {QStringLiteral("limitId"), s.limitId},
                                   {QStringLiteral("kind"), s.kind},
                                   {QStringLiteral("resetsAt"), s.resetsAt},
                                   {QStringLiteral("level"), s.level},
                                   {QStringLiteral("resetSent"), s.resetSent}});
    QJsonObject o{{QStringLiteral("windows"), windows}};
    if (m_lastNotice)
        o.insert(QStringLiteral("lastNotice"), *m_lastNotice);
    QDir().mkpath(QFileInfo(m_stateFile).absolutePath());
    PriceStore::writeFileAtomically(m_stateFile, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void LimitAlerts::evaluate()
{
    const Instant now = m_model->now();
    bool changed = false;
    QList<QPair<QString, QString>> out;

    for (const LimitWindow& w : m_model->officialWindows()) {
        // With a tolerance of 1800, a stored reset of 100000 and a reading of 101200 are one
        // period, while 118000 starts a new entry. The entry keeps the reset time of its first
        // reading.
        auto it = std::find_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) {
            return s.agent == w.agent && s.limitId == w.limitId && s.kind == w.kind &&
                   std::abs(s.resetsAt - w.resetsAt) <= tolerance(w);
        });
        if (w.hasReset(now))
            continue; // told below, by the period's entry
        if (it == m_seen.end()) {
            // Appending may move the list's storage, so the iterator is taken again afterwards.
            m_seen.append({w.agent, w.limitId, w.kind, w.resetsAt, 0, false});
            it = m_seen.end() - 1;
            changed = true;
        }
        const double used = w.usedAt(now);
        // With thresholds 80 and 95, 79.9 gives 0, 80 gives 1 and 96 gives 2. A jump from 0
        // straight to 2 produces one alert, not two.
        const int level = used >= m_settings.alarmAt ? 2 : used >= m_settings.warnAt ? 1 : 0;
        // The stored level only rises within a period, so usage that dips below a threshold and
        // passes it again stays quiet.
        if (level > it->level) {
            it->level = level;
            changed = true;
            out.append({tr("%1 %2 limit at %3")
                            .arg(LimitsText::agentName(w.agent), w.kind, LimitsText::percent(used)),
                        tr("Resets %1, in %2.")
                            .arg(LimitsText::clock(Instant(w.resetsAt), now),
                                 LimitsText::span(double(w.resetsAt) - now))});
        }
    }
    // A period that passed the first threshold has ended: it has reset.
    for (Seen& s : m_seen) {
        // Goes by the stored entries, not the model's windows, so a reset is told even when the
        // model has moved on to the next period.
        if (s.level >= 1 && !s.resetSent && Instant(s.resetsAt) <= now) {
            s.resetSent = true;
            changed = true;
            out.append({tr("%1 %2 limit has reset").arg(LimitsText::agentName(s.agent), s.kind),
                        tr("It had passed %1 %.").arg(m_settings.warnAt)});
        }
    }
    const qsizetype before = m_seen.size();
    // Comes after the loop above, so a reset that fell due long ago, while the program was not
    // running, is still told before its entry goes.
    m_seen.removeIf([now](const Seen& s) { return Instant(s.resetsAt) < now - 8 * 24 * 3600; });
    changed = changed || m_seen.size() != before;

    if (const BlockNotice* n = m_model->claude().lastNotice()) {
        if (!m_lastNotice || n->at > *m_lastNotice) {
            out.append({tr("Claude usage limit reached"), n->text});
            m_lastNotice = n->at;
            changed = true;
        }
    }
    // Saved even when notifications are off: what was passed meanwhile counts as told and does not
    // pour out once they are turned on.
    if (changed)
        save();
    if (!m_settings.notify)
        return;
    for (const auto& [title, body] : out)
        Q_EMIT alert(title, body);
}
