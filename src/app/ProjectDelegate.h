#pragma once

#include <QStyledItemDelegate>

// Draws a sidebar row on two lines: the folder icon with the display name, and
// under it the full path in small dimmed text, shortened at its start.
class ProjectDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The path as the second line shows it within `width` pixels.
    static QString elidedPath(const QString& path, const QFont& font, int width);
};
