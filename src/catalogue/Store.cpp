#include "catalogue/Store.h"

#include "catalogue/FolderWatch.h"
#include "catalogue/PriceStore.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

Store::Store(QObject* parent)
    : QObject(parent), m_root(claudeProjectsRoot()), m_pricesFile(PriceStore::pricesPath()),
      m_addedFile(PriceStore::addedPath())
{
    m_prices = PriceStore::readPrices(m_pricesFile);
    m_added = PriceStore::readAdded(m_addedFile);
    m_savedAdded = m_added;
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
    m_prices = prices;
    Q_EMIT pricesChanged();
    save(Settings::Prices);
}

std::optional<Store::SaveFailure> Store::saveFailure(Settings file) const
{
    return file == Settings::Prices ? m_pricesFailure : m_addedFailure;
}

void Store::retrySaves()
{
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

std::optional<Project> Store::selected() const
{
    if (!m_selection)
        return std::nullopt;
    for (const Project& p : m_projects)
        if (p.path == *m_selection)
            return p;
    return std::nullopt;
}

void Store::setFollowing(bool on)
{
    if (m_following == on)
        return;
    m_following = on;
    if (!on) {
        m_followTimer.stop();
        delete m_watch;
        m_watch = nullptr;
        return;
    }
    m_watch = new FolderWatch(this);
    connect(m_watch, &FolderWatch::changed, this, [this] {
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
    if (!m_following || !m_changed || m_running > 0 || m_followTimer.isActive())
        return;
    constexpr qint64 spacingMs = 1000;
    const qint64 since = m_sinceReload.isValid() ? m_sinceReload.elapsed() : spacingMs;
    m_followTimer.start(int(std::max<qint64>(0, spacingMs - since)));
}

QFuture<void> Store::reload()
{
    setLoading(true);
    const quint64 generation = ++m_started;
    // What changed until now is read by this reload.
    m_changed = false;
    m_followTimer.stop();
    m_sinceReload.start();
    ++m_running;
    // The task gets copies; the cache is shared read-only until either side
    // changes its copy. The watcher belongs to the Store, so a Store that is
    // destroyed first simply never publishes; the promise then ends cancelled.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto* watcher = new QFutureWatcher<Catalogue>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done, generation] {
        --m_running;
        publish(watcher->future().takeResult(), generation);
        watcher->deleteLater();
        done->finish();
        scheduleFollow();
    });
    watcher->setFuture(QtConcurrent::run([added = m_added, root = m_root, cache = m_cache] {
        return loadCatalogue(added, root, cache);
    }));
    return done->future();
}

void Store::publish(Catalogue result, quint64 generation)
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
        m_changed =
            m_changed || std::any_of(result.watchFolders.cbegin(), result.watchFolders.cend(),
                                     [&](const QString& f) { return !before.contains(f); });
        m_watchFolders = std::move(result.watchFolders);
        watchFolders();
    }

    m_projects = std::move(result.projects);
    Q_EMIT projectsChanged();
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
    const bool listed =
        m_selection && std::any_of(m_projects.cbegin(), m_projects.cend(),
                                   [&](const Project& p) { return p.path == *m_selection; });
    if (!listed)
        setSelection(m_projects.isEmpty() ? std::nullopt
                                          : std::optional<QString>(m_projects.first().path));
    if (generation == m_started)
        setLoading(false);
}

void Store::addProject(const QString& path)
{
    if (!isProjectPath(path))
        return;
    if (!m_added.contains(path)) {
        m_added.append(path);
        save(Settings::Projects);
    } else if (m_addedFailure) {
        save(Settings::Projects);
    }
    setSelection(path);
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::QueuedConnection);
}

void Store::removeProject(const Project& project)
{
    m_added.removeAll(project.path);
    save(Settings::Projects);
    if (m_selection == project.path)
        setSelection(std::nullopt);
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::QueuedConnection);
}
