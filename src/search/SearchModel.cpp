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
    m_writer.setMaxThreadCount(1);
    connect(store, &Store::sessionsChanged, this, &SearchModel::update);
}

SearchModel::~SearchModel()
{
    // The writer stops between files; what it committed stays.
    m_cancel->store(true);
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

void SearchModel::update()
{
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
    for (const QList<Session>& list : sessions)
        m_total += int(list.size());
    Q_EMIT progressChanged();
    QPointer<SearchModel> self(this);
    std::shared_ptr<SearchIndex> index = m_index;
    std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    const QString path = m_path;
    QFuture<void> work = QtConcurrent::run(&m_writer, [self, index, cancel, path, sessions] {
        const QList<SearchIndex::Target> targets = searchTargets(sessions);
        QString note;
        if (!index->isOpen())
            index->open(path, &note);
        if (!note.isEmpty())
            QMetaObject::invokeMethod(qApp, [self, note] {
                if (self) {
                    self->m_note = note;
                    Q_EMIT self->progressChanged();
                }
            });
        int last = -1;
        index->update(
            targets,
            [&](int done, int total) {
                // A word to the window every few files.
                if (done - last < 16 && done != total)
                    return;
                last = done;
                QMetaObject::invokeMethod(qApp, [self, done, total] {
                    if (self && self->m_indexing) {
                        self->m_done = done;
                        self->m_total = total;
                        Q_EMIT self->progressChanged();
                    }
                });
            },
            cancel.get());
    });
    whenFinished(this, work, [this] { finished(); });
}

void SearchModel::finished()
{
    m_indexing = false;
    m_done = m_total;
    Q_EMIT progressChanged();
    Q_EMIT updated();
    if (m_pending)
        update();
}

QFuture<QList<SearchIndex::Hit>>
SearchModel::search(const QString& query, const std::optional<QString>& project, int limit) const
{
    const QString path = m_path;
    return QtConcurrent::run([path, query, project, limit] {
        // Readers never set a damaged file aside: the writer does.
        SearchIndex reader;
        if (!reader.openForReading(path))
            return QList<SearchIndex::Hit>();
        return reader.search(query, project, limit);
    });
}
