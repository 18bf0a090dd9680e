/*
 * Turns a choice of period into a range of dates, and cuts that range into days, weeks or months.
 * The caller passes in today and the earliest day, so the results depend on the arguments and not
 * on a clock. Typed text and period kinds share the same two helpers, so "30d" and the 30-day kind
 * give equal ranges. To walk a range, take a date's bucket start and step to the next bucket from
 * there.
 */
#include "usage/UsagePeriod.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace UsagePeriod {

namespace {

Range lastDays(const QDate& today, int n)
{
    // Both ends count, hence n - 1: 7 days ending 2026-03-10 start on 2026-03-04.
    return {today.addDays(-(n - 1)), today};
}

Range lastMonths(const QDate& today, int n)
{
    const QDate first(today.year(), today.month(), 1);
    // Stepping from the first of the month keeps addMonths from shortening a day such as the 31st.
    // Twelve months on 2026-03-10 start on 2025-04-01.
    return {first.addMonths(-(n - 1)), today};
}

} // namespace

Range rangeOf(Kind kind, const QDate& today, const QDate& earliest, const Range& custom)
{
    switch (kind) {
    case Kind::Last7Days:
        return lastDays(today, 7);
    case Kind::Last30Days:
        return lastDays(today, 30);
    case Kind::Last90Days:
        return lastDays(today, 90);
    case Kind::Last12Months:
        return lastMonths(today, 12);
    case Kind::AllTime:
        // An invalid QDate sorts before valid ones, so the comparison alone would let it become
        // the start.
        return {earliest.isValid() && earliest < today ? earliest : today, today};
    case Kind::Custom: {
        const QDate a = custom.from.isValid() ? custom.from : today;
        const QDate b = custom.to.isValid() ? custom.to : today;
        return {std::min(a, b), std::max(a, b)};
    }
    }
    return lastDays(today, 30);
}

Bucket defaultBucket(const Range& range)
{
    // An invalid range has 0 days and so gets day buckets.
    const qint64 n = range.days();
    if (n <= 90)
        return Bucket::Day;
    if (n <= 366)
        return Bucket::Week;
    return Bucket::Month;
}

QDate bucketStart(Bucket bucket, const QDate& day)
{
    switch (bucket) {
    case Bucket::Day:
        return day;
    case Bucket::Week:
        // dayOfWeek() is 1 for Monday and 7 for Sunday, so a Monday stays put and a Sunday goes
        // back six days.
        return day.addDays(1 - day.dayOfWeek());
    case Bucket::Month:
        return QDate(day.year(), day.month(), 1);
    }
    return day;
}

// Expects the first day of a bucket: a month step from January 31 would land on the last day of
// February.
QDate nextBucket(Bucket bucket, const QDate& start)
{
    switch (bucket) {
    case Bucket::Day:
        return start.addDays(1);
    case Bucket::Week:
        return start.addDays(7);
    case Bucket::Month:
        return start.addMonths(1);
    }
    return start.addDays(1);
}

QString bucketName(Bucket bucket, const QDate& day)
{
    switch (bucket) {
    case Bucket::Day:
        return day.toString(Qt::ISODate);
    case Bucket::Week: {
        int year = 0;
        // The ISO year can differ from the calendar year: 2027-01-01 is in 2026-W53.
        const int week = day.weekNumber(&year);
        return QStringLiteral("%1-W%2")
            .arg(year, 4, 10, QLatin1Char('0'))
            .arg(week, 2, 10, QLatin1Char('0'));
    }
    case Bucket::Month:
        return QStringLiteral("%1-%2")
            .arg(day.year(), 4, 10, QLatin1Char('0'))
            .arg(day.month(), 2, 10, QLatin1Char('0'));
    }
    return {};
}

QString bucketKey(Bucket bucket)
{
    switch (bucket) {
    case Bucket::Day:
        return QStringLiteral("day");
    case Bucket::Week:
        return QStringLiteral("week");
    case Bucket::Month:
        return QStringLiteral("month");
    }
    return {};
}

std::optional<Bucket> parseBucket(const QString& key)
{
    // Matching against bucketKey() keeps each word in one place; the match is case-sensitive.
    for (Bucket b : {Bucket::Day, Bucket::Week, Bucket::Month})
        if (key == bucketKey(b))
            return b;
    return std::nullopt;
}

QString kindKey(Kind kind)
{
    switch (kind) {
    case Kind::Last7Days:
        return QStringLiteral("7d");
    case Kind::Last30Days:
        return QStringLiteral("30d");
    case Kind::Last90Days:
        return QStringLiteral("90d");
    case Kind::Last12Months:
        return QStringLiteral("12m");
    case Kind::AllTime:
        return QStringLiteral("all");
    case Kind::Custom:
        return QStringLiteral("custom");
    }
    return {};
}

std::optional<Kind> parseKind(const QString& key)
{
    for (Kind k : {Kind::Last7Days, Kind::Last30Days, Kind::Last90Days, Kind::Last12Months,
                   Kind::AllTime, Kind::Custom})
        if (key == kindKey(k))
            return k;
    return std::nullopt;
}

std::optional<Range> parseRange(const QString& text, const QDate& today, const QDate& earliest)
{
    if (text == QLatin1String("all"))
        return rangeOf(Kind::AllTime, today, earliest);
    // At most six digits fit an int, and "0d" or "07d" does not match.
    static const QRegularExpression count(QStringLiteral("^([1-9][0-9]{0,5})([dm])$"));
    if (const QRegularExpressionMatch m = count.match(text); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        return m.captured(2) == QLatin1String("d") ? lastDays(today, n) : lastMonths(today, n);
    }
    const QStringList parts = text.split(QStringLiteral(".."));
    if (parts.size() != 2)
        return std::nullopt;
    static const QRegularExpression date(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!date.match(parts[0]).hasMatch() || !date.match(parts[1]).hasMatch())
        return std::nullopt;
    const Range r{QDate::fromString(parts[0], Qt::ISODate),
                  QDate::fromString(parts[1], Qt::ISODate)};
    // The pattern checks only the shape; a date such as 2026-02-30 parses as invalid and is
    // refused here. Reversed dates are refused too, while rangeOf() swaps them.
    if (!r.isValid())
        return std::nullopt;
    return r;
}

} // namespace UsagePeriod
