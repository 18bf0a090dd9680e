#pragma once

#include "catalogue/PriceRow.h"
#include "catalogue/Project.h"
#include "transcripts/Session.h"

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

// One project's totals over the window. Identity: `name`.
struct ProjectUsage {
    QString name; // last path component of the project's path
    qint64 tokens = 0;
    double cost = 0;
    double unpricedCost = 0; // the part of `cost` from models no price row names

    friend bool operator==(const ProjectUsage&, const ProjectUsage&) = default;
};

// Project path -> its sessions (the Store's map).
using UsageSessions = QHash<QString, QList<Session>>;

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

struct Series {
    QList<DayUsage> days;
    QList<ProjectUsage> perProject;
};

// days() and perProject() together, pricing each record once.
Series series(const QList<Project>& projects, const UsageSessions& sessions,
              const PriceTable& prices, const std::optional<QString>& scope, Instant now);

} // namespace UsageAggregation
