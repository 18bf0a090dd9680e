#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QFrame;
class QWidget;

// Small shared looks that follow the current palette (light or dark).
namespace Style {

// The dimmed foreground for less important text: the text colour blended
// towards the background, so it stays readable on light and dark palettes.
QColor secondary(const QPalette& palette);

// Draws the widget's text in the secondary colour, and keeps doing so when the
// palette changes.
void makeSecondary(QWidget* widget);

// The standard named colours the views share: badges, bars, added and
// removed lines, warnings and error texts.
QColor green();
QColor orange();
QColor blue();
QColor red();
QColor gray();

// `c` at the given opacity.
QColor withAlpha(QColor c, double alpha);

// The caption font (a step below the base font) and the smallest caption font.
QFont caption(const QFont& base);
QFont smallCaption(const QFont& base);

// A title font: bold, scaled from the base font.
QFont title(const QFont& base, qreal scale);

// The base font, or a fixed-pitch one of the same size when the base font's
// digits do not all have the same width, so figures line up from row to row.
QFont tabularFigures(const QFont& base);

// The horizontal line between a tab's header and its content.
QFrame* divider(QWidget* parent);

} // namespace Style
