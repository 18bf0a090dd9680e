#pragma once

#include "review/DiffParser.h"

#include <QAbstractTableModel>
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
    // The longest text of any row, in characters with tabs expanded.
    int longestText() const { return m_longest; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // A row as unified-diff text: the header, " text" for an unchanged line,
    // "-old" and/or "+new" for a changed one.
    static QString rowText(const DiffRow& row);

private:
    QList<DiffRow> m_rows;
    int m_longest = 0;
};

// Draws one diff row: a hunk header in blue on a faint blue band, or the old
// and new cells side by side with a divider between them.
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
                   const QPalette& palette) const;

    int rowHeight() const;
    // The width one half needs to show `chars` characters.
    int cellWidth(int chars) const;

private:
    QFont m_font;
};

// The diff area: every row of the diff in a lazily drawn table with uniform
// row heights, scrolling both ways, at least 800 wide. Rows can be selected
// and copied as unified-diff text (Ctrl+C or the context menu).
class DiffView : public QTableView {
    Q_OBJECT
public:
    explicit DiffView(QWidget* parent = nullptr);

    void setRows(const QList<DiffRow>& rows);
    DiffRowModel* rowModel() const { return m_model; }
    // The selected rows as text, in row order.
    QString selectedText() const;
    void copySelection() const;

    static constexpr int minimumContentWidth = 800;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateColumnWidth();

    DiffRowModel* m_model;
    DiffDelegate* m_delegate;
};
