/*
 * Adds the usage figures to a JSON document the caller owns: one series is computed from the
 * store's projects, sessions and prices, then split into a daily and a per-project array.
 */
#include "Inspect.h"

#include "catalogue/Store.h"
#include "usage/UsageAggregation.h"

#include <QJsonArray>

void appendUsage(QJsonObject& doc, const Store& store, const std::optional<QString>& scope)
{
    // The current time is read here, so two calls on the same store can differ.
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
    // Both keys are written even when their arrays are empty, and replace any values already under
    // those names.
    doc.insert(QStringLiteral("days"), days);
    doc.insert(QStringLiteral("perProject"), perProject);
}
