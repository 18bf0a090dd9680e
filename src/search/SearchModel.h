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
// own. Once per start, after the first update, the writer checks the whole
// file (quick_check); when that check, an update or a query finds the index
// damaged, the writer sets it aside and builds it again.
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
    // The line about an index that was damaged and rebuilt (or that cannot
    // be made), else empty.
    const QString& note() const { return m_note; }
    // The files of the last update that are not (wholly) in the index.
    const QList<SearchIndex::Problem>& problems() const { return m_problems; }
    // "3 sessions could not be indexed: …", naming them, else empty.
    QString problemText() const;

    struct Answer {
        QList<SearchIndex::Hit> hits;
        // Why the index could not be read, else empty.
        QString error;
        // A stored text or page did not read: the writer checks the index.
        bool damaged = false;
    };
    QFuture<Answer> search(const QString& query, const std::optional<QString>& project = {},
                           int limit = 50);

    // Starts an update now (reloads do it by themselves).
    void update();

Q_SIGNALS:
    void progressChanged();
    // An update finished; the index holds every session it was given.
    void updated();
    // A check of the index finished (`rebuilding`: it was damaged and set
    // aside, and an update builds it again).
    void checked(bool rebuilding);

private:
    struct Written {
        QString note;
        QString error;
        QList<SearchIndex::Problem> problems;
        bool rebuilt = false;
    };
    void finished(const Written& written);
    // Checks the index on the writer's thread: the whole file, or (with a
    // query) what a reader could not read of it.
    void check(const QString& query = {});

    Store* m_store;
    QString m_path;
    QThreadPool m_writer; // one thread: the one connection that writes
    std::shared_ptr<SearchIndex> m_index;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_indexing = false;
    bool m_pending = false;
    bool m_checkedOnce = false; // the check once per start was started
    bool m_checking = false;
    int m_done = 0;
    int m_total = 0;
    QString m_note;
    QList<SearchIndex::Problem> m_problems;
};
