#pragma once

// Stores on the history store, as the app starts them, for the tests of
// archived sessions.

#include "catalogue/Store.h"

#include <QTest>

#include <memory>

namespace cobaltrow::test {

// Reloads and waits until the result is published and the history store
// has written it.
inline void reloadAndKeep(Store& store)
{
    const QFuture<void> done = store.reload();
    QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }, 60000));
    store.waitForHistory();
}

// A Store on the history store (history.sqlite in the sandbox), after its
// first reload.
inline std::unique_ptr<Store> startedOnHistory()
{
    auto store = std::make_unique<Store>();
    store->useHistory();
    reloadAndKeep(*store);
    return store;
}

} // namespace cobaltrow::test
