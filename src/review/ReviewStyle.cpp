#include "review/ReviewStyle.h"

#include <QApplication>
#include <QFontDatabase>

namespace {

double basePointSize()
{
    const double p = QApplication::font().pointSizeF();
    return p > 0 ? p : 10.0;
}

} // namespace

namespace ReviewStyle {

QColor green()
{
    return QColor(52, 199, 89);
}
QColor orange()
{
    return QColor(255, 149, 0);
}
QColor blue()
{
    return QColor(0, 122, 255);
}
QColor red()
{
    return QColor(255, 59, 48);
}
QColor gray()
{
    return QColor(142, 142, 147);
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor secondary(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QFont captionMono()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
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
