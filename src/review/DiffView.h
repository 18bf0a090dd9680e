#pragma once

#include "review/DiffParser.h"

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

// The rows of one file's diff as a one-column table model. The rows are
// drawn by DiffDelegate, so the model only hands out texts for copying.
class DiffRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(const QList<DiffRow>& rows);
    const QList<DiffRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // A row as unified-diff text: the header, " text" for an unchanged line,
    // "-old" and/or "+new" for a changed one.
    static QString rowText(const DiffRow& row);

private:
    QList<DiffRow> m_rows;
};

// Draws one diff row: a hunk header in blue on a faint blue band, or the old
// and new cells side by side, each half of the row, with a divider between
// them. Texts too long for their half end in an ellipsis.
class DiffDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DiffDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // One cell: a 36-wide right-aligned line number, 6 of spacing, the text,
    // on the background of its kind.
    void paintCell(QPainter* painter, const QRect& rect, const DiffCell& cell,
                   const QPalette& palette, bool selected) const;

    // The height of a line row: the font's full extent (descenders and
    // underscores included) inset by 1 above and below.
    int rowHeight() const;
    // A hunk row: one line of text inset by 3 above and below.
    int hunkHeight() const;
    const QFont& font() const { return m_font; }

    // The two halves of a line row and the text box of a cell.
    static QRect leftHalf(const QRect& row);
    static QRect rightHalf(const QRect& row);
    static QRect textBox(const QRect& cell);
    static QRect hunkTextBox(const QRect& row);
    // `text` as drawn in a box `width` wide: tabs expanded, elided at the end.
    QString shownText(const QString& text, int width) const;

private:
    int textHeight() const;

    QFont m_font;
};

// The diff area: every row of the diff in a lazily drawn table with uniform
// line heights. The row always fits the view's width, the old and new sides
// sharing it in equal halves, so scrolling never hides a side; a long line
// ends in an ellipsis, with its whole text in the tooltip and in copies.
// Rows can be selected and copied as unified-diff text (Ctrl+C or the context
// menu); double-clicking a cell opens a read-only field holding that line's
// text, in which any part of it can be selected and copied.
class DiffView : public QTableView {
    Q_OBJECT
public:
    explicit DiffView(QWidget* parent = nullptr);

    void setRows(const QList<DiffRow>& rows);
    DiffRowModel* rowModel() const { return m_model; }
    DiffDelegate* delegate() const { return m_delegate; }
    // The selected rows as text, in row order.
    QString selectedText() const;
    void copySelection() const;

    // The full text of what is drawn at `pos` (viewport coordinates): a hunk
    // header or one cell's line; none over a filler cell or outside the rows.
    std::optional<QString> textAt(const QPoint& pos) const;
    // Opens the read-only field over the cell at `pos`; false when there is
    // no text there.
    bool openLineCopy(const QPoint& pos);
    // The open read-only field, if any.
    QLineEdit* lineCopy() const { return m_lineCopy.data(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateColumnWidth();
    void applyRowHeights();
    void closeLineCopy();
    // The row rectangle and the cell's box under `pos`, with its text.
    bool hit(const QPoint& pos, QRect& box, QString& text) const;

    DiffRowModel* m_model;
    DiffDelegate* m_delegate;
    QPointer<QLineEdit> m_lineCopy;
};
