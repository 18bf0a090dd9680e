/*
 * Scales the shared fonts from the application font, so they follow its size.
 */
#include "review/ReviewStyle.h"

#include <QApplication>
#include <QFontDatabase>

namespace {

double basePointSize()
{
    // pointSizeF() is -1 for a font sized in pixels; 10 points stand in.
    const double p = QApplication::font().pointSizeF();
    return p > 0 ? p : 10.0;
}

} // namespace

namespace ReviewStyle {

QFont captionMono()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // 10 points give 8.5; 8 would give 6.8 and are raised to 7.
    f.setPointSizeF(std::max(7.0, basePointSize() * 0.85));
    return f;
}

QFont caption()
{
    QFont f = QApplication::font();
    f.setPointSizeF(std::max(7.0, basePointSize() * 0.85));
    return f;
}

QFont headline()
{
    QFont f = QApplication::font();
    f.setBold(true);
    return f;
}

} // namespace ReviewStyle
