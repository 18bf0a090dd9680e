/*
 * Puts the sidebar beside a stack of pages and keeps the visible page in step with the Store. The
 * Store's signals lead to updateDetail(), which refreshes, replaces or drops the project's tabs;
 * with no project selected, showPlaceholderOrLoading() picks the page. The first show event starts
 * a reload, and the end of that loading retires the loading page. m_tab carries the open tab from
 * one project's detail to the next.
 */
#include "app/ContentView.h"

#include "app/ProjectDetail.h"
#include "app/ProjectSidebar.h"
#include "catalogue/Store.h"
#include "widgets/EmptyState.h"

#include "widgets/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int kSidebarWidth = 250;
constexpr int kSidebarMinimum = 200;
} // namespace

// Members are initialised in the order the header declares them, and later ones take earlier ones
// as parent, so reordering the declarations would hand over unset pointers.
ContentView::ContentView(Store* store, QWidget* parent)
    : QWidget(parent), m_store(store), m_splitter(new QSplitter(Qt::Horizontal, this)),
      m_sidebar(new ProjectSidebar(store, m_splitter)),
      m_detailStack(new QStackedWidget(m_splitter)),
      m_placeholder(new EmptyState(QStringLiteral("rectangle.stack"), tr("Select a project"),
                                   tr("Pick or add a project in the sidebar."), m_detailStack)),
      m_loading(new QWidget(m_detailStack))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    m_sidebar->setMinimumWidth(kSidebarMinimum);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detailStack);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarWidth, 10000});
    m_detailStack->addWidget(m_placeholder);

    // Until the first reload has published there is nothing to choose yet:
    // the detail says that it is reading, not "Select a project".
    m_loading->setObjectName(QStringLiteral("loadingPage"));
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    auto* bar = new QProgressBar(m_loading);
    // An empty range makes the bar a busy indicator with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    loadingLayout->addWidget(bar, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(tr("Reading sessions\u2026"), m_loading);
    caption->setObjectName(QStringLiteral("loadingCaption"));
    Style::makeSecondary(caption);
    loadingLayout->addWidget(caption, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_detailStack->addWidget(m_loading);

    connect(store, &Store::projectsChanged, this, &ContentView::updateDetail);
    connect(store, &Store::selectionChanged, this, &ContentView::updateDetail);
    // Only a loading that ends after the first show counts; m_firstDone then stays set, so later
    // reloads do not bring the loading page back.
    connect(store, &Store::loadingChanged, this, [this] {
        if (m_shown && !m_store->loading() && !m_firstDone) {
            m_firstDone = true;
            showPlaceholderOrLoading();
        }
    });
    updateDetail();
}

QWidget* ContentView::currentDetailPage() const
{
    return m_detailStack->currentWidget();
}

void ContentView::showPlaceholderOrLoading()
{
    // The end of the first loading must not cover a project that is already open.
    if (m_detail)
        return;
    m_detailStack->setCurrentWidget(m_firstDone ? static_cast<QWidget*>(m_placeholder) : m_loading);
}

ProjectDetail* ContentView::detail() const
{
    return m_detail.data();
}

int ContentView::currentTab() const
{
    return m_detail ? m_detail->currentIndex() : m_tab;
}

void ContentView::setTab(int tab)
{
    // Remembered even when no detail can take it now; the next one made opens on it.
    m_tab = tab;
    if (m_detail && tab >= 0 && tab < m_detail->count())
        m_detail->setCurrentIndex(tab);
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    // Set before reload(), so that a loading signal sent during that call already passes the check
    // in the constructor.
    m_shown = true;
    // The one automatic reload: when the content first comes on screen.
    m_firstReload = m_store->reload();
}

void ContentView::updateDetail()
{
    const std::optional<Project> selected = m_store->selected();
    // The path is what identifies a project: with the same path the tabs get the new data in
    // place, and detailChanged() is not sent.
    if (selected && m_detail && m_detail->project().path == selected->path) {
        m_detail->setProject(*selected);
        return;
    }
    if (m_detail) {
        m_tab = m_detail->currentIndex();
        m_detailStack->removeWidget(m_detail);
        m_detail->hide();
        // Not deleted at once, because this can run inside one of the detail's own signals:
        // openSessionRequested changes the selection, which leads back here.
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    if (selected) {
        m_detail = new ProjectDetail(m_store, *selected, m_detailStack);
        // Another project opens on the tab that was open.
        m_detail->setCurrentIndex(m_tab);
        // Connected after the tab is set, so that restoring it does not count as the user's
        // choice.
        connect(m_detail, &QTabWidget::currentChanged, this, &ContentView::tabChanged);
        connect(m_detail, &ProjectDetail::openSessionRequested, this,
                [this](const QString& path, const QString& file, const QString& id) {
                    // This may replace m_detail through updateDetail(), so the pointer and its
                    // path are checked afresh before the session is shown.
                    m_store->setSelection(path);
                    if (m_detail && m_detail->project().path == path)
                        m_detail->showSession(file, id);
                });
        m_detailStack->addWidget(m_detail);
        m_detailStack->setCurrentWidget(m_detail);
    } else {
        showPlaceholderOrLoading();
    }
    Q_EMIT detailChanged();
}
