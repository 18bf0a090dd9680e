/*
 * Turns token counts, durations, costs, counts and start times into short display text, mostly by
 * the default locale, with fallbacks for numbers that are not finite.
 */
#include "sessions/Format.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

// 9999 is still written in full, 12345 becomes "12.3k" and 1234567 becomes "1.23M".
QString fmtTokens(qint64 count)
{
    if (count >= 1'000'000)
        return QString::asprintf("%.2fM", double(count) / 1'000'000.0);
    if (count >= 10'000)
        return QString::asprintf("%.1fk", double(count) / 1'000.0);
    return QLocale().toString(count);
}

// Fractions are cut off, not rounded: 59.9 gives "59s", 125 gives "2m 5s" and 3725 gives "1h 2m".
QString fmtDuration(double seconds)
{
    const double t = std::trunc(seconds);
    // Converting NaN or infinity to an integer is undefined, so these count as 0.
    const qint64 s = std::isfinite(t) ? qint64(t) : 0;
    if (s >= 3600)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
    if (s >= 60)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1s").arg(s);
}

QString fmtDollars(double amount)
{
    if (std::isnan(amount))
        return QStringLiteral("$\u2014");
    // Below zero (and -0, which would print with its sign) is nothing.
    if (!(amount > 0))
        amount = 0;
    return QLatin1Char('$') + QLocale().toString(amount, 'f', 2);
}

QString fmtCount(qint64 count, const QString& one, const QString& many)
{
    return QLocale().toString(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

QString startPattern(const QLocale& locale)
{
    // The locale's long date without its weekday, with the month abbreviated,
    // followed by its short time.
    QString date = locale.dateFormat(QLocale::LongFormat);
    // Matches exactly three or four d's, the weekday, and leaves the day of the month (d or dd).
    // "dddd, MMMM d, yyyy" ends up as "MMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("(?<!d)dddd?(?!d)[\\s,.\u060c]*"));
    date.remove(weekday);
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    static const QRegularExpression edges(QStringLiteral("^[\\s,]+|[\\s,]+$"));
    // A weekday at the end leaves its separator behind, which goes here.
    date.remove(edges);
    // Hours and minutes only: some locales' short time carries seconds.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?(\\.z+)?"));
    time.remove(seconds);
    return date + QLatin1Char(' ') + time.trimmed();
}

QString fmtStart(double instant)
{
    const QLocale locale;
    // Seconds become milliseconds, rounded to the nearest.
    const qint64 ms = std::isfinite(instant) ? qint64(std::llround(instant * 1000.0)) : 0;
    return locale.toString(QDateTime::fromMSecsSinceEpoch(ms), startPattern(locale));
}
