/*
 * Derives fonts and colours from the base font or palette the caller hands in, and can keep a
 * widget dimmed while palettes change around it. Most functions here just return a value.
 * makeSecondary() has a lasting effect: it attaches an event filter that recolours the widget from
 * its parent's palette on every palette or parent change.
 */
#include "widgets/Style.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QWidget>

namespace {

// Linear mix per channel: t = 0 gives a, t = 1 gives b. The result is opaque, whatever alpha the
// inputs had.
QColor blend(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t,
                            a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

// Re-applies the secondary text colour whenever the inherited palette changes.
class SecondaryKeeper : public QObject {
public:
    using QObject::QObject;

    static void apply(QWidget* w)
    {
        // The widget's own palette already holds the dimmed colour, so starting from it would fade
        // the text further on each pass.
        const QPalette base =
            w->parentWidget() ? w->parentWidget()->palette() : QApplication::palette(w);
        const QColor c = Style::secondary(base);
        QPalette p = w->palette();
        // setPalette() below raises another PaletteChange, which leads back here; this exit ends
        // the loop.
        if (p.color(QPalette::Active, QPalette::WindowText) == c &&
            p.color(QPalette::Active, QPalette::Text) == c)
            return;
        // The Disabled group is left alone, so disabled text keeps its own look.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::WindowText, c);
            p.setColor(group, QPalette::Text, c);
        }
        w->setPalette(p);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto t = event->type();
        if (t == QEvent::ParentChange || t == QEvent::ApplicationPaletteChange ||
            t == QEvent::PaletteChange) {
            if (auto* w = qobject_cast<QWidget*>(watched))
                apply(w);
        }
        // Only observes: the widget still handles the event itself.
        return false;
    }
};

} // namespace

namespace Style {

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
    // Black text on white becomes 0.42 per channel, a mid grey of about 107.
    return blend(palette.color(QPalette::Active, QPalette::WindowText),
                 palette.color(QPalette::Active, QPalette::Window), 0.42);
}

void makeSecondary(QWidget* widget)
{
    // The widget owns the filter, which is deleted with it.
    widget->installEventFilter(new SecondaryKeeper(widget));
    SecondaryKeeper::apply(widget);
}

QFont caption(const QFont& base)
{
    QFont f = base;
    // pointSizeF() is -1 for a font sized in pixels, hence the fixed 9.
    f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.9 : 9);
    return f;
}

QFont smallCaption(const QFont& base)
{
    QFont f = base;
    // Not below 8 points: smaller, thin glyphs such as "_" vanish on screen.
    f.setPointSizeF(base.pointSizeF() > 0 ? qMax(8.0, base.pointSizeF() * 0.8) : 8);
    return f;
}

QFont title(const QFont& base, qreal scale)
{
    QFont f = base;
    // A font sized in pixels keeps its size and only turns bold.
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * scale);
    f.setBold(true);
    return f;
}

QFont tabularFigures(const QFont& base)
{
    const QFontMetricsF fm(base);
    const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
    bool equal = true;
    // Stops at the first digit whose width differs from that of "0".
    for (char c = '1'; c <= '9' && equal; ++c)
        equal = qFuzzyCompare(fm.horizontalAdvance(QLatin1Char(c)), zero);
    if (equal)
        return base;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() : fixed.pointSizeF());
    return fixed;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace Style
