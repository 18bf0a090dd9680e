// Times the daily and per-project usage series over a synthetic history.
//   bench_usage [records] [rounds]
#include "usage/UsageSample.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    const UsageSample sample = makeUsageSample(records);

    auto timeOne = [&](const std::optional<QString>& scope) {
        std::vector<double> ms;
        qint64 check = 0;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            const auto s = UsageAggregation::series(sample.projects, sample.sessions, sample.prices,
                                                    scope, sample.now);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            check += s.days.size() + s.perProject.size();
        }
        std::sort(ms.begin(), ms.end());
        return std::pair{ms[ms.size() / 2], ms.back()};
    };
    const auto all = timeOne(std::nullopt);
    const auto one = timeOne(sample.projects.first().path);
    std::printf("records %lld: all projects median %.2f ms (max %.2f), one project median %.2f ms "
                "(max %.2f)\n",
                static_cast<long long>(records), all.first, all.second, one.first, one.second);
    return 0;
}
