#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

// Draws a "Stop" push button in its column, in the destructive (red) look,
// and reports a click on it. One delegate for all rows: no widget per row.
class StopButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the button sits inside a cell.
    static QRect buttonRect(const QRect& cell);

Q_SIGNALS:
    void clicked(const QModelIndex& index);

private:
    QPersistentModelIndex m_pressed;
};
