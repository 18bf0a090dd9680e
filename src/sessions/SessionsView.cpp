/*
 * Shows one project's sessions in a sortable table, between a header with the total and a footer
 * about kept usage. A stack holds the progress page, the empty page, the table and, once first
 * opened, a conversation. updateContent picks among the first three and leaves an open
 * conversation alone. New rows and prices arrive through the model's summaryChanged; loading and
 * history changes come straight from the Store. The table reads the model through a sorting proxy,
 * so its indexes have to be mapped back before they name a session.
 */
#include "sessions/SessionsView.h"

#include "catalogue/History.h"
#include "catalogue/Store.h"
#include "sessions/ConversationView.h"
#include "sessions/Format.h"
#include "sessions/PriceEditor.h"
#include "sessions/ResumeCommand.h"
#include "sessions/SessionTableModel.h"
#include "widgets/AgentStyle.h"
#include "widgets/EmptyState.h"
#include "widgets/Icons.h"
#include "widgets/SortMemory.h"
#include "widgets/Style.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The least width the user can drag the Started column to, also counted in the table's minimum
// width. The column's first width comes from startedWidth and may be larger.
constexpr int kStartedMinimum = 120;

// Draws the figures of a column with digits of equal width; an estimated
// cost in the secondary colour.
class FigureDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call comes first, because it fills the option from the model and would
        // overwrite a font set before it.
        QStyledItemDelegate::initStyleOption(option, index);
        option->font = Style::tabularFigures(option->font);
        // Figures are never cut: their columns are made wide enough.
        option->textElideMode = Qt::ElideNone;
        // The model answers this role with true on cost cells alone, so the other figure columns
        // keep the normal text colour.
        if (index.data(SessionTableModel::EstimateRole).toBool())
            option->palette.setColor(QPalette::Text, Style::secondary(option->palette));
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
        // Added per cell because the table's own word wrap is off, so the option arrives without
        // this flag.
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideRight;
    }
};

// The agent column: the agent's icon, centred, with its name as tooltip.
class AgentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With text and icon removed, the style draws just the cell's background, selection and
        // focus; the agent's icon is then painted on top.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // At most 16 pixels, and less in a tight cell: 28 wide and 14 high gives 10. A cell of 4
        // pixels or less in either direction has no room, and no icon is drawn.
        const int side = std::min({16, option.rect.width() - 4, option.rect.height() - 4});
        if (side <= 0)
            return;
        const QRect r(option.rect.center().x() - side / 2 + 1,
                      option.rect.center().y() - side / 2 + 1, side, side);
        const bool selected = option.state & QStyle::State_Selected;
        const bool archived = index.data(SessionTableModel::ArchivedRole).isValid();
        // Saving and restoring confines the half opacity to the agent's icon, so the badge below
        // is drawn at full strength.
        painter->save();
        // An archived session: its agent dimmed, a small archive box on it.
        if (archived)
            painter->setOpacity(0.5);
        AgentStyle::icon(index.data().toString())
            .paint(painter, r, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        painter->restore();
        if (archived) {
            // Two thirds of the icon but at least 8 pixels: an icon of 16 gets a badge of 10, one
            // of 10 gets 8. The shift by 4 lets the badge reach 3 pixels past the icon's lower
            // right corner.
            const int badge = std::max(8, side * 2 / 3);
            const QRect b(r.right() - badge + 4, r.bottom() - badge + 4, badge, badge);
            Icons::symbol(QStringLiteral("archivebox"))
                .paint(painter, b, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        }
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        // The model has a tooltip in this column for archived sessions alone, so the agent's title
        // for the others has to come from here. Returning true marks the event as handled; other
        // events go to the base class.
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            const QVariant archived = index.data(SessionTableModel::ArchivedRole);
            // The cell's rectangle is in the viewport's coordinates, so the viewport is passed
            // with it. The tip disappears once the cursor leaves that rectangle.
            QToolTip::showText(event->globalPos(),
                               archived.isValid()
                                   ? SessionTableModel::archivedText(archived.toDouble())
                                   : AgentStyle::title(index.data().toString()),
                               view->viewport(), option.rect);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};

// Sorts by the model's sort keys: numbers as numbers (a value that is not a
// number last), texts in the user's locale without regard to case. Equal keys
// keep the model's order, newest first.
class SortModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // A first click on a column of figures or times shows the largest first.
        if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole)
            return int(section == SessionTableModel::Agent ||
                               section == SessionTableModel::FirstPrompt
                           ? Qt::AscendingOrder
                           : Qt::DescendingOrder);
        // This column's title is empty, so the tooltip is what names it.
        if (orientation == Qt::Horizontal && role == Qt::ToolTipRole &&
            section == SessionTableModel::Agent)
            return tr("Agent");
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        const QVariant a = left.data(SessionTableModel::SortRole);
        const QVariant b = right.data(SessionTableModel::SortRole);
        // Both texts are case-folded before the locale compares them, so that "Add" and "add"
        // count as equal and keep the model's order.
        if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
            return a.toString().toCaseFolded().localeAwareCompare(b.toString().toCaseFolded()) < 0;
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
            const double x = a.toDouble();
            const double y = b.toDouble();
            // A number is less than a NaN, and two NaNs are equal. A plain x < y would be false
            // both ways for a NaN, making it equal to each number and the order inconsistent.
            if (std::isnan(x) || std::isnan(y))
                return !std::isnan(x) && std::isnan(y);
            return x < y;
        }
        // Whole numbers are compared as integers, since a double cannot tell neighbouring values
        // apart above 2^53.
        return a.toLongLong() < b.toLongLong();
    }
};

// The width a long start time takes in the table's font and the user's locale.
int startedWidth(const QWidget* table)
{
    // Day, month, hour and minute all have two digits here, so the sample is as long in digits as
    // a real start time. The 16 added below leaves room around the text.
    const QDateTime longest(QDate(2026, 12, 30), QTime(22, 58));
    const QString text = QLocale().toString(longest, startPattern(QLocale()));
    return QFontMetrics(table->font()).horizontalAdvance(text) + 16;
}

// A cell's text as one field of a tab-separated line.
QString field(QString text)
{
    // A tab or line break left in a prompt would split it over several columns or lines when
    // pasted. simplified() then trims the ends and joins runs of blanks, so "a", a line break, a
    // tab and "b" become "a b".
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text.simplified();
}

} // namespace

SessionsView::SessionsView(Store* store, const Project& project, QWidget* parent)
    : QWidget(parent), m_store(store), m_project(project),
      m_model(new SessionTableModel(store, project.path, this)), m_sorted(new SortModel(this)),
      m_summary(new QLabel(this)), m_prices(new QPushButton(tr("Price Table\u2026"), this)),
      m_reload(
          new QPushButton(Icons::symbol(QStringLiteral("arrow.clockwise")), tr("Reload"), this)),
      m_stack(new QStackedWidget(this)), m_progress(new QWidget(m_stack)),
      m_empty(new EmptyState(QStringLiteral("tray"), tr("No sessions found"), QString(), m_stack)),
      m_table(new QTableView(m_stack))
{
    // The model, the proxy and the widgets get parents in the initialiser list, so Qt deletes them
    // with the view. The footer is made further down, so nothing that calls updateFooter may run
    // before that.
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
    // An empty range turns the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    progressLayout->addWidget(bar, 0, Qt::AlignHCenter);
    auto* caption = new QLabel(tr("Reading sessions\u2026"), m_progress);
    caption->setObjectName(QStringLiteral("progressCaption"));
    Style::makeSecondary(caption);
    progressLayout->addWidget(caption, 0, Qt::AlignHCenter);
    progressLayout->addStretch(1);
    // The conversation page is missing here because openConversation makes it on first use.
    m_stack->addWidget(m_progress);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);

    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(SessionTableModel::SortRole);
    // Sorts again when cells change in place, so new prices move the rows of a table sorted by
    // cost even though the model was not reset.
    m_sorted->setDynamicSortFilter(true);
    m_table->setModel(m_sorted);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setFocusPolicy(Qt::StrongFocus);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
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
    columns->setSectionsClickable(true);
    columns->setSortIndicatorShown(true);
    columns->setMinimumSectionSize(24);
    for (int c = 0; c < SessionTableModel::ColumnCount; ++c) {
        const bool flexible =
            c == SessionTableModel::Started || c == SessionTableModel::FirstPrompt;
        // Fixed columns cannot be dragged by the user but still obey resizeSection, which
        // fitFigureColumns depends on.
        columns->setSectionResizeMode(c, flexible ? QHeaderView::Interactive : QHeaderView::Fixed);
        columns->resizeSection(c, SessionTableModel::preferredWidth(c));
        // Wide enough for a long date in this font and locale.
        if (c == SessionTableModel::Started)
            columns->resizeSection(
                c, std::max(SessionTableModel::preferredWidth(c), startedWidth(m_table)));
        // The table does not take ownership of a delegate, so it is also made the delegate's
        // parent and deletes it that way.
        if (SessionTableModel::isNumeric(c))
            m_table->setItemDelegateForColumn(c, new FigureDelegate(m_table));
    }
    // Has to follow the loop, which sets this column to Interactive. Stretched, the prompt takes
    // the width the other columns leave.
    columns->setSectionResizeMode(SessionTableModel::FirstPrompt, QHeaderView::Stretch);
    // "Started" may be widened but not made narrower than its dates need.
    connect(columns, &QHeaderView::sectionResized, this, [columns](int section, int, int size) {
        // Dragging to 90 puts the column back to 120. That resize sends the signal once more, now
        // with 120, and the handler stops there.
        if (section == SessionTableModel::Started && size < kStartedMinimum)
            columns->resizeSection(section, kStartedMinimum);
    });
    m_table->setItemDelegateForColumn(SessionTableModel::FirstPrompt, new PromptDelegate(m_table));
    m_table->setItemDelegateForColumn(SessionTableModel::Agent, new AgentDelegate(m_table));
    // Narrow enough that the window fits a small screen beside the sidebar.
    m_table->setMinimumWidth(SessionTableModel::preferredWidth(SessionTableModel::Agent) +
                             kStartedMinimum + 120 + 70 * 5 + 50 + 4);
    // Newest first until the user picks another column; a second click on
    // a column reverses it.
    columns->setSortIndicator(SessionTableModel::Started, Qt::DescendingOrder);
    // Enabling sorting sorts at once by the header's indicator, so the indicator has to be set
    // before this line.
    m_table->setSortingEnabled(true);
    // The order the user chose last, in any project, this run or an earlier one.
    SortMemory::attach(columns, QStringLiteral("sessions"));

    auto* copy = new QAction(tr("Copy"), m_table);
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table and its children, so it does not fire while another part of
    // the window has the focus.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &SessionsView::copySelection);
    m_table->addAction(copy);

    // The footer, while the history store keeps what the agents delete.
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("historyFooter"));
    auto* footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(10, 6, 10, 6);
    footer->setSpacing(12);
    m_cleanupNote = new QLabel(m_footer);
    m_cleanupNote->setObjectName(QStringLiteral("cleanupNote"));
    m_cleanupNote->setTextFormat(Qt::PlainText);
    m_cleanupNote->setWordWrap(true);
    Style::makeSecondary(m_cleanupNote);
    footer->addWidget(m_cleanupNote, 1);
    m_keepDeleted = new QCheckBox(tr("Keep the usage of deleted transcripts"), m_footer);
    m_keepDeleted->setObjectName(QStringLiteral("keepDeleted"));
    footer->addWidget(m_keepDeleted, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(Style::divider(this));
    layout->addWidget(m_footer);
    connect(m_keepDeleted, &QCheckBox::toggled, this, &SessionsView::keepDeletedToggled);
    connect(store, &Store::historyChanged, this, &SessionsView::updateFooter);

    // The model sends this at the end of each refresh, so the three slots find its rows and totals
    // already replaced.
    connect(m_model, &SessionTableModel::summaryChanged, this, &SessionsView::updateContent);
    connect(m_model, &SessionTableModel::summaryChanged, this, &SessionsView::updateFooter);
    connect(m_model, &SessionTableModel::summaryChanged, this, &SessionsView::fitFigureColumns);
    // The model filled itself in its constructor, before this connection existed, so the first fit
    // is called by hand. The same holds for updateContent and updateFooter at the end.
    fitFigureColumns();
    // Connected besides summaryChanged because the choice between the progress page and the empty
    // page also depends on loading().
    connect(store, &Store::loadingChanged, this, &SessionsView::updateContent);
    connect(m_prices, &QPushButton::clicked, this, &SessionsView::showPriceEditor);
    connect(m_reload, &QPushButton::clicked, this, [this] { m_store->reload(); });
    connect(m_table, &QTableView::doubleClicked, this, &SessionsView::openRow);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_table->indexAt(pos);
        if (!index.isValid())
            return;
        // Copy and Forget act on the selection. A right click on an unselected row therefore
        // selects that row alone, while one inside a selection leaves all of it in place.
        if (!m_table->selectionModel()->isRowSelected(index.row(), {}))
            m_table->selectRow(index.row());
        QMenu* menu = contextMenu(index, this);
        // popup() returns while the menu is still open, so the menu has to delete itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(pos));
    });
    // Lets eventFilter handle Return and Enter before the table sees them.
    m_table->installEventFilter(this);
    updateContent();
    updateFooter();
}

QList<SessionKey> SessionsView::selectedArchived() const
{
    QList<SessionKey> out;
    // Rows whose transcript still exists are passed over: three selected rows with one archived
    // among them give one key. The project's path is part of the key and comes from the view, not
    // from the session.
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
        if (const Session* s = sessionAt(row); s && s->archived)
            out.append({m_project.path, s->agent, s->id});
    return out;
}

QString SessionsView::forgetText() const
{
    // The empty text for no archived rows is what makes contextMenu leave the entry out.
    const qsizetype n = selectedArchived().size();
    if (n == 0)
        return {};
    return n == 1 ? tr("Forget Archived Session") : tr("Forget %1 Archived Sessions").arg(n);
}

void SessionsView::forgetSelected()
{
    const QList<SessionKey> chosen = selectedArchived();
    if (chosen.isEmpty())
        return;
    auto* ask = new QMessageBox(QMessageBox::Warning, forgetText(),
                                chosen.size() == 1
                                    ? tr("Forget the archived session? Its usage and kept messages "
                                         "are removed for good.")
                                    : tr("Forget %1 archived sessions? Their usage and kept "
                                         "messages are removed for good.")
                                          .arg(chosen.size()),
                                QMessageBox::Cancel, this);
    ask->setObjectName(QStringLiteral("forgetQuestion"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* forget = ask->addButton(tr("Forget"), QMessageBox::DestructiveRole);
    forget->setObjectName(QStringLiteral("forget"));
    // Cancel is the default, so pressing Return in the box forgets nothing.
    ask->setDefaultButton(QMessageBox::Cancel);
    // The lambda holds its own copy of the keys, so a refresh or another selection while the
    // question is open does not change which sessions are forgotten.
    connect(forget, &QPushButton::clicked, this, [this, chosen] { m_store->forget(chosen); });
    ask->open();
}

void SessionsView::updateFooter()
{
    m_footer->setVisible(m_store->usesHistory());
    {
        // Without the blocker, setChecked would send toggled and run keepDeletedToggled, which
        // writes to the Store or asks its question although nobody clicked the box.
        const QSignalBlocker quiet(m_keepDeleted);
        m_keepDeleted->setChecked(m_store->keepsDeleted());
    }
    // Claude Code's cleanup applies where the project has its sessions.
    const bool claude =
        m_project.claudeDir || std::any_of(m_model->sessions().cbegin(), m_model->sessions().cend(),
                                           [](const Session& s) { return s.agent == u"claude"; });
    QString note;
    if (claude) {
        note = tr("Claude Code deletes transcripts after %n days (cleanupPeriodDays).", nullptr,
                  History::claudeCleanupDays());
        // The second sentence needs both the setting and a known start of the history; the test
        // also makes it valid to dereference historySince() below.
        if (m_store->keepsDeleted() && m_store->historySince()) {
            const QDate since = QDateTime::fromMSecsSinceEpoch(
                                    qint64(std::llround(*m_store->historySince() * 1000.0)))
                                    .date();
            note += QLatin1Char(' ') +
                    tr("Cobaltrow keeps their usage since %1.")
                        .arg(QLocale().toString(since, QStringLiteral("d MMM yyyy")));
        }
    }
    // Set even when the note is empty, so that the text of a former project does not stay after
    // setProject.
    m_cleanupNote->setText(note);
}

void SessionsView::keepDeletedToggled(bool on)
{
    // Turning the setting on forgets nothing and takes effect at once. Turning it off asks first,
    // unless no session is archived.
    if (on) {
        m_store->setKeepDeleted(true);
        return;
    }
    const int n = m_store->archivedCount();
    if (n == 0) {
        m_store->setKeepDeleted(false);
        return;
    }
    auto* ask = new QMessageBox(
        QMessageBox::Warning, tr("Keep the usage of deleted transcripts"),
        tr("Turning this off forgets %n archived session(s): their usage and kept messages are "
           "removed for good.",
           nullptr, n),
        QMessageBox::Cancel, this);
    ask->setObjectName(QStringLiteral("keepDeletedQuestion"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* forget =
        ask->addButton(tr("Forget %n Session(s)", nullptr, n), QMessageBox::DestructiveRole);
    forget->setObjectName(QStringLiteral("forget"));
    ask->setDefaultButton(QMessageBox::Cancel);
    // The setting changes only through this button. After Cancel the Store still has it on, while
    // the check box already shows it off, until updateFooter runs when the question finishes.
    connect(forget, &QPushButton::clicked, this, [this] { m_store->setKeepDeleted(false); });
    // Kept: the box shows the setting again.
    connect(ask, &QDialog::finished, this, &SessionsView::updateFooter);
    ask->open();
}

bool SessionsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Without a current row the key goes on to the base class. Returning true keeps a handled
        // key from reaching the table as well.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_table->currentIndex().isValid()) {
            openRow(m_table->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SessionsView::openRow(const QModelIndex& index)
{
    // An index that leads to no session is ignored.
    if (const Session* s = sessionAt(index))
        openConversation(*s);
}

void SessionsView::openConversation(const Session& session, qint64 line, const QString& file,
                                    const QStringList& words)
{
    // Made once and then reused for later sessions; the stack is its parent and deletes it.
    if (!m_conversation) {
        m_conversation = new ConversationView(m_store, m_stack);
        m_stack->addWidget(m_conversation);
        connect(m_conversation, &ConversationView::backRequested, this,
                &SessionsView::closeConversation);
    }
    // The place is taken only when coming from another page. Opening a second session from within
    // a conversation keeps the place saved when the table was left.
    if (m_stack->currentWidget() != m_conversation)
        m_place = tablePlace();
    m_conversation->setFolder(m_project.path);
    m_stack->setCurrentWidget(m_conversation);
    m_conversation->openAt(session, line, file, words);
    Q_EMIT conversationOpened(session);
}

void SessionsView::closeConversation()
{
    if (m_conversation && m_stack->currentWidget() == m_conversation) {
        // The table has to become current first, because updateContent returns early while the
        // conversation is showing. It can then still switch to the empty or progress page if the
        // rows are gone.
        m_stack->setCurrentWidget(m_table);
        updateContent();
        // The table as it was left: its rows may have been read again
        // meanwhile.
        restoreTablePlace(m_place);
        m_table->setFocus();
    }
}

SessionsView::TablePlace SessionsView::tablePlace() const
{
    TablePlace place;
    // Rows are remembered by agent and id, not by row number, since a refresh or another sort
    // order can move them. An index without a session gives a pair of empty texts.
    auto key = [this](const QModelIndex& index) -> std::pair<QString, QString> {
        if (const Session* s = sessionAt(index))
            return {s->agent, s->id};
        return {};
    };
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
        place.selected.append(key(row));
    place.current = key(m_table->currentIndex());
    // The table scrolls by pixels and its rows are equally high, so the value means the same
    // offset later.
    place.scroll = m_table->verticalScrollBar()->value();
    return place;
}

void SessionsView::restoreTablePlace(const TablePlace& place)
{
    // With nothing selected and no current session there is nothing to find again, and the table
    // stays as it is, scroll position included.
    if (place.selected.isEmpty() && place.current.second.isEmpty())
        return;
    QItemSelection selection;
    QModelIndex current;
    // Runs over the proxy's rows, that is in the order on screen. A remembered session that is
    // gone matches no row and simply drops out of the selection.
    for (int r = 0; r < m_sorted->rowCount(); ++r) {
        const QModelIndex index = m_sorted->index(r, 0);
        const Session* s = sessionAt(index);
        if (!s)
            continue;
        const std::pair<QString, QString> key{s->agent, s->id};
        // The range covers all columns because selectedRows() reports only rows that are selected
        // in full.
        if (place.selected.contains(key))
            selection.select(index, m_sorted->index(r, SessionTableModel::ColumnCount - 1));
        if (key == place.current)
            current = index;
    }
    QItemSelectionModel* model = m_table->selectionModel();
    // NoUpdate moves the current row without touching the selection, which select() then replaces
    // as a whole.
    if (current.isValid())
        model->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    // Comes last because making a row current can scroll the table to it.
    m_table->verticalScrollBar()->setValue(place.scroll);
}

QMenu* SessionsView::contextMenu(const QModelIndex& tableIndex, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const Session* s = sessionAt(tableIndex);
    // The caller gets a menu in any case, here one without entries.
    if (!s)
        return menu;
    // A copy, because the pointer leads into the model's list, and a refresh can replace that list
    // while the menu is open.
    const Session session = *s;
    menu->addAction(tr("Open Conversation"), this, [this, session] { openConversation(session); });
    QAction* copy = menu->addAction(tr("Copy"), this, &SessionsView::copySelection);
    // Copy takes the selection and not the clicked row, so it is offered only when that row is
    // part of the selection.
    copy->setEnabled(m_table->selectionModel()->isRowSelected(tableIndex.row(), {}));
    // Made once, so that the copied text, the tooltip and the enabled state agree. It is empty for
    // an agent without a resume command or a session without an id, and the entry is then
    // disabled.
    const QString command = resumeCommand(session, m_project.path);
    QAction* resume = menu->addAction(tr("Copy Resume Command"), this, [command] {
        QGuiApplication::clipboard()->setText(command);
    });
    resume->setEnabled(!command.isEmpty());
    resume->setToolTip(command);
    // Counts the selected archived rows, not the clicked one, so the entry can name several
    // sessions.
    const QString forget = forgetText();
    if (!forget.isEmpty()) {
        menu->addSeparator();
        menu->addAction(forget, this, &SessionsView::forgetSelected)
            ->setObjectName(QStringLiteral("forgetArchived"));
    }
    return menu;
}

const Session* SessionsView::sessionAt(const QModelIndex& tableIndex) const
{
    // The result points into the model's list and holds only until the next refresh, so a session
    // needed longer has to be copied. An index that maps to no row gives null.
    const QModelIndex source = m_sorted->mapToSource(tableIndex);
    if (!source.isValid() || source.row() >= m_model->sessions().size())
        return nullptr;
    return &m_model->sessions().at(source.row());
}

QString SessionsView::selectedText() const
{
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // The selection need not list its rows from top to bottom, so they are sorted into the order
    // on screen.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // The raw values under a header row, so that a spreadsheet reads
    // numbers and times rather than "108.4k" and "$0.14".
    QString out;
    for (const QModelIndex& row : rows) {
        // copyFields counts rows in the model's order, so the proxy's row has to be mapped back
        // first.
        const QModelIndex source = m_sorted->mapToSource(row);
        if (!source.isValid())
            continue;
        QStringList fields = m_model->copyFields(source.row());
        // Each field is flattened so that a session stays on one line and its columns stay under
        // their headings.
        for (QString& f : fields)
            f = field(f);
        out += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    // Without rows the header is left out too, and copySelection then leaves the clipboard as it
    // was.
    if (out.isEmpty())
        return out;
    return SessionTableModel::copyHeader().join(QLatin1Char('\t')) + QLatin1Char('\n') + out;
}

void SessionsView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void SessionsView::setProject(const Project& project)
{
    // Set before the model's path, because the resulting summaryChanged runs slots that read
    // m_project. The two calls at the end are still needed: an unchanged path sends no signal, yet
    // other fields such as claudeDir may differ.
    m_project = project;
    m_model->setProjectPath(project.path);
    updateContent();
    updateFooter();
}

QWidget* SessionsView::currentContent() const
{
    return m_stack->currentWidget();
}

bool SessionsView::showPrices() const
{
    // The editor is deleted when it closes, and the guarded pointer then becomes null by itself,
    // so no flag has to be reset.
    return !m_priceEditor.isNull();
}

PriceEditor* SessionsView::priceEditor() const
{
    return m_priceEditor.data();
}

void SessionsView::showPriceEditor()
{
    // While an editor is open another click does nothing, so there is at most one.
    if (m_priceEditor)
        return;
    // The parent is the whole window, and open() makes the editor modal to it.
    m_priceEditor = new PriceEditor(m_store, window());
    m_priceEditor->setAttribute(Qt::WA_DeleteOnClose);
    m_priceEditor->open();
}

void SessionsView::fitFigureColumns()
{
    // Each column of figures as wide as its widest cell, never narrower
    // than its usual width.
    const QFontMetrics fm(Style::tabularFigures(m_table->font()));
    QHeaderView* columns = m_table->horizontalHeader();
    for (int c = 0; c < SessionTableModel::ColumnCount; ++c) {
        if (!SessionTableModel::isNumeric(c))
            continue;
        // Measured in the font FigureDelegate draws with, plus 14 for room around the text. A text
        // 80 wide gives a column of 94; one 40 wide needs 54 and gets the usual 70.
        const int needed = fm.horizontalAdvance(m_model->longestText(c)) + 14;
        columns->resizeSection(c, std::max(SessionTableModel::preferredWidth(c), needed));
    }
}

void SessionsView::updateContent()
{
    m_summary->setText(m_model->summary());
    // The summary above is updated even then, but the page is not switched, so a reload does not
    // close the conversation being read.
    if (m_conversation && m_stack->currentWidget() == m_conversation)
        return;
    const bool empty = m_model->sessions().isEmpty();
    // The progress page appears only while there are no rows; a reload of a filled table keeps the
    // table in view.
    if (empty && m_store->loading()) {
        m_stack->setCurrentWidget(m_progress);
    } else if (empty) {
        // With a claudeDir the page names the directory that held nothing readable. Without one it
        // tells the user how to get a first session in the project's folder.
        if (m_project.claudeDir)
            m_empty->setContent(
                QStringLiteral("tray"), tr("No sessions found"),
                tr("No readable .jsonl session files in %1.").arg(*m_project.claudeDir));
        else
            m_empty->setContent(
                QStringLiteral("tray"), tr("No sessions found"),
                QStringList{tr("Claude Code has no session history for this folder yet. Run "),
                            QStringLiteral("claude"),
                            tr(" in %1 and sessions will appear here.").arg(m_project.path)});
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_table);
    }
}
