#pragma once

#include "review/GitFile.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

// The changed files as a list model; the delegate below draws each row.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setFiles(const QList<GitFile>& files);
    const QList<GitFile>& files() const { return m_files; }
    // The row of `path`, or -1.
    int rowOf(const QString& path) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<GitFile> m_files;
};

// One file row: the coloured status badge in a 24-wide box, the path cut at
// its start when it does not fit, and a green check mark when fully staged.
class FileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The badge colour: green untracked, orange with work-tree changes, blue fully staged.
    static QColor badgeColor(const GitFile& file);
};
