#pragma once

#include "catalogue/CatalogueLoader.h"
#include "catalogue/HistoryStore.h"
#include "catalogue/PriceRow.h"
#include "catalogue/Project.h"
#include "catalogue/SettingsFile.h"
#include "transcripts/Session.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

// The one shared application state. Lives on the main thread; every published
// member has a change signal, emitted after the member has changed.
class FolderWatch;
class QThreadPool;

class Store : public QObject {
    Q_OBJECT
public:
    // Reads prices.json and projects.json from PriceStore::dir(). Does not reload.
    explicit Store(QObject* parent = nullptr);
    ~Store() override;

    const QList<Project>& projects() const { return m_projects; }
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& path);
    const SessionMap& sessions() const { return m_sessions; }
    // The sessions under `path`, or an empty list.
    QList<Session> sessionsFor(const QString& path) const { return m_sessions.value(path); }
    const PriceTable& prices() const { return m_prices; }
    // Publishes the table (with the built-in "default" row added when it has
    // none) and writes prices.json.
    void setPrices(const PriceTable& prices);
    bool loading() const { return m_loading; }
    // The Codex rollouts the last published reload read, by path (every
    // project's, archived copies included).
    const QHash<QString, CatalogueCache::Rollout>& codexRollouts() const { return m_cache.codex; }
    const QStringList& added() const { return m_added; }
    // The projects hidden from the sidebar (they still count everywhere
    // else); kept in hidden.json.
    const QStringList& hidden() const { return m_hidden; }
    bool isHidden(const QString& path) const { return m_hidden.contains(path); }
    void setHidden(const QString& path, bool hidden);

    // The first project whose path equals the selection.
    std::optional<Project> selected() const;

    // Discovers and parses in the background; the future finishes once the
    // result has been published on the main thread. Of overlapping reloads,
    // the one started last decides the state: a result that arrives after a
    // newer one has been published is dropped, and `loading` stays true until
    // the newest reload has published.
    QFuture<void> reload();
    void addProject(const QString& path);
    void removeProject(const Project& project);

    // The two settings files, projects.json (the added folders) and
    // prices.json (the price table).
    enum class Settings { Projects, Prices };
    Q_ENUM(Settings)
    struct SaveFailure {
        QString path;   // the file
        QString reason; // the system's description of the failure

        friend bool operator==(const SaveFailure&, const SaveFailure&) = default;
    };
    // Why the last save of the file failed; none when it did not. The hidden
    // projects' file counts with projects.json. While it
    // has failed, memory is ahead of the disk: the next change, or
    // retrySaves(), writes the whole file again.
    std::optional<SaveFailure> saveFailure(Settings file) const;
    // The added folders as projects.json holds them (read at start or last
    // written), for telling which added folders are not saved yet.
    const QStringList& savedAdded() const { return m_savedAdded; }
    // Writes again each file whose last save failed.
    void retrySaves();

    // The history store (history.sqlite; `path` for another file): once on,
    // every reload's result is kept in it, sessions whose files are gone
    // stay (archived), and the first reload publishes what it holds before
    // it reads any transcript, then checks the files as a warm reload does
    // and publishes again if anything changed. Off until switched on, which
    // is done before the first reload.
    void useHistory(const QString& path = {});
    bool usesHistory() const { return m_history != nullptr; }
    enum class HistoryState {
        Off,      // not used
        Starting, // not opened yet
        Ready,    // read and written
        Rebuilt,  // it was damaged: set aside, and made again from the files
        ReadOnly, // another process writes it: read, never written
        Newer,    // written by a newer version: left alone, the files alone shown
        Failed,   // cannot be written (the folder): the files alone shown
    };
    Q_ENUM(HistoryState)
    HistoryState historyState() const { return m_historyState; }
    // The line the window shows about the history store, or empty.
    const QString& historyNote() const { return m_historyNote; }
    // Where a damaged store was set aside, and when.
    const QString& historyAside() const { return m_historyAside; }
    // "Keep the usage of deleted transcripts" (on unless switched off;
    // history.json in PriceStore::dir()). Switching it off forgets every
    // archived session.
    bool keepsDeleted() const { return m_keepDeleted; }
    // Since when the history store keeps what the files lose (its making).
    const std::optional<Instant>& historySince() const { return m_historySince; }
    void setKeepDeleted(bool keep);
    int archivedCount() const;
    // Removes archived sessions from the Store and the history store for
    // good (those a sub-agent folder gives are not made again).
    void forget(const QList<SessionKey>& sessions);
    // Waits until the history store has written what was published (for
    // tools and tests; it does not block otherwise).
    void waitForHistory();

    // The transcript root that reloads read; claudeProjectsRoot() unless set
    // (the inspect tool points it at a copy).
    const QString& projectsRoot() const { return m_root; }
    void setProjectsRoot(const QString& root) { m_root = root; }

    // Following the disk: once a reload has published, a change in the
    // folders it read (a transcript that appears, grows or goes, a new
    // sub-agent folder) starts a reload by itself. Such reloads start at most
    // once a second, never while another reload runs, and read only what
    // changed. Where folders cannot be watched, only reload() reloads. Off
    // until switched on.
    void setFollowing(bool on);
    bool following() const { return m_following; }
    // The folders being watched now; empty when not following.
    QStringList watchedFolders() const;

    // Counts of the last published reload.
    struct ReloadStats {
        qint64 files = 0;
        qint64 bytes = 0;
        qint64 filesRead = 0;
        qint64 bytesRead = 0;
    };
    const ReloadStats& lastReload() const { return m_lastReload; }

Q_SIGNALS:
    void projectsChanged();
    void selectionChanged();
    void sessionsChanged();
    void pricesChanged();
    void loadingChanged();
    void hiddenChanged();
    // A settings file that could not be read or held invalid entries was
    // kept as `copy` before a save replaced it.
    void settingsKept(Store::Settings file, const QString& copy);
    // saveFailure(file) changed.
    void saveFailureChanged(Store::Settings file);
    // historyState(), historyNote() or keepsDeleted() changed.
    void historyChanged();
    // The Store forgot these archived sessions.
    void sessionsForgotten(const QList<SessionKey>& sessions);

private:
    QList<Project> m_projects;
    std::optional<QString> m_selection;
    SessionMap m_sessions;
    PriceTable m_prices;
    bool m_loading = false;
    QStringList m_added;

    QString m_root;
    // Files read by the last published reload, by identity (memory only).
    CatalogueCache m_cache;
    ReloadStats m_lastReload;
    quint64 m_started = 0;   // reloads started
    quint64 m_published = 0; // the number of the last one that published

    // Following: the folders the last published reload read, their
    // watches, and the reload waiting to start.
    bool m_following = false;
    QStringList m_watchFolders;
    FolderWatch* m_watch = nullptr;
    QTimer m_followTimer;
    QElapsedTimer m_sinceReload; // since the last reload started
    bool m_changed = false;      // a change seen that no started reload has read
    int m_running = 0;           // reloads not yet finished

    void setLoading(bool loading);
    // The selection names a listed project, or the first one (none without).
    void keepSelectionListed();
    void watchFolders();
    void scheduleFollow();
    // `unchanged`: the result is the published catalogue again; only the
    // cache is taken.
    void publish(Catalogue result, quint64 generation, bool unchanged = false);

    // What a reload hands back: the catalogue, archived sessions joined in
    // when the history store is used.
    struct Reloaded {
        Catalogue catalogue;
        QSet<SessionKey> forgotten;
        bool check = false;  // the check of the files after a start from the store
        bool start = false;  // the first reload of a Store on the history store
        QString aside;       // a store that failed its check was set aside here
        bool failed = false; // and could not be made again
    };
    void startFromHistory(quint64 generation, std::shared_ptr<QPromise<void>> done);
    void runReload(quint64 generation, std::shared_ptr<QPromise<void>> done, bool fromStore,
                   bool start = false);
    void finishReload(Reloaded result, quint64 generation, std::shared_ptr<QPromise<void>> done);
    void publishStored(HistorySnapshot snapshot, quint64 generation);
    void writeHistory();
    void setHistoryState(HistoryState state, const QString& note);
    void historyDamaged(const QString& aside);

    // The history store: its database, used on one writer thread.
    std::shared_ptr<HistoryDatabase> m_history;
    std::unique_ptr<QThreadPool> m_historyWriter;
    bool m_historyStarted = false;
    bool m_historyWritable = false;
    bool m_historyReadOnly = false;
    HistoryState m_historyState = HistoryState::Off;
    QString m_historyNote;
    QString m_historyAside;
    bool m_keepDeleted = true;
    std::optional<Instant> m_historySince;
    QSet<SessionKey> m_forgotten;
    bool m_startRunning = false; // the start from the store and its check
    QList<std::shared_ptr<QPromise<void>>> m_afterStart;
    QFuture<void> m_historyWrite;
    QString historySettingsPath() const;

    // The settings files, and the outcome of their last saves.
    SettingsFile m_pricesFile;
    SettingsFile m_addedFile;
    SettingsFile m_hiddenFile;
    QStringList m_hidden;
    std::optional<SaveFailure> m_hiddenFailure;
    void saveHidden();
    QStringList m_savedAdded;
    std::optional<SaveFailure> m_pricesFailure;
    std::optional<SaveFailure> m_addedFailure;
    void save(Settings file);
};
