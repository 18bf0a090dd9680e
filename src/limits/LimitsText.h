#pragma once

#include "limits/LimitWindows.h"

#include <QString>

// The words and numbers the limits meter, window, tray and notifications
// show. Times are local, in the user's locale.
namespace LimitsText {

// "Claude", "Codex", or the name as it is.
QString agentName(const QString& agent);
// A kind as the meter writes it: "5h", "weekly", else the kind.
QString shortKind(const QString& kind);
// "1.2 M", "12.3 k", or the count.
QString tokens(qint64 count);
// The local time of day of an instant ("14:30"), with the weekday in front
// when it is not within the next 24 hours of `now`.
QString clock(Instant at, Instant now);
// "2 h 10 min", "12 min", "40 s"; "0 s" for anything below.
QString span(double seconds);
// "just now", "3 min ago", "2 h ago", "4 days ago".
QString age(double seconds);
// "42 %" (no decimals).
QString percent(double value);

// The meter's text of a window: "Claude 5h 42 % · resets 14:30", the reset
// time only when it is within a day; a window that has reset: "Claude 5h
// 0 % · reset at 14:30".
QString meterLine(const LimitWindow& w, Instant now);
// Its reset: "resets 14:30" or "reset at 14:30".
QString resetLine(const LimitWindow& w, Instant now);

} // namespace LimitsText
