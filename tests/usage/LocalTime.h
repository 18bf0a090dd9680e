#pragma once

// The local time zone of a test, and wall-clock times in it.

#include "transcripts/Session.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <ctime>

inline void setZone(const QByteArray& zone)
{
    qputenv("TZ", zone);
    tzset();
}

// A local wall-clock time ("2026-03-08T01:30:00", optionally with
// milliseconds) in the current zone, as an instant.
inline Instant local(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        qFatal("bad local time %s", qPrintable(text));
    return double(t.toMSecsSinceEpoch()) / 1000.0;
}
