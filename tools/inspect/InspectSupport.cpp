/*
 * Blocks the caller until a store reload ends, while a local event loop keeps delivering events.
 */
#include "Inspect.h"

#include "catalogue/Store.h"

#include <QEventLoop>
#include <QFutureWatcher>

void waitForReload(Store& store)
{
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    // The connection comes first, so an early finish is not missed.
    watcher.setFuture(store.reload());
    if (!watcher.isFinished())
        loop.exec();
}
