#pragma once

#include "context/ContextFile.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>

// The Context tab's file list: a "Project" and a "Home" section, each a
// header row followed by that scope's files in the order given. When the
// project's folder is gone, the "Project" section holds a note saying so in
// place of files to create.
class ContextFileList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1,
        PathRole,
        LabelRole,
        ExistsRole,
        IsNoteRole,
        UnsavedRole,
    };

    explicit ContextFileList(QObject* parent = nullptr);

    // Replaces the rows; `home` shortens the labels of home files. A
    // `missingFolder` adds the "Folder not found" note for that folder.
    void setFiles(const QList<ContextFile>& files, const QString& home,
                  const QString& missingFolder = {});
    // The files with unsaved edits, marked in their rows.
    void setUnsaved(const QSet<QString>& paths);
    // The row showing the file at `path`, or -1.
    int rowOf(const QString& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    enum class Kind { Header, File, Note };
    struct Row {
        Kind kind = Kind::File;
        QString title; // the section's name, the file's own name, or the note
        ContextFile file;
        QString label;
    };
    QList<Row> m_rows;
    QSet<QString> m_unsaved;
};

// Draws the list's rows: section headers with their icon, and two-line file
// rows (name, and the label shortened at its start) with a "new" mark for
// files that do not exist yet and an "unsaved" mark for files with unsaved
// edits. Each line is as tall as its font's glyphs reach.
class ContextFileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
