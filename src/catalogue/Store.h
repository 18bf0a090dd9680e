#pragma once

#include "catalogue/CatalogueLoader.h"
#include "catalogue/PriceRow.h"
#include "catalogue/Project.h"
#include "transcripts/Session.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

// The one shared application state. Lives on the main thread; every published
// member has a change signal, emitted after the member has changed.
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
    // Publishes the table and writes prices.json.
    void setPrices(const PriceTable& prices);
    bool loading() const { return m_loading; }
    const QStringList& added() const { return m_added; }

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

    // The transcript root that reloads read; claudeProjectsRoot() unless set
    // (the inspect tool points it at a copy).
    const QString& projectsRoot() const { return m_root; }
    void setProjectsRoot(const QString& root) { m_root = root; }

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

    void setLoading(bool loading);
    void publish(Catalogue result, quint64 generation);
};
