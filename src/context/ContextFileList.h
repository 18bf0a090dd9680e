#pragma once

#include "context/ContextFile.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>

// The Context tab's file list: a "Project" and a "Home" section, each a
// header row followed by that scope's files in the order given.
class ContextFileList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1,
        PathRole,
        LabelRole,
        ExistsRole,
    };

    explicit ContextFileList(QObject* parent = nullptr);

    // Replaces the rows; `home` shortens the labels of home files.
    void setFiles(const QList<ContextFile>& files, const QString& home);
    // The row showing the file at `path`, or -1.
    int rowOf(const QString& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        bool header = false;
        QString title; // the section's name, or the file's own name
        ContextFile file;
        QString label;
    };
    QList<Row> m_rows;
};

// Draws the list's rows: section headers with their icon, and two-line file
// rows (name, and the label shortened at its start) with a "new" mark for
// files that do not exist yet.
class ContextFileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
