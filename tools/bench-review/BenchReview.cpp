// bench-review [--repeat N] [--files N]
// Times, with the median of N runs:
//   diffParse100k   DiffParser::parse of a 100,000-line unified diff
//   diffFirstScreen handing those rows to the diff view and drawing its first screen
//   refresh5000     one refresh of a work tree with N (5,000) changed files, as the
//                   Review tab does it: status load, list, first file's diff
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "review/DiffParser.h"
#include "review/DiffSample.h"
#include "review/DiffView.h"
#include "review/ReviewModel.h"
#include "review/ReviewView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

double medianMs(int repeat, const std::function<void()>& run)
{
    std::vector<double> t;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

bool git(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), dir} + args);
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

bool settle(ReviewModel* m)
{
    if (!m->busy())
        return true;
    QEventLoop loop;
    QObject::connect(m, &ReviewModel::settled, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int repeat = 5;
    int fileCount = 5000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeat"))
            repeat = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--files"))
            fileCount = std::max(1, args[i + 1].toInt());
    }

    const QString diff = makeDiffSample(100000);
    QList<DiffRow> rows;
    const double parseMs = medianMs(repeat, [&] { rows = DiffParser::parse(diff); });
    std::printf("diffParse100k    %8.2f ms  (%lld rows)\n", parseMs, qlonglong(rows.size()));

    DiffView view;
    view.resize(1000, 800);
    view.show();
    const double screenMs = medianMs(repeat, [&] {
        view.setRows({});
        view.setRows(rows);
        view.viewport()->repaint();
    });
    std::printf("diffFirstScreen  %8.2f ms\n", screenMs);

    // A work tree with fileCount changed files: half modified, half untracked.
    QTemporaryDir dir;
    const QString repo = dir.path();
    if (!git(repo, {QStringLiteral("init"), QStringLiteral("-q")}))
        return 1;
    const int tracked = fileCount / 2;
    for (int i = 0; i < fileCount; ++i) {
        QDir().mkpath(repo + QStringLiteral("/d%1").arg(i / 100));
        QFile f(repo + QStringLiteral("/d%1/file%2.txt").arg(i / 100).arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("line one\nline two\n");
        if (i + 1 == tracked) {
            f.close();
            git(repo, {QStringLiteral("add"), QStringLiteral("-A")});
            git(repo, {QStringLiteral("-c"), QStringLiteral("user.name=bench"),
                       QStringLiteral("-c"), QStringLiteral("user.email=bench@invalid"),
                       QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("base")});
        }
    }
    for (int i = 0; i < tracked; ++i) {
        QFile f(repo + QStringLiteral("/d%1/file%2.txt").arg(i / 100).arg(i));
        if (f.open(QIODevice::Append))
            f.write("changed\n");
    }

    ReviewView review(Project{repo, std::nullopt, true});
    review.resize(1200, 800);
    review.show();
    settle(review.model());
    const double refreshMs = medianMs(repeat, [&] {
        review.model()->refresh();
        settle(review.model());
    });
    std::printf("refresh%d      %8.2f ms  (%lld files)\n", fileCount, refreshMs,
                qlonglong(review.model()->files().size()));
    return 0;
}
