/*
 * Fills the strip with a faint tint, then blends the optional one-pixel foot line over it, so the
 * line stands out.
 */
#include "widgets/Band.h"

#include "widgets/Style.h"

#include <QPainter>

Band::Band(QColor colour, QWidget* parent, bool footLine)
    : QWidget(parent), m_colour(colour), m_footLine(footLine)
{}

void Band::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Style::withAlpha(m_colour, 0.12));
    if (m_footLine)
        p.fillRect(QRect(0, height() - 1, width(), 1), Style::withAlpha(m_colour, 0.35));
}
