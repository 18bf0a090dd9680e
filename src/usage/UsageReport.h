#pragma once

#include "catalogue/PriceRow.h"
#include "catalogue/Project.h"
#include "transcripts/Session.h"
#include "usage/UsagePeriod.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Project path -> its sessions (the Store's map).
using UsageSessions = QHash<QString, QList<Session>>;

// The figures of some records: the four counts, their sum, the cost under the
// current price table (and the part of it from models no price row names),
// and the number of distinct sessions the records belong to.
struct UsageFigures {
    qint64 input = 0;
    qint64 output = 0;
    qint64 cacheWrite = 0;
    qint64 cacheRead = 0;
    qint64 tokens = 0;
    double cost = 0;
    double unpricedCost = 0;
    qint64 sessions = 0;

    friend bool operator==(const UsageFigures&, const UsageFigures&) = default;
};

// One project's totals over a period. Identity: `path`.
struct ProjectUsage {
    QString name; // last path component of the project's path
    qint64 tokens = 0;
    double cost = 0;
    QString path;            // the project's path, to tell equal names apart
    double unpricedCost = 0; // the part of `cost` from models no price row names

    friend bool operator==(const ProjectUsage&, const ProjectUsage&) = default;
};

// The rows of the usage table: one per bucket, or one per bucket and
// project, model (as written) or agent.
enum class UsageGroup { Time, Project, Model, Agent };
// What the bars are stacked by.
enum class UsageStack { Agent, Model };

QString groupKey(UsageGroup group); // "time", "project", "model", "agent"
std::optional<UsageGroup> parseGroup(const QString& key);

struct UsageQuery {
    UsagePeriod::Range range;
    UsagePeriod::Bucket bucket = UsagePeriod::Bucket::Day;
    UsageGroup group = UsageGroup::Time;
    UsageStack stack = UsageStack::Agent;
    // The projects of the buckets, stacks and rows: none means every project
    // of the list; a path means that project alone (listed or not).
    std::optional<QString> scope;
    // Records dated after the period's last day count in buckets of their
    // own after it (only those that have records), as the tab shows them;
    // those in the week or month the period ends in count in its last
    // bucket. Off: they are outside the period.
    bool later = false;
    // Stacked by model: the models that get a stack of their own, in order;
    // the records of every other model form one stack of "other models".
    QStringList models;
    // Whether to total every project of the list over the period.
    bool perProject = true;
};

struct UsageReport {
    UsagePeriod::Range range;
    UsagePeriod::Bucket bucket = UsagePeriod::Bucket::Day;
    UsageGroup group = UsageGroup::Time;
    // The first day of each bucket inside the period (the period's first day
    // for a bucket it starts inside), oldest first, empty ones included; then
    // the first day of each later bucket that has records.
    QList<QDate> buckets;
    qsizetype periodBuckets = 0; // how many of `buckets` lie inside the period
    // The projects in scope, one entry per bucket.
    QList<UsageFigures> perBucket;

    struct Stack {
        QString key;          // the agent or the model; empty for the other models
        bool other = false;   // the stack of the models not named in the query
        QList<qint64> tokens; // per bucket
        QList<double> cost;
        QList<double> unpricedCost;
    };
    // The stacks with tokens: agents in the order claude, codex, gemini,
    // opencode, copilot, qwen,
    // then the others by name; models in the query's order, then the others.
    QList<Stack> stacks;

    struct Row {
        qsizetype bucket = 0; // index into `buckets`
        QString key;          // empty for the time group
        UsageFigures figures;
    };
    // Time: one row per bucket. Other groups: one row per bucket and key that
    // has records, by bucket, then cost (highest first), then key.
    QList<Row> rows;
    // Every bucket together; `sessions` counts each session once.
    UsageFigures total;
    // Every project of the list with tokens in the period (later buckets
    // included when asked for), highest cost first.
    QList<ProjectUsage> perProject;

    // The bucket's name ("2026-12-01", "2026-W49", "2026-12").
    QString bucketName(qsizetype i) const
    {
        return UsagePeriod::bucketName(bucket, buckets.value(i));
    }
};

// The figures of `query` over the sessions, priced by `prices`. Pure: reads
// its arguments only.
UsageReport usageReport(const QList<Project>& projects, const UsageSessions& sessions,
                        const PriceTable& prices, const UsageQuery& query);

// The local day of the earliest record of every project's sessions (the
// start of "all time"), or an invalid date when there is none.
QDate earliestDay(const UsageSessions& sessions);

// Models by their tokens over every session, most first (equal ones by
// name), at most `count`: the models that get their own colour.
QStringList leadingModels(const UsageSessions& sessions, qsizetype count = 8);
