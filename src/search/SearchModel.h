#pragma once

#include "search/SearchIndex.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

class Store;

// Keeps the search index of the Store's sessions current and answers
// queries. After every reload the sessions are handed to one background
// writer, which indexes what changed; while it works, searches read what is
// already committed. Queries run in the background on connections of their
// own.
class SearchModel : public QObject {
    Q_OBJECT
public:
    // `path`: the index file (SearchIndex::defaultPath() when empty).
    explicit SearchModel(Store* store, const QString& path = {}, QObject* parent = nullptr);
    ~SearchModel() override;

    const QString& path() const { return m_path; }
    bool indexing() const { return m_indexing; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    // "Indexing 1,204 of 2,491 sessions…" while the writer works, else empty.
    QString progressText() const;
    // The line about an index that was damaged and rebuilt, else empty.
    const QString& note() const { return m_note; }

    QFuture<QList<SearchIndex::Hit>>
    search(const QString& query, const std::optional<QString>& project = {}, int limit = 50) const;

    // Starts an update now (reloads do it by themselves).
    void update();

Q_SIGNALS:
    void progressChanged();
    // An update finished; the index holds every session it was given.
    void updated();

private:
    void finished();

    Store* m_store;
    QString m_path;
    QThreadPool m_writer; // one thread: the one connection that writes
    std::shared_ptr<SearchIndex> m_index;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_indexing = false;
    bool m_pending = false;
    int m_done = 0;
    int m_total = 0;
    QString m_note;
};
