/*
 * Paints a sidebar row from the roles of ProjectListModel. paint() deals with the "Hidden" heading
 * first and returns; for a project it lets the style draw the background, then puts icon, name, an
 * optional "not saved" mark and the path on top. sizeHint() and paint() work out the row from the
 * same constants and fonts, so a layout change has to be made in both.
 */
#include "app/ProjectDelegate.h"

#include "app/ProjectListModel.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 5;
constexpr int kLineGap = 2;
constexpr int kIconGap = 6;

// The icon is a square as high as a line of text, so it grows with the font.
int iconSide(const QFont& font)
{
    return QFontMetrics(font).height();
}

} // namespace

// Cuts at the left, so a long path keeps its last folders, the part that best tells projects
// apart.
QString ProjectDelegate::elidedPath(const QString& path, const QFont& font, int width)
{
    return QFontMetrics(font).elidedText(path, Qt::ElideLeft, width);
}

// The index is ignored, so the heading gets the height of a project row too. With a 16 pixel name
// line and a 13 pixel path line that is 5 + 16 + 2 + 13 + 5 = 41. The width is nominal: paint()
// shortens both texts to the rectangle it gets.
QSize ProjectDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QFontMetrics name(option.font);
    const QFontMetrics path(Style::smallCaption(option.font));
    const int h =
        kPadY + qMax(name.height(), iconSide(option.font)) + kLineGap + path.height() + kPadY;
    return {200, h};
}

void ProjectDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    if (index.data(ProjectListModel::HeaderRole).toBool()) {
        // The "Hidden" row: a small heading with its fold mark.
        painter->save();
        QFont f = Style::caption(option.font);
        f.setBold(true);
        painter->setFont(f);
        painter->setPen(Style::secondary(option.palette));
        const QString mark = index.data(ProjectListModel::HiddenRole).toBool()
                                 ? QStringLiteral("\u25be ")
                                 : QStringLiteral("\u25b8 ");
        painter->drawText(option.rect.adjusted(kPadX, 0, -kPadX, 0),
                          Qt::AlignLeft | Qt::AlignBottom,
                          mark + index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Background, selection and focus as the style draws them, without text.
    opt.text.clear();
    opt.icon = QIcon();
    // The option may carry no widget; the application's style stands in then.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const QColor text = selected ? option.palette.color(group, QPalette::HighlightedText)
                                 : option.palette.color(group, QPalette::Text);
    // Style::secondary() is handed the text and background colours this row really has, so that
    // the dimmed colour can follow a selected or inactive row.
    QPalette rowPalette = option.palette;
    rowPalette.setColor(QPalette::Active, QPalette::WindowText, text);
    rowPalette.setColor(QPalette::Active, QPalette::Window,
                        selected ? option.palette.color(group, QPalette::Highlight)
                                 : option.palette.color(group, QPalette::Base));
    const QColor dim = Style::secondary(rowPalette);

    const QRect r = option.rect.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QFontMetrics nameFm(option.font);
    const QFont pathFont = Style::smallCaption(option.font);
    const QFontMetrics pathFm(pathFont);
    const int side = iconSide(option.font);
    const int firstLine = qMax(nameFm.height(), side);

    painter->save();
    // A folder that is gone is listed dimmed until it is removed or back; so
    // is a project that only archived sessions keep in the list.
    if (index.data(ProjectListModel::MissingRole).toBool() ||
        index.data(ProjectListModel::ArchivedOnlyRole).toBool())
        painter->setOpacity(0.45);
    const QIcon icon = Icons::symbol(index.data(ProjectListModel::IconNameRole).toString());
    icon.paint(painter, QRect(r.left(), r.top() + (firstLine - side) / 2, side, side),
               Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

    // An added folder that could not be saved says so at the end of its name line.
    int markWidth = 0;
    if (index.data(ProjectListModel::UnsavedRole).toBool()) {
        const QString mark = tr("not saved");
        // The gap counts as part of the mark's width and keeps the name off it. QRect::right() is
        // left + width - 1, hence the + 1 below. In a row 200 wide at x 0, with side 16 and
        // markWidth 56, r spans 8 to 191, the mark's rectangle starts at 136 and the name gets 106
        // pixels, 30 to 135.
        markWidth = pathFm.horizontalAdvance(mark) + kIconGap;
        painter->setFont(pathFont);
        painter->setPen(selected ? text : Style::orange());
        painter->drawText(QRect(r.right() - markWidth + 1, r.top(), markWidth, firstLine),
                          Qt::AlignRight | Qt::AlignVCenter, mark);
    }

    painter->setFont(option.font);
    painter->setPen(text);
    const QRect nameRect(r.left() + side + kIconGap, r.top(),
                         r.width() - side - kIconGap - markWidth, firstLine);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      nameFm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                        nameRect.width()));

    painter->setFont(pathFont);
    painter->setPen(dim);
    const QRect pathRect(r.left(), r.top() + firstLine + kLineGap, r.width(), pathFm.height());
    painter->drawText(
        pathRect, Qt::AlignLeft | Qt::AlignVCenter,
        elidedPath(index.data(ProjectListModel::PathRole).toString(), pathFont, pathRect.width()));
    painter->restore();
}
