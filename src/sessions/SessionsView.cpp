#include "sessions/SessionsView.h"

#include "catalogue/Store.h"
#include "sessions/ConversationView.h"
#include "sessions/PriceEditor.h"
#include "sessions/SessionTableModel.h"
#include "widgets/EmptyState.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QAbstractProxyModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int kStartedMinimum = 120;

// Draws the figures of a column with digits of equal width.
class FigureDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font = Style::tabularFigures(option->font);
    }
};

// The first prompt: wrapped onto the row's two lines, cut off beyond.
class PromptDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideRight;
    }
};

} // namespace

SessionsView::SessionsView(Store* store, const Project& project, QWidget* parent)
    : QWidget(parent), m_store(store), m_project(project),
      m_model(new SessionTableModel(store, project.path, this)), m_summary(new QLabel(this)),
      m_prices(new QPushButton(tr("Price Table\u2026"), this)),
      m_reload(
          new QPushButton(Icons::symbol(QStringLiteral("arrow.clockwise")), tr("Reload"), this)),
      m_stack(new QStackedWidget(this)), m_progress(new QWidget(m_stack)),
      m_empty(new EmptyState(QStringLiteral("tray"), tr("No sessions found"), QString(), m_stack)),
      m_table(new QTableView(m_stack))
{
    setObjectName(QStringLiteral("SessionsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(8);
    m_summary->setObjectName(QStringLiteral("summary"));
    Style::makeSecondary(m_summary);
    header->addWidget(m_summary);
    header->addStretch(1);
    m_prices->setObjectName(QStringLiteral("priceTable"));
    m_reload->setObjectName(QStringLiteral("reload"));
    header->addWidget(m_prices);
    header->addWidget(m_reload);
    layout->addLayout(header);

    layout->addWidget(Style::divider(this));
    layout->addWidget(m_stack, 1);

    // "Reading sessions…": a spinning indicator with its caption, centred.
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addStretch(1);
    auto* bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    progressLayout->addWidget(bar, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(tr("Reading sessions\u2026"), m_progress);
    caption->setObjectName(QStringLiteral("progressCaption"));
    Style::makeSecondary(caption);
    progressLayout->addWidget(caption, 0, Qt::AlignHCenter);
    progressLayout->addStretch(1);
    m_stack->addWidget(m_progress);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);

    m_table->setModel(m_model);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::StrongFocus); // Enter opens the current row
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSortingEnabled(false);
    // Only the prompt column wraps (its delegate says so).
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    // Every row holds two lines of the prompt; equal heights keep long lists fast.
    const int rowHeight = 2 * fontMetrics().lineSpacing() + 10;
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setMinimumSectionSize(40);
    for (int c = 0; c < SessionTableModel::ColumnCount; ++c) {
        const bool flexible =
            c == SessionTableModel::Started || c == SessionTableModel::FirstPrompt;
        columns->setSectionResizeMode(c, flexible ? QHeaderView::Interactive : QHeaderView::Fixed);
        columns->resizeSection(c, SessionTableModel::preferredWidth(c));
        if (SessionTableModel::isNumeric(c))
            m_table->setItemDelegateForColumn(c, new FigureDelegate(m_table));
    }
    columns->setSectionResizeMode(SessionTableModel::FirstPrompt, QHeaderView::Stretch);
    // "Started" may be widened but not made narrower than its dates need.
    connect(columns, &QHeaderView::sectionResized, this, [columns](int section, int, int size) {
        if (section == SessionTableModel::Started && size < kStartedMinimum)
            columns->resizeSection(section, kStartedMinimum);
    });
    m_table->setItemDelegateForColumn(SessionTableModel::FirstPrompt, new PromptDelegate(m_table));
    m_table->setMinimumWidth(kStartedMinimum + 180 + 70 * 5 + 50 + 4);

    connect(m_model, &SessionTableModel::summaryChanged, this, &SessionsView::updateContent);
    connect(store, &Store::loadingChanged, this, &SessionsView::updateContent);
    connect(m_prices, &QPushButton::clicked, this, &SessionsView::showPriceEditor);
    connect(m_reload, &QPushButton::clicked, this, [this] { m_store->reload(); });
    connect(m_table, &QTableView::doubleClicked, this, &SessionsView::openRow);
    m_table->installEventFilter(this);
    updateContent();
}

bool SessionsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_table->currentIndex().isValid()) {
            openRow(m_table->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SessionsView::openRow(const QModelIndex& index)
{
    QModelIndex source = index;
    // The table may show the rows through a sorting proxy.
    while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model()))
        source = proxy->mapToSource(source);
    if (source.isValid() && source.model() == m_model && source.row() < m_model->sessions().size())
        openConversation(m_model->sessions().at(source.row()));
}

void SessionsView::openConversation(const Session& session, qint64 line)
{
    if (!m_conversation) {
        m_conversation = new ConversationView(m_store, m_stack);
        m_stack->addWidget(m_conversation);
        connect(m_conversation, &ConversationView::backRequested, this,
                &SessionsView::closeConversation);
    }
    m_stack->setCurrentWidget(m_conversation);
    m_conversation->openAt(session, line);
    Q_EMIT conversationOpened(session);
}

void SessionsView::closeConversation()
{
    if (m_conversation && m_stack->currentWidget() == m_conversation) {
        m_stack->setCurrentWidget(m_table);
        updateContent();
        m_table->setFocus();
    }
}

void SessionsView::setProject(const Project& project)
{
    m_project = project;
    m_model->setProjectPath(project.path);
    updateContent();
}

QWidget* SessionsView::currentContent() const
{
    return m_stack->currentWidget();
}

bool SessionsView::showPrices() const
{
    return !m_priceEditor.isNull();
}

PriceEditor* SessionsView::priceEditor() const
{
    return m_priceEditor.data();
}

void SessionsView::showPriceEditor()
{
    if (m_priceEditor)
        return;
    m_priceEditor = new PriceEditor(m_store, window());
    m_priceEditor->setAttribute(Qt::WA_DeleteOnClose);
    m_priceEditor->open();
}

void SessionsView::updateContent()
{
    m_summary->setText(m_model->summary());
    if (m_conversation && m_stack->currentWidget() == m_conversation)
        return;
    const bool empty = m_model->sessions().isEmpty();
    if (empty && m_store->loading()) {
        m_stack->setCurrentWidget(m_progress);
    } else if (empty) {
        const QString message =
            m_project.claudeDir
                ? tr("No readable .jsonl session files in %1.").arg(*m_project.claudeDir)
                : tr("Claude Code has no session history for this folder yet. Run `claude` in %1 "
                     "and sessions will appear here.")
                      .arg(m_project.path);
        m_empty->setContent(QStringLiteral("tray"), tr("No sessions found"), message);
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_table);
    }
}
