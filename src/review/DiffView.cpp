/*
 * Shows parsed diff rows in a one-column table whose delegate paints both sides of a row itself.
 * DiffView::setRows fills the model first, then sets row heights and the column width. Painting,
 * tooltips and double clicks share the delegate's static box functions, so a position under the
 * mouse resolves to the text drawn there. The field for copying part of a line lies over the
 * viewport at a fixed place, so it is closed before scrolling, resizing or new rows move the text
 * beneath it.
 */
#include "review/DiffView.h"

#include "review/ReviewStyle.h"
#include "widgets/Style.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

namespace {

// These sizes are in pixels, except tabWidth, which counts characters. A cell's text starts
// numberWidth + cellSpacing = 42 pixels from its left edge.
constexpr int numberWidth = 36;
constexpr int cellSpacing = 6;
constexpr int dividerWidth = 1;
constexpr int hunkInset = 8;
constexpr int tabWidth = 8;

// Tabs become spaces up to the next multiple of eight columns, so that
// eliding measures what is drawn.
QString expandTabs(const QString& s)
{
    if (!s.contains(u'\t'))
        return s;
    QString out;
    out.reserve(s.size() + 16);
    // The output length so far is the current column, so this suits the monospaced font the
    // delegate uses. After "ab" a tab adds 8 - 2 % 8 = 6 spaces; at column 8 it adds a full 8.
    for (const QChar c : s) {
        if (c == u'\t')
            out += QString(tabWidth - out.size() % tabWidth, u' ');
        else
            out += c;
    }
    return out;
}

// The read-only field that shows one line's text for selecting and copying.
// It closes when it loses the focus or on Escape.
class LineCopy : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Escape is not passed on to the base class, and the event stays accepted, so it does not
        // travel up to the view as well.
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        // A context menu of the field itself takes the focus for a while.
        if (event->reason() != Qt::PopupFocusReason)
            close();
    }
};

// The view hides the style's own selection fill (see DiffView), which would
// cover the row in the full selection colour; the delegate tints it instead.
QColor selectionTint()
{
    // The colour comes from the application's palette because DiffView makes Highlight transparent
    // in its own; read from there, the tint would lose its hue.
    return Style::withAlpha(QGuiApplication::palette().color(QPalette::Highlight), 0.25);
}

} // namespace

void DiffRowModel::setRows(const QList<DiffRow>& rows)
{
    // The reset makes attached views drop their selection and indexes, which would otherwise refer
    // to rows of the old list.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int DiffRowModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: rows exist under the invalid root index, and a valid parent has no
    // children.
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
    // A context row is recognised and copied from its left cell alone, which relies on both sides
    // holding the same text.
    if (row.left.kind == DiffKind::Context)
        return u' ' + row.left.text;
    // A paired row gives two lines, "-old" above "+new". With an Empty cell on one side there is
    // one part, and join adds no line break.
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

int DiffDelegate::textHeight() const
{
    // Some fonts draw the underscore and descenders below their stated
    // descent: the box must hold the lowest of them, or they are clipped.
    const QFontMetrics fm(m_font);
    // bottom() is the last pixel row the glyphs touch, counted from the baseline at 0, so + 1
    // turns it into a height. With ascent 12, descent 3 and bottom 3, below is 4 and the text
    // height 16.
    const int below = fm.boundingRect(QStringLiteral("_gjpqy|")).bottom() + 1;
    return fm.ascent() + std::max(fm.descent(), below);
}

int DiffDelegate::rowHeight() const
{
    // The 2 matches the inset of 1 above and below in textBox and paintCell; changing one without
    // the other clips the text or leaves it off centre.
    return textHeight() + 2;
}

int DiffDelegate::hunkHeight() const
{
    // The 6 pairs with the inset of 3 above and below in hunkTextBox.
    return textHeight() + 6;
}

QSize DiffDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const DiffRowModel*>(index.model());
    const bool hunk =
        model && index.row() < model->rows().size() && model->rows()[index.row()].isHunk();
    // The width is nominal, since DiffView sets the column width from its viewport; the height is
    // what tells the two row types apart.
    return QSize(400, hunk ? hunkHeight() : rowHeight());
}

QRect DiffDelegate::leftHalf(const QRect& r)
{
    // The division rounds down, and rightHalf takes the spare pixel: a row 100 wide gives 49 left,
    // 1 divider and 50 right.
    const int half = (r.width() - dividerWidth) / 2;
    return QRect(r.left(), r.top(), half, r.height());
}

QRect DiffDelegate::rightHalf(const QRect& r)
{
    const QRect left = leftHalf(r);
    // QRect::right() is the last pixel inside the rectangle, so + 1 steps onto the divider and
    // dividerWidth steps past it.
    const int start = left.right() + 1 + dividerWidth;
    return QRect(start, r.top(), r.right() - start + 1, r.height());
}

QRect DiffDelegate::textBox(const QRect& cell)
{
    const QRect inner = cell.adjusted(0, 1, 0, -1);
    // The text also stops 4 pixels short of the cell's right edge: a cell 300 wide leaves 300 - 36
    // - 6 - 4 = 254. The max keeps a very narrow cell from getting a negative width.
    return QRect(inner.left() + numberWidth + cellSpacing, inner.top(),
                 std::max(0, inner.width() - numberWidth - cellSpacing - 4), inner.height());
}

QRect DiffDelegate::hunkTextBox(const QRect& row)
{
    return row.adjusted(hunkInset, 3, -hunkInset, -3);
}

QString DiffDelegate::shownText(const QString& text, int width) const
{
    return QFontMetrics(m_font).elidedText(expandTabs(text), Qt::ElideRight, width);
}

void DiffDelegate::paintCell(QPainter* painter, const QRect& rect, const DiffCell& cell,
                             const QPalette& palette, bool selected) const
{
    // The layers go down in order: the colour of the kind, the selection tint, then number and
    // text. A later fill would cover the text.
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
    // The selection tints the row under its text, so the text keeps its contrast.
    if (selected)
        painter->fillRect(rect, selectionTint());
    const QRect inner = rect.adjusted(0, 1, 0, -1);
    const QColor text = palette.color(QPalette::Text);
    if (cell.num) {
        // On the selection tint the dimmed colour would fade into it.
        painter->setPen(selected ? text : Style::secondary(palette));
        // Number and text are both aligned to the top of the same inner height in the same font,
        // so they share a baseline.
        painter->drawText(QRect(inner.left(), inner.top(), numberWidth, inner.height()),
                          Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                          QString::number(*cell.num));
    }
    if (!cell.text.isEmpty()) {
        painter->setPen(text);
        const QRect box = textBox(rect);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          shownText(cell.text, box.width()));
    }
}

void DiffDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    const auto* model = qobject_cast<const DiffRowModel*>(index.model());
    // A different model or a stale row paints nothing, as the row's data is read from DiffRowModel
    // directly and not through data().
    if (!model || index.row() >= model->rows().size())
        return;
    const DiffRow& row = model->rows()[index.row()];
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    // Keeps glyphs that reach beyond their box from spilling into neighbouring rows; restore()
    // below lifts the clip again.
    painter->setClipRect(r);
    painter->setFont(m_font);
    if (row.isHunk()) {
        painter->fillRect(r, Style::withAlpha(Style::blue(), 0.1));
        if (selected)
            painter->fillRect(r, selectionTint());
        painter->setPen(selected ? option.palette.color(QPalette::Text) : Style::blue());
        const QRect box = hunkTextBox(r);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          shownText(row.hunk, box.width()));
    } else {
        const QRect left = leftHalf(r);
        const QRect right = rightHalf(r);
        paintCell(painter, left, row.left, option.palette, selected);
        // Fills exactly the strip that leftHalf and rightHalf leave free between them. It is drawn
        // apart from the cells, so the selection does not tint it.
        painter->fillRect(QRect(left.right() + 1, r.top(), dividerWidth, r.height()),
                          option.palette.color(QPalette::Mid));
        paintCell(painter, right, row.right, option.palette, selected);
    }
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
    // The style's own minimum may be taller than a row in this small font, and rows would then be
    // higher than the delegate asks for.
    verticalHeader()->setMinimumSectionSize(1);
    // Line rows rely on this default; applyRowHeights resizes just the hunk rows.
    verticalHeader()->setDefaultSectionSize(m_delegate->rowHeight());
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The row always fits the width: nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The style fills a selected row with the full selection colour before
    // the delegate draws, which leaves blue text on blue; the delegate draws
    // a light tint of its own instead.
    QPalette p = palette();
    p.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(p);

    auto* copy = new QAction(tr("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut acts only while the view itself has the focus. With the line field open, Ctrl+C
    // therefore copies the field's selection and not the selected rows.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &DiffView::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void DiffView::setRows(const QList<DiffRow>& rows)
{
    closeLineCopy();
    m_model->setRows(rows);
    // Heights come before the width: taller rows can bring up the vertical scroll bar, which
    // narrows the viewport that updateColumnWidth measures.
    applyRowHeights();
    updateColumnWidth();
    scrollToTop();
}

void DiffView::applyRowHeights()
{
    // Hunk rows are taller; the header is told quietly and the view updated
    // once, so a diff with thousands of hunks does not relayout for each.
    QHeaderView* header = verticalHeader();
    const int hunk = m_delegate->hunkHeight();
    // The header still stores each new size while blocked, but the table hears nothing of it.
    header->blockSignals(true);
    const QList<DiffRow>& rows = m_model->rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].isHunk())
            header->resizeSection(int(i), hunk);
    }
    header->blockSignals(false);
    // Makes up for the blocked signals: the scroll range is worked out again with the taller hunk
    // rows, and then the viewport is repainted.
    updateGeometries();
    viewport()->update();
}

void DiffView::resizeEvent(QResizeEvent* event)
{
    // The scroll area also sends viewport size changes here, so the column follows when the
    // vertical scroll bar appears or goes.
    QTableView::resizeEvent(event);
    updateColumnWidth();
}

void DiffView::updateColumnWidth()
{
    closeLineCopy();
    setColumnWidth(0, viewport()->width());
}

void DiffView::scrollContentsBy(int dx, int dy)
{
    closeLineCopy();
    QTableView::scrollContentsBy(dx, dy);
}

bool DiffView::hit(const QPoint& pos, QRect& box, QString& text) const
{
    // Shared by textAt, the tooltip and openLineCopy. On false, box and text are left untouched.
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.row() >= m_model->rows().size())
        return false;
    const DiffRow& row = m_model->rows()[index.row()];
    const QRect r = visualRect(index);
    if (row.isHunk()) {
        box = DiffDelegate::hunkTextBox(r);
        text = row.hunk;
        return true;
    }
    const QRect left = DiffDelegate::leftHalf(r);
    // The divider counts as the right side: in a row 101 wide starting at 0, x = 49 is left and x
    // = 50 is right. The line number area belongs to its cell too.
    const bool onLeft = pos.x() <= left.right();
    const DiffCell& cell = onLeft ? row.left : row.right;
    if (cell.kind == DiffKind::Empty)
        return false;
    box = DiffDelegate::textBox(onLeft ? left : DiffDelegate::rightHalf(r));
    text = cell.text;
    return true;
}

std::optional<QString> DiffView::textAt(const QPoint& pos) const
{
    QRect box;
    QString text;
    // A blank line of the file gives an empty string, not none, because hit tests the cell's kind
    // and not its text.
    if (!hit(pos, box, text))
        return std::nullopt;
    return text;
}

bool DiffView::viewportEvent(QEvent* event)
{
    // The drawn text is compared with the tab-expanded line, not the raw one; otherwise a short
    // line holding a tab would count as cut off.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QRect box;
        QString text;
        // Only a line that does not fit needs its whole text shown.
        if (hit(help->pos(), box, text) &&
            m_delegate->shownText(text, box.width()) != expandTabs(text))
            QToolTip::showText(help->globalPos(), text, viewport(), box);
        else
            QToolTip::hideText();
        // Handled in both cases, so the base class does not go on to ask the model for a tooltip.
        return true;
    }
    return QTableView::viewportEvent(event);
}

void DiffView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click that finds no text, or uses another button, falls through to the table's
    // normal handling.
    if (event->button() == Qt::LeftButton && openLineCopy(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

bool DiffView::openLineCopy(const QPoint& pos)
{
    QRect box;
    QString text;
    if (!hit(pos, box, text))
        return false;
    // Must come before m_lineCopy is overwritten below, or the earlier field could no longer be
    // closed from here.
    closeLineCopy();
    auto* field = new LineCopy(viewport());
    field->setObjectName(QStringLiteral("diffLineCopy"));
    // Closing the field deletes it, and m_lineCopy, being a QPointer, then becomes null by itself.
    field->setAttribute(Qt::WA_DeleteOnClose);
    field->setReadOnly(true);
    // The view's palette has no selection colour; the field needs one.
    QPalette fp = field->palette();
    fp.setColor(QPalette::Highlight, QGuiApplication::palette().color(QPalette::Highlight));
    field->setPalette(fp);
    field->setFont(m_delegate->font());
    // The whole line with its original tabs, not the expanded and elided text that is painted.
    field->setText(text);
    field->setToolTip(QString());
    // Over the text, as tall as the field needs, but never past the view.
    const int h = std::max(box.height() + 4, field->sizeHint().height());
    // Centred on the drawn text and 3 pixels wider on each side. In a top row with the box at y 1
    // to 16 and h = 24, it starts at 8 - 12 = -4; the clipping below leaves y 0 to 19.
    QRect geometry(box.left() - 3, box.center().y() - h / 2, box.width() + 6, h);
    geometry = geometry.intersected(viewport()->rect().adjusted(0, 0, 0, 0));
    field->setGeometry(geometry);
    field->setCursorPosition(0);
    field->selectAll();
    field->show();
    // Without the focus the field would never lose it, and so would not close when the user clicks
    // elsewhere.
    field->setFocus(Qt::MouseFocusReason);
    m_lineCopy = field;
    return true;
}

void DiffView::closeLineCopy()
{
    if (m_lineCopy)
        m_lineCopy->close();
}

QString DiffView::selectedText() const
{
    QList<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows << i.row();
    // The selection model lists rows by how they were selected, so clicking row 9 and then row 4
    // could otherwise copy them out of order.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int r : rows)
        lines << DiffRowModel::rowText(m_model->rows()[r]);
    return lines.join(u'\n');
}

void DiffView::copySelection() const
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps its content. The added line break ends the last
    // line, so the pasted text consists of whole lines.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text + u'\n');
}
