// cobaltrow-inspect usage [--scope PATH] [--no-store] [--period P] [--by B] [--group G]
//                         [--format F]
// Without the options beyond --scope: the 30-day series by day and the
// per-project totals, as the catalogue document has them. With any of them:
// the usage table of the period, as the Usage tab exports it.

#include "Inspect.h"

#include "catalogue/Store.h"
#include "usage/UsageAggregation.h"
#include "usage/UsageExport.h"
#include "usage/UsageReport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

// Turns the command line into a UsageArgs, reloads a Store and prints one of two documents.
// inspectUsage parses first, so a bad command line ends before a Store is created; then it waits
// for the reload and hands the filled Store to usageDocument. That chooses by the table flag: the
// day and project lists from appendUsage when it is unset, else a UsageReport for a period,
// written as JSON or CSV.
void appendUsage(QJsonObject& doc, const Store& store, const std::optional<QString>& scope)
{
    const auto series = UsageAggregation::series(store.projects(), store.sessions(), store.prices(),
                                                 scope, UsageAggregation::now());
    QJsonArray days;
    for (const DayUsage& d : series.days)
        days.append(QJsonObject{
            {QStringLiteral("day"), UsageAggregation::localDate(d.day).toString(Qt::ISODate)},
            {QStringLiteral("tokens"), d.tokens},
            {QStringLiteral("cost"), d.cost},
        });
    QJsonArray perProject;
    for (const ProjectUsage& p : series.perProject)
        perProject.append(QJsonObject{
            {QStringLiteral("name"), p.name},
            {QStringLiteral("tokens"), p.tokens},
            {QStringLiteral("cost"), p.cost},
        });
    doc.insert(QStringLiteral("days"), days);
    doc.insert(QStringLiteral("perProject"), perProject);
}

std::optional<UsageArgs> parseUsageArgs(const QStringList& args, QString* error)
{
    UsageArgs out;
    // Stays empty unless --by is given, which leaves usageDocument to choose the bucket from the
    // period's range.
    std::optional<QString> by;
    QString group = QStringLiteral("time");
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option at the end of the line has no value, so no branch takes it: a lone --period is
        // reported as an unknown argument.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--scope") && hasValue) {
            out.scope = args[++i];
        } else if (a == QLatin1String("--no-store")) {
            // Leaves table alone: like --scope, it can be combined with the plain document.
            out.history = false;
        } else if (a == QLatin1String("--period") && hasValue) {
            out.period = args[++i];
            out.table = true;
        } else if (a == QLatin1String("--by") && hasValue) {
            by = args[++i];
            out.table = true;
        } else if (a == QLatin1String("--group") && hasValue) {
            group = args[++i];
            out.table = true;
        } else if (a == QLatin1String("--format") && hasValue) {
            // The increment moves i onto the value, which the next line reads again. The value
            // json leaves csv false yet still sets table below, so --format json alone prints the
            // period's table, not the plain document.
            out.csv = args[++i] == QLatin1String("csv");
            if (!out.csv && args[i] != QLatin1String("json")) {
                *error = QStringLiteral("--format: json or csv");
                return std::nullopt;
            }
            out.table = true;
        } else {
            *error = QStringLiteral("unknown argument ") + a;
            return std::nullopt;
        }
    }
    // The period's form is checked here; its dates are taken at the reload.
    if (!UsagePeriod::parseRange(out.period, QDate(2000, 1, 1), {})) {
        *error = QStringLiteral("--period: 7d, 30d, 90d, 12m, all or YYYY-MM-DD..YYYY-MM-DD");
        return std::nullopt;
    }
    if (by) {
        out.bucket = UsagePeriod::parseBucket(*by);
        if (!out.bucket) {
            *error = QStringLiteral("--by: day, week or month");
            return std::nullopt;
        }
    }
    const auto g = parseGroup(group);
    if (!g) {
        *error = QStringLiteral("--group: time, project, model or agent");
        return std::nullopt;
    }
    out.group = *g;
    return out;
}

QByteArray usageDocument(const Store& store, const UsageArgs& args)
{
    if (!args.table) {
        QJsonObject doc;
        appendUsage(doc, store, args.scope);
        return QJsonDocument(doc).toJson(QJsonDocument::Compact) + '\n';
    }
    const QDate today = UsageAggregation::localDate(UsageAggregation::now());
    UsageQuery query;
    // parseRange returns an optional, so a default Range stands in for an empty result. This call
    // passes the real today and the earliest session day, where the check at parsing used a fixed
    // date.
    query.range = UsagePeriod::parseRange(args.period, today, earliestDay(store.sessions()))
                      .value_or(UsagePeriod::Range{});
    // Has to follow the range, since the default bucket is worked out from it.
    query.bucket = args.bucket.value_or(UsagePeriod::defaultBucket(query.range));
    query.group = args.group;
    query.scope = args.scope;
    query.perProject = false;
    const UsageReport report =
        usageReport(store.projects(), store.sessions(), store.prices(), query);
    return args.csv ? UsageExport::csv(report) : UsageExport::json(report);
}

int inspectUsage(const QStringList& args)
{
    QString error;
    const std::optional<UsageArgs> parsed = parseUsageArgs(args, &error);
    if (!parsed) {
        std::fprintf(stderr,
                     "%s\nusage: cobaltrow-inspect usage [--scope PATH] [--no-store] [--period P] "
                     "[--by day|week|month] [--group time|project|model|agent] "
                     "[--format json|csv]\n",
                     qPrintable(error));
        return 2;
    }
    Store store;
    // Called ahead of the reload, and skipped for --no-store.
    if (parsed->history)
        store.useHistory();
    // usageDocument takes projects, sessions and prices from the store, so it must run after this
    // wait.
    waitForReload(store);
    const QByteArray out = usageDocument(store, *parsed);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
