/*
 * Holds the projects, sessions, prices and selection that the rest of the program shows, and keeps
 * them current. A reload runs on a pool thread over copies of the members; finishReload() then
 * takes the result in, publish() swaps it into place and emits the signals, and writeHistory()
 * stores it. With a history database, the first reload shows the stored catalogue and then checks
 * it against the files, while reloads asked for meanwhile wait and run as one. Generation numbers
 * keep an older reload from overwriting a newer one.
 */
#include "catalogue/Store.h"

#include "catalogue/AtomicFile.h"
#include "catalogue/FolderWatch.h"
#include "catalogue/History.h"
#include "catalogue/PriceStore.h"
#include "process/WhenFinished.h"

#include <QDate>
#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

Store::Store(QObject* parent)
    : QObject(parent), m_root(claudeProjectsRoot()), m_pricesFile(PriceStore::pricesPath()),
      m_addedFile(PriceStore::addedPath()), m_hiddenFile(PriceStore::hiddenPath())
{
    m_prices = PriceStore::readPrices(m_pricesFile);
    m_added = PriceStore::readAdded(m_addedFile);
    // The list the file is known to hold; save() moves it forward only after a successful write.
    m_savedAdded = m_added;
    m_hidden = PriceStore::readAdded(m_hiddenFile);
    m_followTimer.setSingleShot(true);
    connect(&m_followTimer, &QTimer::timeout, this, [this] {
        if (!m_following || m_running > 0)
            return; // the end of the running reload schedules again
        reload();
    });
}

Store::~Store() = default;

void Store::setSelection(const std::optional<QString>& path)
{
    if (m_selection == path)
        return;
    m_selection = path;
    Q_EMIT selectionChanged();
}

void Store::setPrices(const PriceTable& prices)
{
    // The new prices apply and are announced before the save, so a failed write leaves them in use
    // for this run and shows up only through saveFailure().
    m_prices = PriceStore::withDefaultRow(prices);
    Q_EMIT pricesChanged();
    save(Settings::Prices);
}

std::optional<Store::SaveFailure> Store::saveFailure(Settings file) const
{
    if (file == Settings::Prices)
        return m_pricesFailure;
    // Two files, added and hidden projects, report under Projects. When both have failed, the one
    // for added projects is shown first.
    return m_addedFailure ? m_addedFailure : m_hiddenFailure;
}

void Store::setHidden(const QString& path, bool hidden)
{
    if (hidden == m_hidden.contains(path))
        return;
    if (hidden)
        m_hidden.append(path);
    else
        m_hidden.removeAll(path);
    Q_EMIT hiddenChanged();
    saveHidden();
}

void Store::saveHidden()
{
    // The hidden list is stored in the same format as the added one. It has its own failure slot,
    // so a good save of one file does not clear the other's failure.
    const SettingsFile::Saved saved = m_hiddenFile.save(PriceStore::encodeAdded(m_hidden));
    if (!saved.kept.isEmpty())
        Q_EMIT settingsKept(Settings::Projects, saved.kept);
    std::optional<SaveFailure> failure;
    if (!saved.result)
        failure = SaveFailure{m_hiddenFile.path(), saved.result.reason};
    // True when a failure appears, repeats or clears; only a success after a success stays silent.
    const bool changed = m_hiddenFailure != failure || failure;
    m_hiddenFailure = failure;
    if (changed)
        Q_EMIT saveFailureChanged(Settings::Projects);
}

void Store::retrySaves()
{
    // Only files whose last save failed are written again, with the lists and prices as they are
    // now.
    if (m_hiddenFailure)
        saveHidden();
    if (m_addedFailure)
        save(Settings::Projects);
    if (m_pricesFailure)
        save(Settings::Prices);
}

void Store::save(Settings file)
{
    const bool prices = file == Settings::Prices;
    SettingsFile& settings = prices ? m_pricesFile : m_addedFile;
    const SettingsFile::Saved saved = settings.save(prices ? PriceStore::encodePrices(m_prices)
                                                           : PriceStore::encodeAdded(m_added));
    // Told even when the write itself then failed, since the damaged file has been copied or moved
    // aside by that point.
    if (!saved.kept.isEmpty())
        Q_EMIT settingsKept(file, saved.kept);
    std::optional<SaveFailure> failure;
    if (!saved.result)
        failure = SaveFailure{settings.path(), saved.result.reason};
    else if (!prices)
        m_savedAdded = m_added;
    std::optional<SaveFailure>& last = prices ? m_pricesFailure : m_addedFailure;
    // A repeated failure is reported again: the user tried again.
    const bool changed = last != failure || failure;
    last = failure;
    if (changed)
        Q_EMIT saveFailureChanged(file);
}

void Store::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void Store::keepSelectionListed()
{
    // Needs m_projects to be the new list already. A selection that is no longer in it falls back
    // to the first project, or to none when the list is empty.
    const bool listed =
        m_selection && std::any_of(m_projects.cbegin(), m_projects.cend(),
                                   [&](const Project& p) { return p.path == *m_selection; });
    if (!listed)
        setSelection(m_projects.isEmpty() ? std::nullopt
                                          : std::optional<QString>(m_projects.first().path));
}

std::optional<Project> Store::selected() const
{
    if (!m_selection)
        return std::nullopt;
    for (const Project& p : m_projects)
        if (p.path == *m_selection)
            return p;
    // A path can be selected before it is listed, as between addProject() and the end of its
    // reload.
    return std::nullopt;
}

void Store::setFollowing(bool on)
{
    if (m_following == on)
        return;
    m_following = on;
    // Stopping the timer drops a reload that was due but not begun; one already running goes on
    // and publishes.
    if (!on) {
        m_followTimer.stop();
        delete m_watch;
        m_watch = nullptr;
        return;
    }
    m_watch = new FolderWatch(this);
    connect(m_watch, &FolderWatch::changed, this, [this] {
        // Noted even while a reload runs. scheduleFollow() does nothing then, and finishReload()
        // calls it again, so the change is not lost.
        m_changed = true;
        scheduleFollow();
    });
    watchFolders();
}

QStringList Store::watchedFolders() const
{
    return m_watch ? m_watch->folders() : QStringList();
}

void Store::watchFolders()
{
    if (m_watch)
        m_watch->setFolders(m_watchFolders);
}

void Store::scheduleFollow()
{
    // An active timer already covers this change, so a burst of changes leads to one reload.
    if (!m_following || !m_changed || m_running > 0 || m_followTimer.isActive())
        return;
    constexpr qint64 spacingMs = 1000;
    // Spacing is counted from the start of the last reload. A change 300 ms after it waits 700 ms;
    // after 1500 ms, or before any reload, the wait is 0.
    const qint64 since = m_sinceReload.isValid() ? m_sinceReload.elapsed() : spacingMs;
    m_followTimer.start(int(std::max<qint64>(0, spacingMs - since)));
}

QFuture<void> Store::reload()
{
    setLoading(true);
    // Numbers rise in the order reloads are asked for, not the order they finish. m_started is the
    // newest asked for, m_published the newest shown.
    const quint64 generation = ++m_started;
    // What changed until now is read by this reload.
    m_changed = false;
    m_followTimer.stop();
    m_sinceReload.start();
    ++m_running;
    // The task gets copies; the cache is shared read-only until either side
    // changes its copy. The watchers belong to the Store, so a Store that is
    // destroyed first simply never publishes; the promise then ends cancelled.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Only the first reload with a history goes through the database start.
    if (m_history && !m_historyStarted) {
        m_historyStarted = true;
        startFromHistory(generation, done);
    } else if (m_startRunning) {
        // Reloads asked for while the start runs follow it, as one.
        m_afterStart.append(done);
        // The count taken above is given back because this request starts no task of its own;
        // finishReload() counts the joint reload once.
        --m_running;
    } else {
        runReload(generation, done, false);
    }
    return done->future();
}

void Store::startFromHistory(quint64 generation, std::shared_ptr<QPromise<void>> done)
{
    struct Start {
        HistoryDatabase::Open open = HistoryDatabase::Open::Failed;
        std::optional<HistorySnapshot> snapshot;
        QString aside;
    };
    // Set until finishReload() sees the reload marked `start`; in between, reload() only queues.
    m_startRunning = true;
    auto db = m_history;
    whenFinished(
        this,
        QtConcurrent::run(m_historyWriter.get(),
                          [db] {
                              Start s;
                              s.open = db->open();
                              if (s.open == HistoryDatabase::Open::Ready ||
                                  s.open == HistoryDatabase::Open::Busy) {
                                  s.snapshot = db->readCatalogue();
                                  // A store that opened but cannot be read counts as damaged. One
                                  // that is busy does not, because another process holds it and it
                                  // must not be moved away.
                                  if (!s.snapshot && s.open == HistoryDatabase::Open::Ready)
                                      s.open = HistoryDatabase::Open::Damaged;
                              }
                              if (s.open == HistoryDatabase::Open::Damaged) {
                                  s.aside = db->setAside();
                                  // An empty name means the store could not be set aside, so no
                                  // new one is opened in its place.
                                  s.open = s.aside.isEmpty() ? HistoryDatabase::Open::Failed
                                                             : db->open();
                              }
                              return s;
                          }),
        [this, generation, done](Start s) {
            switch (s.open) {
            case HistoryDatabase::Open::Ready:
            case HistoryDatabase::Open::Created:
                m_historyWritable = true;
                // The history reaches back to the creation time kept in the store, or to now when
                // there is none. Times are seconds since the epoch, so milliseconds are divided by
                // 1000.
                m_historySince = s.snapshot && s.snapshot->created
                                     ? s.snapshot->created
                                     : std::optional<Instant>(
                                           double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
                if (s.aside.isEmpty())
                    setHistoryState(HistoryState::Ready, {});
                else
                    historyDamaged(s.aside);
                break;
            case HistoryDatabase::Open::Busy:
                setHistoryState(HistoryState::ReadOnly,
                                tr("Another Cobaltrow keeps the history in %1: this one shows what "
                                   "it holds and keeps nothing itself.")
                                    .arg(m_history->path()));
                break;
            case HistoryDatabase::Open::Newer:
                setHistoryState(HistoryState::Newer,
                                tr("The history in %1 was written by a newer version of Cobaltrow: "
                                   "this one leaves it as it is and shows only the sessions whose "
                                   "transcripts exist.")
                                    .arg(m_history->path()));
                break;
            case HistoryDatabase::Open::Damaged:
            case HistoryDatabase::Open::Failed:
                setHistoryState(HistoryState::Failed,
                                tr("The history in %1 cannot be written (%2): Cobaltrow shows only "
                                   "the sessions whose transcripts exist.")
                                    .arg(m_history->path(), m_history->lastError()));
                break;
            }
            m_historyReadOnly = s.open == HistoryDatabase::Open::Busy;
            // A store just created has no snapshot, so nothing is shown early and the reload below
            // reads the files as an ordinary one.
            const bool stored = s.snapshot && (m_historyWritable || m_historyReadOnly);
            if (stored)
                publishStored(std::move(*s.snapshot), generation);
            // Needed whatever the state of the store: the `start` mark is what ends the start
            // phase, and without it the waiting reloads would never run.
            runReload(generation, done, stored, true);
        });
}

void Store::publishStored(HistorySnapshot snapshot, quint64 generation)
{
    if (generation < m_published)
        return;
    // The check that follows has the same generation and still gets through, since publish() turns
    // away only lower ones.
    m_published = generation;
    m_forgotten = std::move(snapshot.forgotten);
    if (snapshot.watchFolders != m_watchFolders) {
        m_watchFolders = std::move(snapshot.watchFolders);
        watchFolders();
    }
    m_projects = std::move(snapshot.projects);
    Q_EMIT projectsChanged();
    m_sessions = std::move(snapshot.sessions);
    Q_EMIT sessionsChanged();
    keepSelectionListed();
    Q_EMIT historyChanged(); // archivedCount()
}

void Store::runReload(quint64 generation, std::shared_ptr<QPromise<void>> done, bool fromStore,
                      bool start)
{
    // A read-only history is merged too, so its archived sessions stay visible; writeHistory() is
    // what leaves that store untouched.
    const bool merging = m_history && (m_historyWritable || m_historyReadOnly);
    const Instant now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Everything is captured by value, so the members can change while the task runs. It is
    // mutable because it replaces the cache and clears the previous sessions in its own copies.
    auto task = [added = m_added, root = m_root, cache = m_cache, previous = m_sessions, now,
                 keep = m_keepDeleted, forgotten = m_forgotten, merging, fromStore, start,
                 db = m_history]() mutable {
        Reloaded r;
        r.check = fromStore;
        r.start = start;
        if (fromStore) {
            // The check of the files goes on from what the store read of
            // them. A store whose check fails is set aside; the files alone
            // then make the new one.
            if (db->isWritable() && !db->check()) {
                r.aside = db->setAside();
                // Setting aside must succeed and the reopened store must be a new one; anything
                // else leaves the history unusable.
                if (r.aside.isEmpty() || db->open() != HistoryDatabase::Open::Created)
                    r.failed = true;
                // Nothing from the damaged store may be merged into the new one.
                previous.clear();
                forgotten.clear();
            } else {
                HistorySnapshot s;
                s.sessions = previous;
                // The stored file records replace the cache only when they could be read;
                // otherwise the load goes on with the cache it was given.
                if (db->readFiles(s))
                    cache = std::move(s.cache);
                else
                    db->clearFiles();
            }
        }
        AgentRoots roots = agentRoots();
        roots.claude = root;
        r.catalogue = loadCatalogue(added, roots, cache, now);
        r.forgotten = forgotten;
        // After a failed check the catalogue stays as the files alone make it.
        if (merging && !r.failed) {
            History::Merged m = History::merge(previous, r.catalogue, now, keep, forgotten);
            r.catalogue.projects = std::move(m.projects);
            r.catalogue.sessions = std::move(m.sessions);
            r.forgotten = std::move(m.forgotten);
        }
        return r;
    };
    auto finished = [this, generation, done](Reloaded r) {
        finishReload(std::move(r), generation, done);
    };
    // The check uses the database and so runs on the history thread, in line with the writes.
    // Other reloads touch only files and run on the global pool.
    if (fromStore)
        whenFinished(this, QtConcurrent::run(m_historyWriter.get(), std::move(task)), finished);
    else
        whenFinished(this, QtConcurrent::run(std::move(task)), finished);
}

void Store::finishReload(Reloaded r, quint64 generation, std::shared_ptr<QPromise<void>> done)
{
    // Comes first because scheduleFollow() at the end does nothing while a reload is counted as
    // running.
    --m_running;
    if (!r.aside.isEmpty())
        historyDamaged(r.aside);
    // Follows historyDamaged() so that Failed replaces Rebuilt when the store was set aside but no
    // new one could be made.
    if (r.failed) {
        m_historyWritable = false;
        setHistoryState(HistoryState::Failed,
                        tr("The history in %1 cannot be written (%2): Cobaltrow shows only the "
                           "sessions whose transcripts exist.")
                            .arg(m_history->path(), m_history->lastError()));
    }
    // False for a reload that was overtaken: if generation 5 has published, a late 4 changes
    // neither m_forgotten nor the stored history.
    const bool newest = generation >= m_published;
    if (newest)
        m_forgotten = std::move(r.forgotten);
    // The check after a start publishes only what changed.
    const bool same = r.check && r.aside.isEmpty() && r.catalogue.projects == m_projects &&
                      r.catalogue.sessions == m_sessions;
    publish(std::move(r.catalogue), generation, same);
    // Must follow publish(), because the snapshot is taken from the members. It is written even
    // when nothing visible changed, since the cache may have.
    if (newest)
        writeHistory();
    // Finished for an overtaken reload as well, so a caller waiting on the future is released
    // either way.
    done->finish();
    if (r.start) {
        m_startRunning = false;
        // The reloads asked for meanwhile: one more, which they all wait for.
        if (!m_afterStart.isEmpty()) {
            auto waiting = std::exchange(m_afterStart, {});
            auto all = std::make_shared<QPromise<void>>();
            all->start();
            whenFinished(this, all->future(), [waiting] {
                for (const auto& w : waiting)
                    w->finish();
            });
            // Three waiting requests each raised and lowered the count, so this one reload is
            // counted here, once.
            ++m_running;
            // A new number makes this the newest reload. If the start was 1 and one request took
            // 2, this is 3, and loading ends only when 3 has published.
            runReload(++m_started, all, false);
            return;
        }
    }
    scheduleFollow();
}

void Store::writeHistory()
{
    if (!m_history || !m_historyWritable)
        return;
    // Copied before the job is queued, so later changes to the members cannot reach a write still
    // waiting its turn.
    HistorySnapshot next{m_projects, m_sessions, m_cache, m_watchFolders, m_forgotten, {}};
    m_historyWrite =
        QtConcurrent::run(m_historyWriter.get(), [db = m_history, next] { db->write(next); });
}

void Store::waitForHistory()
{
    // Blocks the caller until the jobs queued for the history thread, its writes included, are
    // done.
    if (m_historyWriter)
        m_historyWriter->waitForDone();
}

void Store::useHistory(const QString& path)
{
    // Takes effect once. Nothing is opened here; the next reload does that on the history thread.
    if (m_history || m_historyStarted)
        return;
    m_history =
        std::make_shared<HistoryDatabase>(path.isEmpty() ? HistoryDatabase::defaultPath() : path);
    m_historyWriter = std::make_unique<QThreadPool>();
    // With one thread the database jobs run one at a time in the order they were queued, so a
    // later write cannot be overtaken by an earlier one. The negative expiry keeps that thread
    // alive between jobs.
    m_historyWriter->setMaxThreadCount(1);
    m_historyWriter->setExpiryTimeout(-1);
    m_historyState = HistoryState::Starting;
    if (const std::optional<QByteArray> bytes = PriceStore::readFile(historySettingsPath())) {
        const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
        // A missing file, broken JSON or a value that is not a boolean all leave deleted usage
        // kept.
        m_keepDeleted = o.value(QStringLiteral("keepDeletedUsage")).toBool(true);
    }
}

QString Store::historySettingsPath() const
{
    return PriceStore::dir() + QStringLiteral("/history.json");
}

void Store::setHistoryState(HistoryState state, const QString& note)
{
    if (m_historyState == state && m_historyNote == note)
        return;
    m_historyState = state;
    m_historyNote = note;
    Q_EMIT historyChanged();
}

void Store::historyDamaged(const QString& aside)
{
    m_historyAside = aside;
    // Set before the state, whose signal makes listeners read it. The new store knows nothing
    // older than this moment.
    m_historySince = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    setHistoryState(
        HistoryState::Rebuilt,
        tr("The history store could not be read and was set aside as %1; it was made again from "
           "the transcripts that exist. The archived sessions before %2 are in the set-aside "
           "file.")
            .arg(aside, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat)));
}

int Store::archivedCount() const
{
    return History::archivedCount(m_sessions);
}

void Store::setKeepDeleted(bool keep)
{
    if (m_keepDeleted == keep)
        return;
    m_keepDeleted = keep;
    AtomicFile::write(historySettingsPath(),
                      QJsonDocument(QJsonObject{{QStringLiteral("keepDeletedUsage"), keep}})
                          .toJson(QJsonDocument::Compact),
                      AtomicFile::Options{true});
    if (!keep) {
        // The keys are gathered first because forget() removes entries from the same map.
        QList<SessionKey> all;
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
            for (const Session& s : *it)
                if (s.archived)
                    all.append({it.key(), s.agent, s.id});
        forget(all);
    }
    Q_EMIT historyChanged();
    // Archived sessions that the files make come back with the next reload.
    if (keep && m_historyStarted)
        reload();
}

void Store::forget(const QList<SessionKey>& sessions)
{
    if (sessions.isEmpty())
        return;
    const QSet<SessionKey> chosen(sessions.begin(), sessions.end());
    QList<SessionKey> removed;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        QList<Session>& list = *it;
        // Backwards, so a removal shifts only entries already visited.
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            const SessionKey key{it.key(), list[i].agent, list[i].id};
            // Only archived sessions can be forgotten; a key naming one whose files still exist is
            // passed over.
            if (list[i].archived && chosen.contains(key)) {
                removed.append(key);
                list.removeAt(i);
            }
        }
    }
    if (removed.isEmpty())
        return;
    // A project that was listed for its archived sessions alone goes too.
    const qsizetype before = m_projects.size();
    m_projects.removeIf([&](const Project& p) {
        // Such a project has no transcript folder, was not added by the user and has no session
        // left, so nothing would bring it back into the list.
        const bool gone = !p.claudeDir && !p.added && m_sessions.value(p.path).isEmpty();
        if (gone)
            m_sessions.remove(p.path);
        return gone;
    });
    const QSet<SessionKey> forgotten(removed.begin(), removed.end());
    // Kept as well as removing the sessions: the set is handed to later merges and to each history
    // write.
    m_forgotten.unite(forgotten);
    if (m_projects.size() != before)
        Q_EMIT projectsChanged();
    Q_EMIT sessionsChanged();
    Q_EMIT sessionsForgotten(removed);
    Q_EMIT historyChanged();
    // Queued behind earlier writes, so a snapshot taken before the removal cannot be written after
    // it.
    if (m_history && m_historyWritable)
        m_historyWrite =
            QtConcurrent::run(m_historyWriter.get(), [db = m_history, removed, forgotten] {
                db->forget(removed, forgotten);
            });
    // The selected project may be one of those just dropped.
    keepSelectionListed();
}

void Store::publish(Catalogue result, quint64 generation, bool unchanged)
{
    if (generation < m_published)
        return; // a newer reload has published already
    m_published = generation;
    CatalogueCache oldCache = std::exchange(m_cache, std::move(result.cache));
    m_lastReload = {result.files, result.bytes, result.filesRead, result.bytesRead};
    if (result.watchFolders != m_watchFolders) {
        // Changes in a folder made before its watch was added are seen by
        // one more reload.
        const QSet<QString> before(m_watchFolders.cbegin(), m_watchFolders.cend());
        // Going from folders a, b to a, b, c sets m_changed, and when following, finishReload()
        // schedules another reload. If that one finds the same three, it ends there; a folder that
        // only disappeared causes none.
        m_changed =
            m_changed || std::any_of(result.watchFolders.cbegin(), result.watchFolders.cend(),
                                     [&](const QString& f) { return !before.contains(f); });
        m_watchFolders = std::move(result.watchFolders);
        watchFolders();
    }

    if (unchanged) {
        // The same catalogue again: nothing is published; what was read
        // replaces what was kept.
        result.sessions.clear();
        result.projects.clear();
        auto* old = new CatalogueCache(std::move(oldCache));
        QThreadPool::globalInstance()->start([old] { delete old; });
        // An earlier reload leaves loading on while a newer one is still to come.
        if (generation == m_started)
            setLoading(false);
        return;
    }
    m_projects = std::move(result.projects);
    Q_EMIT projectsChanged();
    // Swapped after projectsChanged, so a slot called directly by that signal still sees the old
    // sessions; sessionsChanged marks the point where both are new.
    SessionMap oldSessions = std::exchange(m_sessions, std::move(result.sessions));
    // What was replaced is let go off this thread: a large history holds
    // millions of records.
    struct Old {
        CatalogueCache cache;
        SessionMap sessions;
    };
    auto* old = new Old{std::move(oldCache), std::move(oldSessions)};
    QThreadPool::globalInstance()->start([old] { delete old; });
    Q_EMIT sessionsChanged();
    keepSelectionListed();
    if (generation == m_started)
        setLoading(false);
}

void Store::addProject(const QString& path)
{
    if (!isProjectPath(path))
        return;
    if (!m_added.contains(path)) {
        m_added.append(path);
        // Adding a path already in the list writes nothing, unless the last save of the list
        // failed; then it serves as another try.
        save(Settings::Projects);
    } else if (m_addedFailure) {
        save(Settings::Projects);
    }
    setSelection(path);
    // Queued, so the reload begins from the event loop after the caller and the slots run by the
    // selection change have returned.
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::QueuedConnection);
}

void Store::removeProject(const Project& project)
{
    // Takes the path off the added list only; transcripts and stored sessions are left alone.
    m_added.removeAll(project.path);
    save(Settings::Projects);
    // Cleared now; when the reload publishes, keepSelectionListed() picks the first project
    // listed.
    if (m_selection == project.path)
        setSelection(std::nullopt);
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::QueuedConnection);
}
