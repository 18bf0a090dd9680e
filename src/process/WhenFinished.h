#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <utility>

// Calls `done(result)` on `receiver`'s thread once `future` has finished,
// through a QFutureWatcher owned by the receiver: never from inside this
// call, even for a future that has finished already, and not at all once the
// receiver is gone.
template <typename T, typename F>
void whenFinished(QObject* receiver, const QFuture<T>& future, F done)
{
    auto* watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<T>)
                             done();
                         else
                             done(watcher->future().result());
                     });
    watcher->setFuture(future);
}
