/*
 * Runs index updates, index checks and queries in the background and brings their results back as
 * model state and signals. Updates and checks share one connection, so both go to a pool of one
 * thread, while each query opens a connection of its own on the global pool. A job returns its
 * outcome by value, and whenFinished() passes it to a handler of the model. A query that met
 * damage leads to check(), which may replace the index, and from there to update(), which fills it
 * again.
 */
#include "search/SearchModel.h"

#include "catalogue/Store.h"
#include "process/WhenFinished.h"
#include "search/SearchTargets.h"

#include <QLocale>
#include <QPointer>
#include <QtConcurrent>

SearchModel::SearchModel(Store* store, const QString& path, QObject* parent)
    : QObject(parent), m_store(store), m_path(path.isEmpty() ? SearchIndex::defaultPath() : path),
      m_index(std::make_shared<SearchIndex>()), m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    // A SearchIndex may be used from one thread at a time: a single worker runs update and check
    // jobs one after the other, so they never overlap on m_index.
    m_writer.setMaxThreadCount(1);
    // Leaving stops the writer's statements too (a check of a large index
    // takes seconds).
    m_index->setStop(m_cancel.get());
    connect(store, &Store::sessionsChanged, this, &SearchModel::update);
}

SearchModel::~SearchModel()
{
    // The writer stops between files, or in a statement; what it committed
    // stays.
    m_cancel->store(true);
    // The flag has to be up before this wait, or leaving would take as long as the rest of the
    // update.
    m_writer.waitForDone();
}

QString SearchModel::progressText() const
{
    if (!m_indexing || m_total == 0)
        return {};
    const QLocale locale;
    return (m_total == 1 ? tr("Indexing %1 of %2 session\u2026")
                         : tr("Indexing %1 of %2 sessions\u2026"))
        .arg(locale.toString(m_done), locale.toString(m_total));
}

QString SearchModel::problemText() const
{
    return notIndexedText(m_problems);
}

void SearchModel::update()
{
    // Calls during a run only leave a mark: ten reloads meanwhile lead to one more run, started by
    // finished(), which takes the store's sessions afresh.
    if (m_indexing) {
        m_pending = true;
        return;
    }
    m_indexing = true;
    m_pending = false;
    // The targets are listed on the writer's thread: finding sub-agent
    // transcripts lists folders.
    const SessionMap sessions = m_store->sessions();
    m_done = 0;
    m_total = 0;
    // A first total, shown until the writer reports its own numbers.
    for (const QList<Session>& list : sessions)
        m_total += int(list.size());
    Q_EMIT progressChanged();
    // The job works on copies and shared pointers, not on the model's members; `self` is looked at
    // only in the function posted to qApp's thread.
    QPointer<SearchModel> self(this);
    std::shared_ptr<SearchIndex> index = m_index;
    std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    const QString path = m_path;
    QFuture<Written> work = QtConcurrent::run(&m_writer, [self, index, cancel, path, sessions] {
        Written out;
        const QList<SearchIndex::Target> targets = searchTargets(sessions);
        if (!index->isOpen() && !index->open(path, &out.note)) {
            out.error = index->errorText();
            return out;
        }
        // Counting up from 0, the first report goes out at 15 and the next at 31; with 40 sessions
        // the last one, 40, passes because done equals total.
        int last = -1;
        auto progress = [&](int done, int total) {
            // A word to the window every few sessions.
            if (done - last < 16 && done != total)
                return;
            last = done;
            QMetaObject::invokeMethod(qApp, [self, done, total] {
                // A report may arrive after finished() has run or the model is gone; it is dropped
                // then.
                if (self && self->m_indexing) {
                    self->m_done = done;
                    self->m_total = total;
                    Q_EMIT self->progressChanged();
                }
            });
        };
        SearchIndex::Stats stats = index->update(targets, progress, cancel.get());
        if (stats.damaged) {
            // Found by this writer itself: set aside, and built again.
            if (!index->setAside(&out.note)) {
                out.error = index->errorText();
                return out;
            }
            out.rebuilt = true;
            // These stats replace those of the damaged run.
            stats = index->update(targets, progress, cancel.get());
        }
        out.problems = stats.problems;
        return out;
    });
    whenFinished(this, work, [this](const Written& written) { finished(written); });
}

void SearchModel::finished(const Written& written)
{
    m_indexing = false;
    m_done = m_total;
    // A note wins over an error; when both are empty, the earlier m_note stays.
    if (!written.note.isEmpty())
        m_note = written.note;
    else if (!written.error.isEmpty())
        m_note = written.error;
    m_problems = written.problems;
    Q_EMIT progressChanged();
    Q_EMIT updated();
    // The check below is put off until a run ends with nothing pending.
    if (m_pending) {
        update();
        return;
    }
    // Once per start, after the index has first caught up (so that start is
    // not slowed): a check of every page.
    if (!m_checkedOnce && written.error.isEmpty()) {
        m_checkedOnce = true;
        check();
    }
}

void SearchModel::check(const QString& query)
{
    // A request made during a check is dropped, not queued.
    if (m_checking)
        return;
    m_checking = true;
    std::shared_ptr<SearchIndex> index = m_index;
    const QString path = m_path;
    QFuture<Written> work = QtConcurrent::run(&m_writer, [index, path, query] {
        Written out;
        if (!index->isOpen() && !index->open(path, &out.note)) {
            out.error = index->errorText();
            return out;
        }
        if (!out.note.isEmpty()) {
            out.rebuilt = true; // the open itself found it damaged
            return out;
        }
        const SearchIndex::Health health =
            query.isEmpty() ? index->quickCheck() : index->recheck(query);
        // Unknown counts as not damaged here: an index is set aside on a finding, not because the
        // check could not run.
        if (health != SearchIndex::Health::Damaged)
            return out;
        if (!index->setAside(&out.note))
            out.error = index->errorText();
        else
            out.rebuilt = true;
        return out;
    });
    whenFinished(this, work, [this](const Written& written) {
        m_checking = false;
        if (!written.note.isEmpty())
            m_note = written.note;
        else if (!written.error.isEmpty())
            m_note = written.error;
        Q_EMIT progressChanged();
        Q_EMIT checked(written.rebuilt);
        // The new index is empty; update() fills it, or marks itself pending if a run is under
        // way.
        if (written.rebuilt)
            update();
    });
}

QFuture<SearchModel::Answer> SearchModel::search(const QString& query,
                                                 const std::optional<QString>& project, int limit)
{
    const QString path = m_path;
    // On the global pool, a query need not wait behind a long update in m_writer.
    QFuture<Answer> answer = QtConcurrent::run([path, query, project, limit] {
        Answer a;
        // Readers never set a damaged file aside: the writer does, once it
        // found the damage itself.
        SearchIndex reader;
        if (!reader.openForReading(path)) {
            a.error = reader.errorText();
            a.damaged = reader.foundDamage();
            return a;
        }
        a.hits = reader.search(query, project, limit, &a.damaged);
        return a;
    });
    whenFinished(this, answer, [this, query](const Answer& a) {
        if (a.damaged)
            check(query);
    });
    return answer;
}
