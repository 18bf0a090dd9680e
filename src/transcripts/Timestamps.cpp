/*
 * Turns ISO 8601 text into seconds since the epoch without any calendar library or locale. The
 * public functions share one strict parser that checks fixed positions, then field ranges, then
 * the optional fraction and the zone, and accepts the text only when nothing is left over. The
 * date becomes a day count by integer arithmetic, and the fraction is added last.
 */
#include "transcripts/Timestamps.h"

#include <cstdint>

namespace Timestamps {
namespace {

bool digits(std::string_view s, size_t at, size_t count, int& out)
{
    // Checked before any byte is read, so callers may ask past the end; `out` is written only on
    // success.
    if (at + count > s.size())
        return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool leapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
    // 1969: era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 gives day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Parses the date-time; `fraction` says whether ".digits" must (true) or must
// not (false) follow the seconds.
std::optional<Instant> parse(std::string_view s, bool fraction)
{
    int year, month, day, hour, minute, second;
    // The length test must come before s[4]: the first digits() call vouches for four bytes only.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // The month is tested before daysInMonth() uses it as an array index. A leap second (":60") is
    // refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;

    size_t at = 19;
    double frac = 0;
    if (fraction) {
        if (at >= s.size() || s[at] != '.')
            return std::nullopt;
        ++at;
        const size_t first = at;
        // Up to 18 digits are exact in an integer; further digits are below
        // any precision an Instant can hold and only need to be digits.
        uint64_t num = 0;
        uint64_t den = 1;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // The cap also keeps `num` and `den` from overflowing 64 bits.
            if (at - first < 18) {
                num = num * 10 + uint64_t(s[at] - '0');
                den *= 10;
            }
            ++at;
        }
        if (at == first)
            return std::nullopt;
        frac = double(num) / double(den);
    }

    if (at >= s.size())
        return std::nullopt;
    int offset = 0;
    if (s[at] == 'Z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
            !digits(s, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Local time minus its offset is UTC: 12:00 at +02:00 gives 7200, hence 10:00Z. The sign
        // is read from s[at], so `at` moves on only afterwards.
        offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size())
        return std::nullopt;

    const int64_t whole =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return double(whole) + frac;
}

} // namespace

std::optional<Instant> isoFrac(std::string_view text)
{
    return parse(text, true);
}

std::optional<Instant> iso(std::string_view text)
{
    return parse(text, false);
}

std::optional<Instant> timestamp(std::string_view text)
{
    // No text satisfies both forms, so the order affects only the work done, not the result.
    if (auto t = isoFrac(text))
        return t;
    return iso(text);
}

} // namespace Timestamps
