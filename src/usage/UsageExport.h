#pragma once

#include "usage/UsageReport.h"

#include <QByteArray>
#include <QString>

// The usage table as a document: one row per row of the report, with the
// bucket's name, the row's key (none for the time group), the four counts,
// their sum, the cost and the number of sessions.
namespace UsageExport {

// {"period":{"from","to"},"by","group","rows":[{"bucket","key","input",
// "output","cacheWrite","cacheRead","tokens","cost","sessions"}]}, compact;
// "key" only where the group has keys. Costs are rounded to 6 decimals.
QByteArray json(const UsageReport& report);

// RFC 4180: UTF-8, CRLF line ends, a header row (bucket, key, input, output,
// cacheWrite, cacheRead, tokens, cost, sessions), fields quoted where they
// hold a comma, a quote or a line break, quotes doubled; dot decimals and
// costs with 6 decimals.
QByteArray csv(const UsageReport& report);

// One CSV field.
QString csvField(const QString& text);

} // namespace UsageExport
