#pragma once

#include <QString>
#include <QtGlobal>

// "1.23M", "12.3k", or the plain count in the user's locale.
QString fmtTokens(qint64 count);
// "1h 2m", "2m 5s", "59s".
QString fmtDuration(double seconds);
// "$1,234.50": two decimals in the user's locale, with its grouping. Costs
// are never negative: anything below zero shows as "$0.00".
QString fmtDollars(double amount);
// "1 session", "2 sessions": the count in the user's locale with the word
// that fits it.
QString fmtCount(qint64 count, const QString& one, const QString& many);

class QLocale;

// The date-time pattern of a session's start in `locale`: abbreviated month,
// day, year, hours and minutes ("MMM d, yyyy h:mm AP" in US English).
QString startPattern(const QLocale& locale);
// A point in time (seconds since the epoch) in the local time zone, written
// with startPattern of the default locale.
QString fmtStart(double instant);
