#pragma once

#include "catalogue/PriceRow.h"
#include "catalogue/Project.h"
#include "transcripts/Session.h"
#include "usage/UsageReport.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// One calendar day's totals. Identity: `day`.
struct DayUsage {
    Instant day = 0; // local midnight (start of the day) in the current time zone
    qint64 tokens = 0;
    double cost = 0;
    double unpricedCost = 0; // the part of `cost` from models no price row names

    friend bool operator==(const DayUsage&, const DayUsage&) = default;
};

// The usage series over the last 30 calendar days, in the current time zone
// (the process's local time, so TZ is honoured). Every function is pure: the
// inputs are the Store's members and the moment taken as "now"; nothing is
// kept between calls.
//
// `scope` chooses the projects of the daily series: none means every project
// of `projects`, in list order; a path means that project alone.
namespace UsageAggregation {

// The current time as an instant.
Instant now();

// The window's first instant: local midnight of today moved back 29 calendar days.
Instant cutoff(Instant now);

// The local calendar date of an instant (invalid for instants out of range).
QDate localDate(Instant t);

// The records of `path` not dated before the cutoff, session by session, in
// record order.
QList<UsageRecord> records(const UsageSessions& sessions, const QString& path, Instant now);

// One entry per day from the cutoff's day to today, empty days included, plus
// one per later day that has a record; oldest first.
QList<DayUsage> days(const QList<Project>& projects, const UsageSessions& sessions,
                     const PriceTable& prices, const std::optional<QString>& scope, Instant now);

// Every project of `projects` with more than 0 tokens in the window, highest
// cost first; equal costs keep the list order.
QList<ProjectUsage> perProject(const QList<Project>& projects, const UsageSessions& sessions,
                               const PriceTable& prices, Instant now);

// One agent's share of the daily series: one entry per entry of the days
// it belongs to, on the same days.
struct AgentDays {
    QString agent; // Session::agent
    QList<DayUsage> days;

    friend bool operator==(const AgentDays&, const AgentDays&) = default;
};

struct Series {
    QList<DayUsage> days;
    QList<ProjectUsage> perProject;
    // The agents with tokens in the daily series, claude, codex and gemini
    // first, any other by name.
    QList<AgentDays> agents;
};

// The daily series alone, with its split by agent (perProject stays empty).
Series daily(const QList<Project>& projects, const UsageSessions& sessions,
             const PriceTable& prices, const std::optional<QString>& scope, Instant now);

// The labels of the per-project bars: the names, where two or more entries
// share one, followed by as many parent folders as tell them apart
// ("api.v2 (build_21)", "app (a/src)").
QStringList projectLabels(const QList<ProjectUsage>& perProject);

// Where each entry of `days` sits on a calendar axis: the slot index of each
// entry, counting one slot per calendar day from the first entry, so that
// days without an entry between two later days stay empty. A day more than
// `maxGap` days after the one before it is placed `maxGap` + 1 slots after it
// instead (the axis is broken there rather than years long).
QList<int> calendarSlots(const QList<DayUsage>& days, int maxGap = 31);

// The first local midnight after `now`.
Instant nextMidnight(Instant now);

// days() and perProject() together, pricing each record once.
Series series(const QList<Project>& projects, const UsageSessions& sessions,
              const PriceTable& prices, const std::optional<QString>& scope, Instant now);

} // namespace UsageAggregation
