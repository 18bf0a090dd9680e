/*
 * Lists changed files and paints each as a status badge, a path and, when fully staged, a check
 * mark. The delegate takes the GitFile straight from the model by row, so it draws nothing for
 * another kind of model. The model's data() serves the path as text and tooltip, and the badge
 * under Qt::UserRole.
 */
#include "review/FileListModel.h"

#include "review/ReviewStyle.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QApplication>
#include <QPainter>

void FileListModel::setFiles(const QList<GitFile>& files)
{
    // The reset clears the selection in attached views; rowOf can find a path's new row
    // afterwards.
    beginResetModel();
    m_files = files;
    endResetModel();
}

int FileListModel::rowOf(const QString& path) const
{
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        if (m_files[i].path == path)
            return int(i);
    }
    return -1;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_files.size())
        return {};
    const GitFile& f = m_files[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return f.path;
    case Qt::UserRole:
        return f.badge();
    default:
        return {};
    }
}

QColor FileDelegate::badgeColor(const GitFile& file)
{
    if (file.isUntracked())
        return Style::green();
    // Both columns decide: x "M" with y " " is blue, while x "M" with y "M", or a blank x, is
    // orange.
    if (file.x == QLatin1String(" "))
        return Style::orange();
    return file.y == QLatin1String(" ") ? Style::blue() : Style::orange();
}

namespace {

// The icon drawn in one colour, whatever colours its source has.
QPixmap tinted(const QIcon& icon, int size, const QColor& color, qreal dpr)
{
    QPixmap pm = icon.pixmap(QSize(size, size), dpr);
    QPainter p(&pm);
    // SourceIn keeps the icon's transparency and takes the colour from the fill, so the shape
    // stays and its own colours go.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

} // namespace

void FileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    const auto* model = qobject_cast<const FileListModel*>(index.model());
    if (!model || index.row() >= model->files().size())
        return;
    const GitFile& file = model->files()[index.row()];

    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style draws just the row's background and selection here; badge, icon and path are
    // painted on top by hand.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    painter->save();
    const QRect r = option.rect.adjusted(6, 0, -6, 0);
    const int spacing = 6;

    QFont badgeFont = ReviewStyle::captionMono();
    badgeFont.setBold(true);
    painter->setFont(badgeFont);
    const QRect badgeBox(r.left(), r.top(), 24, r.height());
    if (option.state & QStyle::State_Selected) {
        // The badge colours would vanish on the selection colour: give the
        // badge a small plate in the list's base colour.
        const int h = QFontMetrics(badgeFont).height() + 2;
        const QRect plate(badgeBox.left() + 1, badgeBox.top() + (badgeBox.height() - h) / 2,
                          badgeBox.width() - 2, h);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option.palette.color(QPalette::Base));
        painter->drawRoundedRect(plate, 3, 3);
    }
    painter->setPen(badgeColor(file));
    painter->drawText(badgeBox, Qt::AlignCenter, file.badge());

    int right = r.right();
    if (file.isFullyStaged()) {
        const int s = 14;
        // QRect edges are inclusive, hence + 1: with right = 193 the icon covers 180 to 193, and
        // the path must then end at 174.
        const QRect iconBox(right - s + 1, r.top() + (r.height() - s) / 2, s, s);
        painter->drawPixmap(iconBox,
                            tinted(Icons::symbol(QStringLiteral("checkmark.circle.fill")), s,
                                   Style::green(), painter->device()->devicePixelRatioF()));
        right = iconBox.left() - spacing;
    }

    const bool selected = option.state & QStyle::State_Selected;
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Starts 6 pixels after the badge and runs up to and including right, which the icon has
    // already moved left if there is one.
    const QRect pathBox(badgeBox.right() + 1 + spacing, r.top(), right - badgeBox.right() - spacing,
                        r.height());
    // Cutting at the start keeps the file name at the end of a long path visible.
    const QString shown = option.fontMetrics.elidedText(file.path, Qt::ElideLeft, pathBox.width());
    painter->drawText(pathBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    painter->restore();
}

QSize FileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Text height plus 8, but at least 22: a 12-pixel font gives 22, a 16-pixel one 24.
    return QSize(200, std::max(option.fontMetrics.height() + 8, 22));
}
