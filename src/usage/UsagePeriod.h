#pragma once

#include <QDate>
#include <QString>

#include <optional>

// The periods and bucket sizes of the usage figures. A period is a range of
// local calendar dates, both ends included; a bucket is a local day, an ISO
// week (Monday first, of the local date) or a local calendar month.
namespace UsagePeriod {

enum class Kind { Last7Days, Last30Days, Last90Days, Last12Months, AllTime, Custom };
enum class Bucket { Day, Week, Month };

struct Range {
    QDate from;
    QDate to;

    bool isValid() const { return from.isValid() && to.isValid() && from <= to; }
    qint64 days() const { return isValid() ? from.daysTo(to) + 1 : 0; }
    friend bool operator==(const Range&, const Range&) = default;
};

// The period of a kind on `today`. `earliest`: the local day of the earliest
// record, where "all time" starts (today when invalid or later); `custom`:
// the two dates of a custom period (put in order; today for a missing one).
Range rangeOf(Kind kind, const QDate& today, const QDate& earliest = {}, const Range& custom = {});

// Day up to 90 days, week up to a year (366 days), month beyond.
Bucket defaultBucket(const Range& range);

// The first day of the bucket that holds `day`, and of the bucket after it.
QDate bucketStart(Bucket bucket, const QDate& day);
QDate nextBucket(Bucket bucket, const QDate& start);

// "2026-12-01", "2026-W49" (the ISO week and its year), "2026-12".
QString bucketName(Bucket bucket, const QDate& day);

// The command line's words: "day", "week", "month"; "7d", "30d", "90d",
// "12m", "all", "custom".
QString bucketKey(Bucket bucket);
std::optional<Bucket> parseBucket(const QString& key);
QString kindKey(Kind kind);
std::optional<Kind> parseKind(const QString& key);

// A period as written on the command line: "Nd" (the N local days ending
// today), "Nm" (the N local calendar months ending with the current one),
// "all", or "YYYY-MM-DD..YYYY-MM-DD" (both included, the first not after
// the second). None for anything else.
std::optional<Range> parseRange(const QString& text, const QDate& today, const QDate& earliest);

} // namespace UsagePeriod
