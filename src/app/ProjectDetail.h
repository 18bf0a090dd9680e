#pragma once

#include "catalogue/Project.h"

#include <QTabWidget>

class ContextView;
class LiveView;
class ReviewView;
class SessionsView;
class Store;
class UsageView;

// The detail area of one project: its five tabs. Built afresh for each newly
// selected project; a reload that keeps the project hands it the new record.
class ProjectDetail : public QTabWidget {
    Q_OBJECT
public:
    ProjectDetail(Store* store, const Project& project, QWidget* parent = nullptr);

    const Project& project() const { return m_project; }
    void setProject(const Project& project);

    SessionsView* sessionsView() const { return m_sessions; }
    LiveView* liveView() const { return m_live; }

    // Shows the Sessions tab with the session read from `sessionFile`
    // selected (of id `sessionId`, when given, where sessions share a file).
    void showSession(const QString& sessionFile, const QString& sessionId = {});

Q_SIGNALS:
    // The Live tab asks to show a session of a project (maybe another one).
    void openSessionRequested(const QString& projectPath, const QString& sessionFile,
                              const QString& sessionId);

private:
    Project m_project;
    SessionsView* m_sessions;
    LiveView* m_live;
    ReviewView* m_review;
    UsageView* m_usage;
    ContextView* m_context;
};
