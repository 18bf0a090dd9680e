#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The fonts the Review tab shares between its views; colours are in Style.
namespace ReviewStyle {

// The small monospaced font of diff rows and badges.
QFont captionMono();
// The small proportional font of notes and error texts.
QFont caption();
// The bold font of a pane's title.
QFont headline();

} // namespace ReviewStyle
