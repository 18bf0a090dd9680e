#pragma once

#include <QFuture>
#include <QPointer>
#include <QWidget>

class EmptyState;
class ProjectDetail;
class ProjectSidebar;
class QSplitter;
class QStackedWidget;
class Store;

// The main window's content: the project sidebar beside the selected
// project's tabs (or a placeholder when nothing is selected).
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(Store* store, QWidget* parent = nullptr);

    ProjectSidebar* sidebar() const { return m_sidebar; }
    QSplitter* splitter() const { return m_splitter; }
    // The current detail, or null while the placeholder shows.
    ProjectDetail* detail() const;
    EmptyState* placeholder() const { return m_placeholder; }
    // Shown in the detail until the first reload has published.
    QWidget* loadingPage() const { return m_loading; }
    // The page the detail area shows: the project's tabs, the loading page or
    // the placeholder.
    QWidget* currentDetailPage() const;
    // The tab shown (or to be shown in the next project's tabs).
    int currentTab() const;
    void setTab(int tab);
    // The reload started when the content was first shown.
    QFuture<void> firstReload() const { return m_firstReload; }

Q_SIGNALS:
    // The shown project changed (or none is shown any more).
    void detailChanged();
    // Another tab of the project was chosen.
    void tabChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateDetail();
    void showPlaceholderOrLoading();

    Store* m_store;
    QSplitter* m_splitter;
    ProjectSidebar* m_sidebar;
    QStackedWidget* m_detailStack;
    EmptyState* m_placeholder;
    QWidget* m_loading;
    QPointer<ProjectDetail> m_detail;
    bool m_shown = false;
    bool m_firstDone = false;
    // The tab open in the last project's detail, opened again in the next.
    int m_tab = 0;
    QFuture<void> m_firstReload;
};
