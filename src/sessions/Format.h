#pragma once

#include <QString>
#include <QtGlobal>

// "1.23M", "12.3k", or the plain count in the user's locale.
QString fmtTokens(qint64 count);
// "1h 2m", "2m 5s", "59s".
QString fmtDuration(double seconds);
// "$%.2f"
QString fmtDollars(double amount);

class QLocale;

// The date-time pattern of a session's start in `locale`: abbreviated month,
// day, year, hours and minutes ("MMM d, yyyy h:mm AP" in US English).
QString startPattern(const QLocale& locale);
// A point in time (seconds since the epoch) in the local time zone, written
// with startPattern of the default locale.
QString fmtStart(double instant);
