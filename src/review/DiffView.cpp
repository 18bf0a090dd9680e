#include "review/DiffView.h"

#include "widgets/Style.h"
#include "review/ReviewStyle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int numberWidth = 36;
constexpr int cellSpacing = 6;
constexpr int dividerWidth = 1;

int expandedLength(const QString& s)
{
    return int(s.size() + s.count(u'\t') * 7);
}

} // namespace

void DiffRowModel::setRows(const QList<DiffRow>& rows)
{
    beginResetModel();
    m_rows = rows;
    int longest = 0;
    for (const DiffRow& r : m_rows) {
        if (r.isHunk())
            longest = std::max(longest, expandedLength(r.hunk) / 2);
        else
            longest =
                std::max({longest, expandedLength(r.left.text), expandedLength(r.right.text)});
    }
    m_longest = longest;
    endResetModel();
}

int DiffRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DiffRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant DiffRowModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size())
        return {};
    return rowText(m_rows[index.row()]);
}

QString DiffRowModel::rowText(const DiffRow& row)
{
    if (row.isHunk())
        return row.hunk;
    if (row.left.kind == DiffKind::Context)
        return u' ' + row.left.text;
    QStringList parts;
    if (row.left.kind == DiffKind::Removed)
        parts << u'-' + row.left.text;
    if (row.right.kind == DiffKind::Added)
        parts << u'+' + row.right.text;
    return parts.join(u'\n');
}

DiffDelegate::DiffDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_font(ReviewStyle::captionMono())
{}

int DiffDelegate::rowHeight() const
{
    // One line of text inset by 1 above and below.
    return QFontMetrics(m_font).height() + 2;
}

int DiffDelegate::cellWidth(int chars) const
{
    const int charWidth = QFontMetrics(m_font).horizontalAdvance(u'M');
    return numberWidth + cellSpacing + chars * charWidth + 8;
}

QSize DiffDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(DiffView::minimumContentWidth, rowHeight());
}

void DiffDelegate::paintCell(QPainter* painter, const QRect& rect, const DiffCell& cell,
                             const QPalette& palette) const
{
    switch (cell.kind) {
    case DiffKind::Context:
        break;
    case DiffKind::Added:
        painter->fillRect(rect, Style::withAlpha(Style::green(), 0.22));
        break;
    case DiffKind::Removed:
        painter->fillRect(rect, Style::withAlpha(Style::red(), 0.22));
        break;
    case DiffKind::Empty:
        painter->fillRect(rect, Style::withAlpha(Style::gray(), 0.08));
        break;
    }
    const QRect inner = rect.adjusted(0, 1, 0, -1);
    if (cell.num) {
        painter->setPen(Style::secondary(palette));
        painter->drawText(QRect(inner.left(), inner.top(), numberWidth, inner.height()),
                          Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                          QString::number(*cell.num));
    }
    if (!cell.text.isEmpty()) {
        painter->setPen(palette.color(QPalette::Text));
        const QRect textBox(inner.left() + numberWidth + cellSpacing, inner.top(),
                            inner.width() - numberWidth - cellSpacing, inner.height());
        painter->drawText(textBox,
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs,
                          cell.text);
    }
}

void DiffDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    const auto* model = qobject_cast<const DiffRowModel*>(index.model());
    if (!model || index.row() >= model->rows().size())
        return;
    const DiffRow& row = model->rows()[index.row()];
    const QRect r = option.rect;

    painter->save();
    painter->setClipRect(r);
    painter->setFont(m_font);
    if (row.isHunk()) {
        painter->fillRect(r, Style::withAlpha(Style::blue(), 0.1));
        painter->setPen(Style::blue());
        painter->drawText(
            r.adjusted(8, 0, -8, 0),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs, row.hunk);
    } else {
        const int half = (r.width() - dividerWidth) / 2;
        const QRect left(r.left(), r.top(), half, r.height());
        const QRect divider(left.right() + 1, r.top(), dividerWidth, r.height());
        const QRect right(divider.right() + 1, r.top(), r.right() - divider.right(), r.height());
        paintCell(painter, left, row.left, option.palette);
        painter->fillRect(divider, option.palette.color(QPalette::Mid));
        paintCell(painter, right, row.right, option.palette);
    }
    if (option.state & QStyle::State_Selected)
        painter->fillRect(r, Style::withAlpha(option.palette.color(QPalette::Highlight), 0.25));
    painter->restore();
}

DiffView::DiffView(QWidget* parent)
    : QTableView(parent), m_model(new DiffRowModel(this)), m_delegate(new DiffDelegate(this))
{
    setObjectName(QStringLiteral("diffView"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Fixed heights keep the layout independent of the number of rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(m_delegate->rowHeight());
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);

    auto* copy = new QAction(tr("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &DiffView::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void DiffView::setRows(const QList<DiffRow>& rows)
{
    m_model->setRows(rows);
    updateColumnWidth();
    scrollToTop();
    horizontalScrollBar()->setValue(0);
}

void DiffView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    updateColumnWidth();
}

void DiffView::updateColumnWidth()
{
    const int content = std::max(minimumContentWidth,
                                 2 * m_delegate->cellWidth(m_model->longestText()) + dividerWidth);
    setColumnWidth(0, std::max(content, viewport()->width()));
}

QString DiffView::selectedText() const
{
    QList<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int r : rows)
        lines << DiffRowModel::rowText(m_model->rows()[r]);
    return lines.join(u'\n');
}

void DiffView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text + u'\n');
}
