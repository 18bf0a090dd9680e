#include "context/ContextFileList.h"

#include "widgets/Icons.h"
#include "catalogue/Project.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int hPad = 8;
constexpr int vPad = 5;
constexpr int iconSize = 18;
constexpr int headerIconSize = 14;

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

} // namespace

ContextFileList::ContextFileList(QObject* parent) : QAbstractListModel(parent) {}

void ContextFileList::setFiles(const QList<ContextFile>& files, const QString& home)
{
    beginResetModel();
    m_rows.clear();
    for (const QString& scope : {ContextScope::project, ContextScope::home}) {
        bool headed = false;
        for (const ContextFile& f : files) {
            if (f.scope != scope)
                continue;
            if (!headed) {
                m_rows.append({true, scope, {}, {}});
                headed = true;
            }
            m_rows.append({false, lastPathComponent(f.path), f, f.label(home)});
        }
    }
    endResetModel();
}

int ContextFileList::rowOf(const QString& path) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].header && m_rows[i].file.path == path)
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
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::DecorationRole:
        if (row.header)
            return Icons::symbol(row.title == ContextScope::home ? QStringLiteral("house")
                                                                 : QStringLiteral("folder"));
        return Icons::symbol(row.file.exists ? QStringLiteral("doc.text")
                                             : QStringLiteral("plus.circle"));
    case Qt::ToolTipRole:
        return row.header ? QVariant() : QVariant(row.file.path);
    case IsHeaderRole:
        return row.header;
    case PathRole:
        return row.header ? QVariant() : QVariant(row.file.path);
    case LabelRole:
        return row.label;
    case ExistsRole:
        return row.file.exists;
    default:
        return {};
    }
}

Qt::ItemFlags ContextFileList::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    if (m_rows[index.row()].header)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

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
        const QRect textRect = r.adjusted(headerIconSize + 6, 0, 0, 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(opt.text, Qt::ElideRight, textRect.width()));
        painter->restore();
        return;
    }

    // Background, selection and focus as the style draws them.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool exists = index.data(ContextFileList::ExistsRole).toBool();
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor primary = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = pal.color(QPalette::PlaceholderText);
    if (selected) {
        secondary = primary;
        secondary.setAlphaF(0.7f);
    }

    const QRect iconRect(r.left(), r.center().y() - iconSize / 2, iconSize, iconSize);
    icon.paint(painter, iconRect, Qt::AlignCenter, exists ? QIcon::Normal : QIcon::Disabled);

    const QFont nameFont = opt.font;
    const QFont small = smallFont(opt.font);
    const QFontMetrics nameFm(nameFont);
    const QFontMetrics smallFm(small);

    int right = r.right();
    if (!exists) {
        const QString mark = QStringLiteral("new");
        const int w = smallFm.horizontalAdvance(mark);
        painter->setFont(small);
        painter->setPen(secondary);
        painter->drawText(QRect(right - w, r.top(), w, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, mark);
        right -= w + 6;
    }

    const int left = iconRect.right() + 1 + 8;
    const int width = std::max(0, right - left + 1);
    const int total = nameFm.height() + 2 + smallFm.height();
    const int top = r.top() + (r.height() - total) / 2;

    painter->setFont(nameFont);
    painter->setPen(primary);
    painter->drawText(
        QRect(left, top, width, nameFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
        nameFm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    painter->setFont(small);
    painter->setPen(secondary);
    painter->drawText(QRect(left, top + nameFm.height() + 2, width, smallFm.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      smallFm.elidedText(index.data(ContextFileList::LabelRole).toString(),
                                         Qt::ElideLeft, width));
    painter->restore();
}

QSize ContextFileDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    if (index.data(ContextFileList::IsHeaderRole).toBool()) {
        const QFontMetrics fm(headerFont(option.font));
        return {200, std::max(fm.height(), headerIconSize) + 2 * vPad + 4};
    }
    const QFontMetrics nameFm(option.font);
    const QFontMetrics smallFm(smallFont(option.font));
    return {200, std::max(nameFm.height() + 2 + smallFm.height(), iconSize) + 2 * vPad};
}
