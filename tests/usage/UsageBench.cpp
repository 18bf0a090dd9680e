// Times the daily and per-project usage series over a synthetic history.
//   bench_usage [records] [rounds]
#include "usage/UsageSample.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>

namespace {

// Median and worst of `rounds` runs, in milliseconds.
std::pair<double, double> timeIt(int rounds, const std::function<qsizetype()>& run)
{
    std::vector<double> ms;
    // Adding up the sizes that run returns, and reading the sum after the loop, gives each result
    // a use, so the timed work cannot be dropped as dead code.
    qsizetype check = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        // Started afresh in each round, so a sample holds one call of run and not the push_back
        // that follows it.
        t.start();
        check += run();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    if (check < 0)
        std::puts("");
    // Both reads need the sorted order and at least one run. For an even count the median is the
    // upper of the two middle values: 20 runs give index 10, the 11th smallest.
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number converts to 0 and does not fall back to the default, which applies
    // only when the argument is left out.
    const qsizetype records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 20;

    // The same number of records is laid over 45 days and then over 30, so the second sample is
    // denser.
    for (int days : {45, 30}) {
        const UsageSample s = makeUsageSample(records, 40, UsageAggregation::now(), 1, days);
        const QString one = s.projects.first().path;
        auto report = [&](const char* what, const std::function<qsizetype()>& run) {
            const auto [median, worst] = timeIt(rounds, run);
            std::printf("%lld records over %d days, %-32s median %6.2f ms, worst %6.2f ms\n",
                        static_cast<long long>(records), days, what, median, worst);
        };
        report("series (days + perProject), all", [&] {
            const auto r =
                UsageAggregation::series(s.projects, s.sessions, s.prices, std::nullopt, s.now);
            return r.days.size() + r.perProject.size();
        });
        report("series, one project's days", [&] {
            const auto r = UsageAggregation::series(s.projects, s.sessions, s.prices, one, s.now);
            return r.days.size() + r.perProject.size();
        });
        report("days, all", [&] {
            return UsageAggregation::days(s.projects, s.sessions, s.prices, std::nullopt, s.now)
                .size();
        });
        report("days, one project (scope switch)", [&] {
            return UsageAggregation::days(s.projects, s.sessions, s.prices, one, s.now).size();
        });
        report("perProject", [&] {
            return UsageAggregation::perProject(s.projects, s.sessions, s.prices, s.now).size();
        });
    }

    // The longer periods, over records spread across two years.
    const UsageSample s = makeUsageSample(records, 40, UsageAggregation::now(), 1, 730);
    // Today comes from the sample's own clock value, so the periods below agree with the records
    // that were generated for it.
    const QDate today = UsageAggregation::localDate(s.now);
    const QStringList models = leadingModels(s.sessions);
    // The string literals decay to const char*, which gives both tuples one type, as the braced
    // list requires.
    for (const auto& [name, range, bucket] :
         {std::tuple{"12 months by week",
                     UsagePeriod::rangeOf(UsagePeriod::Kind::Last12Months, today),
                     UsagePeriod::Bucket::Week},
          std::tuple{
              "all time by month",
              UsagePeriod::rangeOf(UsagePeriod::Kind::AllTime, today, earliestDay(s.sessions)),
              UsagePeriod::Bucket::Month}}) {
        for (UsageStack stack : {UsageStack::Agent, UsageStack::Model}) {
            // The query is built outside the timed lambda, so only usageReport is measured.
            UsageQuery q;
            q.range = range;
            q.bucket = bucket;
            q.stack = stack;
            q.models = models;
            q.later = true;
            const auto [median, worst] = timeIt(rounds, [&] {
                return usageReport(s.projects, s.sessions, s.prices, q).rows.size();
            });
            std::printf("%lld records over 730 days, %s by %-6s median %6.2f ms, worst %6.2f ms\n",
                        static_cast<long long>(records), name,
                        stack == UsageStack::Agent ? "agent" : "model", median, worst);
        }
    }
    return 0;
}
