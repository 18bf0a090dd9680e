/*
 * Turns instants, durations, counts and limit windows into the short texts shown to the user. The
 * functions keep no state: `now` is passed in, so one view can word all its times against the same
 * instant. meterLine is built from the smaller functions, and numbers and clock times follow the
 * default QLocale.
 */
#include "limits/LimitsText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace LimitsText {

namespace {
QString tr(const char* text)
{
    // Free functions have no QObject::tr, so the translation context is named here.
    return QCoreApplication::translate("LimitsText", text);
}
} // namespace

QString agentName(const QString& agent)
{
    if (agent == QLatin1String("claude"))
        return QStringLiteral("Claude");
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex");
    return agent;
}

QString shortKind(const QString& kind)
{
    return kind == QLatin1String("5-hour") ? QStringLiteral("5h") : kind;
}

QString tokens(qint64 count)
{
    const QLocale locale;
    // The absolute value lets negative counts scale as well.
    if (std::llabs(count) >= 1000000)
        return locale.toString(double(count) / 1e6, 'f', 1) + QStringLiteral(" M");
    if (std::llabs(count) >= 1000)
        return locale.toString(double(count) / 1e3, 'f', 1) + QStringLiteral(" k");
    return locale.toString(count);
}

QString clock(Instant at, Instant now)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(at * 1000.0)));
    const QLocale locale;
    const QString time = locale.toString(t.time(), QLocale::ShortFormat);
    // An instant up to a minute past still goes without its weekday, so a reset at 14:30:00 seen
    // at 14:30:30 stays plain.
    if (at >= now - 60 && at - now < 24 * 3600)
        return time;
    return locale.toString(t.date(), QStringLiteral("ddd")) + u' ' + time;
}

QString span(double seconds)
{
    const qint64 s = qint64(std::max(0.0, seconds));
    // Units are cut off, not rounded: 7800 s gives 7800 / 3600 = 2 h and 600 / 60 = 10 min.
    if (s >= 86400)
        return tr("%1 d %2 h").arg(s / 86400).arg(s % 86400 / 3600);
    if (s >= 3600)
        return tr("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
    if (s >= 60)
        return tr("%1 min").arg(s / 60);
    return tr("%1 s").arg(s);
}

QString age(double seconds)
{
    const qint64 s = qint64(std::max(0.0, seconds));
    if (s < 60)
        return tr("just now");
    if (s < 3600)
        return tr("%1 min ago").arg(s / 60);
    if (s < 86400)
        return tr("%1 h ago").arg(s / 3600);
    // From 86400 up to 172799 s it is one day; 172800 s gives "2 days ago".
    return s < 2 * 86400 ? tr("1 day ago") : tr("%1 days ago").arg(s / 86400);
}

QString percent(double value)
{
    return QLocale().toString(value, 'f', 0) + QStringLiteral(" %");
}

QString resetLine(const LimitWindow& w, Instant now)
{
    const QString at = clock(Instant(w.resetsAt), now);
    return w.hasReset(now) ? tr("reset at %1").arg(at) : tr("resets %1").arg(at);
}

QString meterLine(const LimitWindow& w, Instant now)
{
    QString line = QStringLiteral("%1 %2 %3")
                       .arg(agentName(w.agent), shortKind(w.kind), percent(w.usedAt(now)));
    // A window that resets in three days shows its percentage alone, which keeps the meter short.
    if (w.hasReset(now) || Instant(w.resetsAt) - now < 24 * 3600)
        line += QStringLiteral(" \u00b7 ") + resetLine(w, now);
    return line;
}

} // namespace LimitsText
