/*
 * Paints a push button into each cell and turns a press and release on it into a signal, without
 * creating widgets. The press is remembered in m_pressed, which painting reads to show the button
 * held down and the release compares with its own index. Painting and hit testing share
 * buttonRect(), so the clickable area is the one drawn.
 */
#include "live/StopButtonDelegate.h"

#include "widgets/Style.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

QRect StopButtonDelegate::buttonRect(const QRect& cell)
{
    // A cell of 100 by 30 at the origin gives a button of 92 by 26 at (4, 2).
    return cell.adjusted(4, 2, -4, -2);
}

void StopButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.text = index.data(Qt::DisplayRole).toString();
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    if (m_pressed == index)
        button.state |= QStyle::State_Sunken;
    if (option.state & QStyle::State_MouseOver)
        button.state |= QStyle::State_MouseOver;
    button.fontMetrics = option.fontMetrics;
    // Destructive: the label in red.
    button.palette = option.palette;
    button.palette.setColor(QPalette::ButtonText, Style::red());
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

QSize StopButtonDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The button is 4 pixels lower than its cell, so a font height of 16 asks for a cell of 26 and
    // leaves a button of 22.
    size.setHeight(qMax(size.height(), option.fontMetrics.height() + 10));
    return size;
}

bool StopButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                     const QStyleOptionViewItem& option, const QModelIndex& index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click; taken as a press, it still arms
    // the button.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            buttonRect(option.rect).contains(mouse->position().toPoint())) {
            m_pressed = index;
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool hit =
            m_pressed == index && buttonRect(option.rect).contains(mouse->position().toPoint());
        // Read before the reset, so that a release elsewhere still counts as handled when it ends
        // a press begun here. The reset comes before the signal, so a slot that repaints or
        // changes the model finds no button held.
        const bool wasPressed = m_pressed.isValid();
        m_pressed = QPersistentModelIndex();
        if (hit)
            Q_EMIT clicked(index);
        return wasPressed;
    }
    default:
        return false;
    }
}
