/*
 * Shows the agents of a LiveModel in a table and passes the user's clicks and keys back to it.
 * Data flows one way: the model emits changed, and update() refills the header, the rows and the
 * choice between the table and the empty page from it. Actions go the other way, through the
 * checkbox, the Stop delegate and the confirmation box, and show up when the model signals back.
 * Scanning follows visibility, started by showEvent() and ended by hideEvent(). Opening a row does
 * not involve the model: it ends in the openSession signal.
 */
#include "live/LiveView.h"

#include "live/LiveModel.h"
#include "live/LiveTableModel.h"
#include "live/StopButtonDelegate.h"
#include "widgets/EmptyState.h"
#include "widgets/Style.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString emptyIcon = QStringLiteral("moon.zzz");

// The Session column: a prompt reads from its start, so it is shortened at
// its end (the folders are shortened at their start).
class ElideEndDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills the option from the view, whose elide mode is ElideLeft, so the
        // override has to come after it.
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

// The Context column: the percentage with a thin bar below it, orange once
// the prompt fills more than 80 % of the window.
class ContextBarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // The base class draws the background, the selection and the percentage first; the bar
        // then lies on top of them.
        QStyledItemDelegate::paint(painter, option, index);
        const QVariant value = index.data(LiveTableModel::ContextRole);
        if (!value.isValid())
            return;
        // Only the bar's length uses the clamped value; the colour below is chosen from the raw
        // one. In a cell 80 pixels wide the track is 72, so a fraction of 0.42 fills 30 pixels,
        // and 1.2 fills all 72 in orange.
        const double fraction = std::clamp(value.toDouble(), 0.0, 1.0);
        const QRect track(option.rect.left() + 4, option.rect.bottom() - 4, option.rect.width() - 8,
                          3);
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(Style::withAlpha(Style::gray(), 0.3));
        painter->drawRoundedRect(track, 1.5, 1.5);
        QRect fill = track;
        fill.setWidth(int(std::lround(track.width() * fraction)));
        painter->setBrush(value.toDouble() > 0.8 ? Style::orange() : Style::blue());
        // A small fraction rounds to no width at all (below about 0.007 on a 72 pixel track); then
        // the bare track is left.
        if (fill.width() > 0)
            painter->drawRoundedRect(fill, 1.5, 1.5);
        painter->restore();
    }
};
const QString emptyMessage =
    QStringLiteral("Running claude, codex, gemini and cursor-agent processes will show up here.");

} // namespace

LiveView::LiveView(Store* store, const Project& project, QWidget* parent)
    : LiveView(project, parent)
{
    // The delegated constructor has already filled the widgets once without a Store. No scan has
    // been started by then, as that waits for showEvent().
    m_model->setStore(store);
}

QString LiveView::breakablePath(const QString& text)
{
    QString out = text;
    // The slash stays in front of the break, so "/home/me" may wrap after either slash. The result
    // is for display only: with the added characters it no longer equals the path.
    out.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return out;
}

// Members are initialised in the order the header declares them; m_stack has to stay ahead of
// m_empty and m_table, which take it as their parent.
LiveView::LiveView(const Project& project, QWidget* parent)
    : QWidget(parent), m_project(project), m_model(new LiveModel(project.path, this)),
      m_rows(new LiveTableModel(this)), m_count(new QLabel(this)), m_message(new QLabel(this)),
      m_onlyProject(new QCheckBox(QStringLiteral("Only this project"), this)),
      m_stack(new QStackedWidget(this)),
      m_empty(new EmptyState(emptyIcon, QStringLiteral("Scanning\u2026"), emptyMessage, m_stack)),
      m_table(new QTableView(m_stack))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    Style::makeSecondary(m_count);
    m_count->setObjectName(QStringLiteral("liveCount"));
    m_message->setFont(Style::caption(m_message->font()));
    QPalette red = m_message->palette();
    red.setColor(QPalette::WindowText, Style::red());
    m_message->setPalette(red);
    m_message->setObjectName(QStringLiteral("liveMessage"));
    m_message->setTextFormat(Qt::PlainText);
    header->addWidget(m_count);
    header->addStretch(1);
    header->addWidget(m_message);
    header->addSpacing(8);
    header->addWidget(m_onlyProject);
    layout->addLayout(header);

    layout->addWidget(Style::divider(this));

    QFont bold = font();
    bold.setBold(true);
    QFont figures = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size; taking the widget's keeps the figures level
    // with the other columns.
    figures.setPointSizeF(font().pointSizeF());
    m_rows->setFonts(bold, figures);

    m_table->setModel(m_rows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setFocusPolicy(Qt::StrongFocus);
    // The filter sees key presses before the table does, which lets eventFilter() take Return and
    // Enter.
    m_table->installEventFilter(this);
    m_table->setSortingEnabled(false);
    m_table->setTextElideMode(Qt::ElideLeft);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setMouseTracking(true);
    m_table->verticalHeader()->hide();
    m_table->setFrameShape(QFrame::NoFrame);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setSectionsClickable(false);
    columns->setMinimumSectionSize(40);
    const struct {
        int column;
        int width;
    } fixed[] = {{LiveTableModel::AgentColumn, 100},  {LiveTableModel::PidColumn, 60},
                 {LiveTableModel::CpuColumn, 60},     {LiveTableModel::UptimeColumn, 90},
                 {LiveTableModel::TokensColumn, 70},  {LiveTableModel::CostColumn, 70},
                 {LiveTableModel::ContextColumn, 80}, {LiveTableModel::StopColumn, 60}};
    // The fixed widths add up to 590 pixels, and the two stretched columns, Folder and Session,
    // share what is left: 205 each in a viewport of 1000.
    for (const auto& f : fixed) {
        columns->setSectionResizeMode(f.column, QHeaderView::Fixed);
        columns->resizeSection(f.column, f.width);
    }
    columns->setSectionResizeMode(LiveTableModel::FolderColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(LiveTableModel::SessionColumn, QHeaderView::Stretch);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    m_table->setItemDelegateForColumn(LiveTableModel::SessionColumn, new ElideEndDelegate(m_table));
    m_table->setItemDelegateForColumn(LiveTableModel::ContextColumn,
                                      new ContextBarDelegate(m_table));
    connect(m_table, &QTableView::doubleClicked, this, &LiveView::open);
    auto* stop = new StopButtonDelegate(m_table);
    m_table->setItemDelegateForColumn(LiveTableModel::StopColumn, stop);
    connect(stop, &StopButtonDelegate::clicked, this, [this](const QModelIndex& index) {
        // Rows are replaced at every update(), so the index is checked against the present rows
        // before record() looks it up.
        if (index.isValid() && index.row() < m_rows->rowCount())
            m_model->requestStop(m_rows->record(index.row()));
    });

    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    connect(m_onlyProject, &QCheckBox::toggled, m_model, &LiveModel::setOnlyProject);
    connect(m_model, &LiveModel::changed, this, &LiveView::update);
    connect(m_model, &LiveModel::pendingChanged, this, &LiveView::updateConfirmation);
    // Sets the first texts and the checkbox from the model, which may start with the filter
    // already on, before any changed signal arrives.
    update();
}

void LiveView::setProject(const Project& project)
{
    m_project = project;
    m_model->setProjectPath(project.path);
}

void LiveView::open(const QModelIndex& index)
{
    // A double-click on the Stop column must not open the session as well. A row without a listed
    // project passes this test but emits nothing below.
    if (!index.isValid() || index.row() >= m_rows->rowCount() ||
        index.column() == LiveTableModel::StopColumn)
        return;
    const LiveRow& row = m_rows->row(index.row());
    if (row.project)
        Q_EMIT openSession(*row.project, row.session.file,
                           row.session.session ? row.session.session->id : QString());
}

bool LiveView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex current = m_table->currentIndex();
            if (current.isValid()) {
                // The current cell may be in the Stop column, which open() refuses, so the key
                // always stands for the row's first column. Without a current row the key goes on
                // to the table.
                open(m_rows->index(current.row(), LiveTableModel::AgentColumn));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LiveView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->setActive(true);
}

void LiveView::hideEvent(QHideEvent* event)
{
    // Another tab, another project or the window closing: no scans meanwhile.
    m_model->setActive(false);
    QWidget::hideEvent(event);
}

// Hides QWidget::update(): calling it here refills the widgets from the model instead of
// scheduling a repaint.
void LiveView::update()
{
    const QList<AgentProcess> shown = m_model->shown();
    m_count->setText(m_model->headerText());
    m_message->setText(m_model->message().value_or(QString()));
    m_message->setVisible(m_model->message().has_value());
    // Follows a switch changed in the model. setChecked() emits toggled, which hands the model the
    // value it already has.
    if (m_onlyProject->isChecked() != m_model->onlyProject())
        m_onlyProject->setChecked(m_model->onlyProject());
    m_rows->setRows(m_model->rows());
    if (shown.isEmpty()) {
        m_empty->setContent(emptyIcon, m_model->emptyTitle(), emptyMessage);
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_table);
    }
}

void LiveView::updateConfirmation()
{
    // A box from an earlier request that is still open goes away first.
    if (QMessageBox* old = m_confirmation) {
        m_confirmation = nullptr;
        // Closing the box emits finished, whose handler would call cancelStop() and so drop the
        // new request; the connection is cut first.
        old->disconnect(this);
        old->close();
    }
    // Also reached after a request was confirmed or cancelled, when there is nothing left to ask.
    if (!m_model->pending())
        return;

    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(m_model->confirmationTitle());
    box->setText(m_model->confirmationTitle());
    // A long folder may wrap, but only after a "/" (a zero-width space there
    // gives the line breaker a place to break).
    box->setInformativeText(breakablePath(m_model->confirmationText()));
    box->setTextFormat(Qt::PlainText);
    QPushButton* send = box->addButton(m_model->confirmationAction(), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Both Return on the freshly opened box and Escape lead to Cancel, so stopping a process takes
    // a deliberate choice.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    m_confirmation = box;
    connect(box, &QMessageBox::finished, this, [this, box, send] {
        // Any way of closing the box but the destructive button sends nothing.
        const bool confirmed = box->clickedButton() == send;
        // confirmStop() and cancelStop() signal pendingChanged, which leads back into
        // updateConfirmation(). With m_confirmation cleared beforehand, that call does not try to
        // close this box a second time.
        box->disconnect(this);
        m_confirmation = nullptr;
        if (confirmed)
            m_model->confirmStop();
        else
            m_model->cancelStop();
    });
    // Returns at once, unlike exec(): the scans and updates go on behind the box, and the answer
    // arrives through finished.
    box->open();
}
