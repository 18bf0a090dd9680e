/*
 * Writes the rows of a usage report as compact JSON or as CSV, in the order the report holds them.
 * Both formats take their costs through a helper that turns a value that is not finite into 0, and
 * CSV text goes through csvField().
 */
#include "usage/UsageExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace UsageExport {

namespace {

double rounded(double cost)
{
    // JSON has no way to write NaN or infinity as a number. A cost of 1.23456789 becomes 1.234568.
    return std::isfinite(cost) ? std::round(cost * 1e6) / 1e6 : 0.0;
}

QString costText(double cost)
{
    // Fixed notation, so a tiny cost never appears with an exponent; 0.5 gives "0.500000".
    return QString::number(std::isfinite(cost) ? cost : 0.0, 'f', 6);
}

} // namespace

QByteArray json(const UsageReport& report)
{
    QJsonArray rows;
    for (const UsageReport::Row& row : report.rows) {
        const UsageFigures& f = row.figures;
        // QJsonObject keeps its keys sorted, so the order of this list does not set the order in
        // the output.
        QJsonObject o{
            {QStringLiteral("bucket"), report.bucketName(row.bucket)},
            {QStringLiteral("input"), f.input},
            {QStringLiteral("output"), f.output},
            {QStringLiteral("cacheWrite"), f.cacheWrite},
            {QStringLiteral("cacheRead"), f.cacheRead},
            {QStringLiteral("tokens"), f.tokens},
            {QStringLiteral("cost"), rounded(f.cost)},
            {QStringLiteral("sessions"), f.sessions},
        };
        if (report.group != UsageGroup::Time)
            o.insert(QStringLiteral("key"), row.key);
        rows.append(o);
    }
    const QJsonObject doc{
        {QStringLiteral("period"),
         QJsonObject{{QStringLiteral("from"), report.range.from.toString(Qt::ISODate)},
                     {QStringLiteral("to"), report.range.to.toString(Qt::ISODate)}}},
        {QStringLiteral("by"), UsagePeriod::bucketKey(report.bucket)},
        {QStringLiteral("group"), groupKey(report.group)},
        {QStringLiteral("rows"), rows},
    };
    return QJsonDocument(doc).toJson(QJsonDocument::Compact) + '\n';
}

QString csvField(const QString& text)
{
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (const QChar c : text)
        quote = quote || special.contains(c);
    if (!quote)
        return text;
    // Inner quotes are doubled before the outer ones are added, or those would be doubled too: a
    // "b" becomes "a ""b""".
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QByteArray csv(const UsageReport& report)
{
    // The names must stay in the order of `fields` below. The key column is written for every
    // group, unlike in the JSON, so each line has the same nine fields.
    QString out =
        QStringLiteral("bucket,key,input,output,cacheWrite,cacheRead,tokens,cost,sessions\r\n");
    for (const UsageReport::Row& row : report.rows) {
        const UsageFigures& f = row.figures;
        const QStringList fields{
            csvField(report.bucketName(row.bucket)),
            csvField(row.key),
            QString::number(f.input),
            QString::number(f.output),
            QString::number(f.cacheWrite),
            QString::number(f.cacheRead),
            QString::number(f.tokens),
            costText(f.cost),
            QString::number(f.sessions),
        };
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

} // namespace UsageExport
