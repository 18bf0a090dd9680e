#pragma once

#include <QString>
#include <QtGlobal>

// "1.23M", "12.3k", or the plain count in the user's locale.
QString fmtTokens(qint64 count);
// "1h 2m", "2m 5s", "59s".
QString fmtDuration(double seconds);
// "$%.2f"
QString fmtDollars(double amount);
