/*
 * Turns the candidate files into flat rows for a list view and paints those rows. setFiles lays
 * out the rows, data answers the view and the delegate from them, and the delegate reads the row
 * kind, label and marks back through the roles. Unsaved paths are held apart from the rows, so
 * they survive setFiles and can change without a reset. paint and sizeHint must use the same
 * fonts, paddings and line heights, or text would not fit its row.
 */
#include "context/ContextFileList.h"

#include "catalogue/Project.h"
#include "widgets/Icons.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int hPad = 8;
constexpr int vPad = 5;
constexpr int lineGap = 2;
constexpr int iconSize = 18;
constexpr int headerIconSize = 14;

const QString folderNotFound = QStringLiteral("Folder not found");

QFont smallFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

QFont headerFont(const QFont& base)
{
    QFont f = smallFont(base);
    f.setBold(true);
    return f;
}

// The height one line of text needs: the font's height, or more when a
// glyph with a descent (the underscore sits lowest in many fonts) reaches
// below it, so nothing is cut off at the line's foot.
int lineHeight(const QFontMetrics& fm)
{
    // The rectangle is measured from the baseline with y growing downwards, and bottom() is the
    // last row of pixels inside it, hence the + 1. With a height of 15, an ascent of 12 and a
    // bottom of 4, the line needs 12 + 4 + 1 = 17.
    const QRect deep = fm.tightBoundingRect(QStringLiteral("_gjpqy|"));
    return std::max(fm.height(), fm.ascent() + deep.bottom() + 1);
}

// Draws one line of text with its top at `top`, never clipped to the line.
void drawLine(QPainter* painter, const QFontMetrics& fm, int left, int top, const QString& text)
{
    painter->drawText(QPoint(left, top + fm.ascent()), text);
}

} // namespace

ContextFileList::ContextFileList(QObject* parent) : QAbstractListModel(parent) {}

// Rebuilds the rows in one model reset, which drops the view's selection, so the caller has to
// select again afterwards. The outer loop fixes the order of the sections and the inner one keeps
// the order of the files.
void ContextFileList::setFiles(const QList<ContextFile>& files, const QString& home,
                               const QString& missingFolder)
{
    beginResetModel();
    m_rows.clear();
    for (const QString& scope : {ContextScope::project, ContextScope::home}) {
        const bool note = scope == ContextScope::project && !missingFolder.isEmpty();
        bool headed = false;
        // Adds the section's header at its first row, so a scope with neither files nor a note
        // shows no header.
        auto head = [&] {
            if (!headed)
                m_rows.append({Kind::Header, scope, {}, {}});
            headed = true;
        };
        if (note) {
            head();
            // The note row carries the missing folder as its file path, which gives it a tooltip.
            // rowOf and PathRole check the row's kind, so that folder is not taken for a file.
            m_rows.append(
                {Kind::Note, folderNotFound, {missingFolder, scope, false}, missingFolder});
        }
        for (const ContextFile& f : files) {
            if (f.scope != scope)
                continue;
            head();
            m_rows.append({Kind::File, lastPathComponent(f.path), f, f.label(home)});
        }
    }
    endResetModel();
}

void ContextFileList::setUnsaved(const QSet<QString>& paths)
{
    if (paths == m_unsaved)
        return;
    m_unsaved = paths;
    // Only the mark changes, so the rows are not reset and the selection stays. With no rows there
    // is no first or last index to name.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {UnsavedRole});
}

int ContextFileList::rowOf(const QString& path) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].kind == Kind::File && m_rows[i].file.path == path)
            return i;
    }
    return -1;
}

int ContextFileList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ContextFileList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    const bool file = row.kind == Kind::File;
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::DecorationRole:
        if (row.kind == Kind::Header)
            return Icons::symbol(row.title == ContextScope::home ? QStringLiteral("house")
                                                                 : QStringLiteral("folder"));
        if (row.kind == Kind::Note)
            return Icons::symbol(QStringLiteral("folder.badge.questionmark"));
        return Icons::symbol(row.file.exists ? QStringLiteral("doc.text")
                                             : QStringLiteral("plus.circle"));
    case Qt::ToolTipRole:
        return row.kind == Kind::Header ? QVariant() : QVariant(row.file.path);
    case IsHeaderRole:
        return row.kind == Kind::Header;
    case IsNoteRole:
        return row.kind == Kind::Note;
    case PathRole:
        return file ? QVariant(row.file.path) : QVariant();
    case LabelRole:
        return row.label;
    case ExistsRole:
        return row.file.exists;
    case UnsavedRole:
        return file && m_unsaved.contains(row.file.path);
    default:
        return {};
    }
}

Qt::ItemFlags ContextFileList::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    // Headers and notes stay enabled but cannot be selected; the list view's selectionCommand
    // looks at this flag.
    if (m_rows[index.row()].kind != Kind::File)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Draws a header as an icon and one line, and other rows as an icon, two lines and optional marks
// at the right. The marks come before the text, because the name and label are shortened to the
// width the marks leave.
void ContextFileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QPalette& pal = opt.palette;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QRect r = opt.rect.adjusted(hPad, vPad, -hPad, -vPad);

    painter->save();
    if (index.data(ContextFileList::IsHeaderRole).toBool()) {
        const QFont font = headerFont(opt.font);
        const QFontMetrics fm(font);
        const QRect iconRect(r.left(), r.center().y() - headerIconSize / 2, headerIconSize,
                             headerIconSize);
        icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Disabled);
        painter->setFont(font);
        painter->setPen(pal.color(QPalette::PlaceholderText));
        // right() is the last pixel inside the icon, so + 1 steps past it and 6 is the gap: an
        // icon at 8 covers 8 to 21 and the text starts at 28.
        const int left = iconRect.right() + 1 + 6;
        const int width = std::max(0, r.right() - left + 1);
        drawLine(painter, fm, left, r.top() + (r.height() - lineHeight(fm)) / 2,
                 fm.elidedText(opt.text, Qt::ElideRight, width));
        painter->restore();
        return;
    }

    const bool note = index.data(ContextFileList::IsNoteRole).toBool();
    // Background, selection and focus as the style draws them.
    opt.text.clear();
    opt.icon = QIcon();
    // A note cannot be selected, so it gets no item panel.
    if (!note)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool exists = index.data(ContextFileList::ExistsRole).toBool();
    const bool unsaved = index.data(ContextFileList::UnsavedRole).toBool();
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor primary = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = pal.color(QPalette::PlaceholderText);
    if (selected) {
        secondary = primary;
        secondary.setAlphaF(0.7f);
    }

    const QRect iconRect(r.left(), r.center().y() - iconSize / 2, iconSize, iconSize);
    icon.paint(painter, iconRect, Qt::AlignCenter,
               exists && !note ? QIcon::Normal : QIcon::Disabled);

    const QFont nameFont = opt.font;
    const QFont small = smallFont(opt.font);
    const QFontMetrics nameFm(nameFont);
    const QFontMetrics smallFm(small);
    const int nameHeight = lineHeight(nameFm);
    const int smallHeight = lineHeight(smallFm);

    int right = r.right();
    QStringList marks;
    if (!exists && !note)
        marks << QStringLiteral("new");
    if (unsaved)
        marks << QStringLiteral("unsaved");
    if (!marks.isEmpty()) {
        const QString mark = marks.join(QStringLiteral(", "));
        const int w = smallFm.horizontalAdvance(mark);
        painter->setFont(small);
        painter->setPen(secondary);
        drawLine(painter, smallFm, right - w + 1, r.top() + (r.height() - smallHeight) / 2, mark);
        // With right at 251 and a mark 40 wide, the mark covers 212 to 251 and the text may reach
        // 205, which leaves 6 pixels between them.
        right -= w + 6;
    }

    const int left = iconRect.right() + 1 + 8;
    const int width = std::max(0, right - left + 1);
    const int top = r.top() + (r.height() - (nameHeight + lineGap + smallHeight)) / 2;

    painter->setFont(nameFont);
    painter->setPen(note ? secondary : primary);
    drawLine(painter, nameFm, left, top,
             nameFm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    painter->setFont(small);
    painter->setPen(secondary);
    drawLine(painter, smallFm, left, top + nameHeight + lineGap,
             smallFm.elidedText(index.data(ContextFileList::LabelRole).toString(), Qt::ElideLeft,
                                width));
    painter->restore();
}

QSize ContextFileDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    if (index.data(ContextFileList::IsHeaderRole).toBool()) {
        const QFontMetrics fm(headerFont(option.font));
        return {200, std::max(lineHeight(fm), headerIconSize) + 2 * vPad + 4};
    }
    // A note row is as tall as a file row, since both have two lines. Lines of 17 and 14 give 17 +
    // 2 + 14 = 33, more than the icon's 18, and 43 with the padding. The width is nominal, as
    // paint shortens text to the row it gets.
    const int text = lineHeight(QFontMetrics(option.font)) + lineGap +
                     lineHeight(QFontMetrics(smallFont(option.font)));
    return {200, std::max(text, iconSize) + 2 * vPad};
}
