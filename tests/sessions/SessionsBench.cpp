// Measures the Sessions tab over a large history (not a test; run by hand):
//
//   gen-transcripts --home DIR --projects 1 --sessions 10000 --mb 200 --seed 1
//   build/tests/sessions/bench_sessions_table DIR
//
// Prints the reload time, the time to build the table's rows (totals of every
// session), to reprice them after a new price table, and to paint the tab at
// several scroll positions.

#include "catalogue/Store.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOME\n", argv[0]);
        return 2;
    }
    setenv("HOME", argv[1], 1);
    const std::string data = std::string(argv[1]) + "/.local/share";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    Store store;
    QElapsedTimer t;
    t.start();
    QFuture<void> reload = store.reload();
    while (!reload.isFinished() || store.loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 reloadMs = t.elapsed();

    // The project with the most sessions.
    Project biggest;
    qsizetype count = -1;
    for (const Project& p : store.projects()) {
        if (store.sessionsFor(p.path).size() > count) {
            count = store.sessionsFor(p.path).size();
            biggest = p;
        }
    }
    std::printf("reload: %lld ms, %zu projects; largest project %s with %lld sessions\n",
                (long long)reloadMs, size_t(store.projects().size()), qPrintable(biggest.path),
                (long long)count);

    t.restart();
    SessionsView view(&store, biggest);
    view.resize(1000, 700);
    view.show();
    QCoreApplication::processEvents();
    std::printf("open the tab (totals of every session): %lld ms\n", (long long)t.elapsed());

    t.restart();
    PriceTable prices = store.prices();
    if (!prices.isEmpty())
        prices.first().input += 1;
    store.setPrices(prices);
    std::printf("reprice after a new price table: %lld ms\n", (long long)t.elapsed());

    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = view.table()->verticalScrollBar();
    const int frames = 50;
    t.restart();
    for (int i = 0; i < frames; ++i) {
        bar->setValue(bar->maximum() * i / frames);
        QPainter p(&frame);
        view.render(&p);
    }
    std::printf("paint at %d scroll positions: %.2f ms per frame\n", frames,
                double(t.elapsed()) / frames);
    return 0;
}
