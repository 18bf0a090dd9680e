#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The colours and fonts the Review tab shares between its views.
namespace ReviewStyle {

QColor green();
QColor orange();
QColor blue();
QColor red();
QColor gray();

// `c` at the given opacity.
QColor withAlpha(QColor c, double alpha);

// The dimmed foreground for less important text.
QColor secondary(const QPalette& palette);

// The small monospaced font of diff rows and badges.
QFont captionMono();
// The small proportional font of notes and error texts.
QFont caption();
// The bold font of a pane's title.
QFont headline();

} // namespace ReviewStyle
