#include "sessions/Format.h"

#include <QLocale>

#include <cmath>

QString fmtTokens(qint64 count)
{
    if (count >= 1'000'000)
        return QString::asprintf("%.2fM", double(count) / 1'000'000.0);
    if (count >= 10'000)
        return QString::asprintf("%.1fk", double(count) / 1'000.0);
    return QLocale().toString(count);
}

QString fmtDuration(double seconds)
{
    const double t = std::trunc(seconds);
    const qint64 s = std::isfinite(t) ? qint64(t) : 0;
    if (s >= 3600)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
    if (s >= 60)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1s").arg(s);
}

QString fmtDollars(double amount)
{
    return QString::asprintf("$%.2f", amount);
}
