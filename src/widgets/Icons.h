#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace Icons {

// The icon for a system symbol name ("folder", "arrow.clockwise", ...): the
// desktop theme's icon when the theme has a fitting one, otherwise the bundled
// line drawing, painted in the palette's text colour at the moment it is drawn
// (so it reads on light and dark palettes alike). Never a blank icon.
QIcon symbol(const QString& name);

// The bundled drawing of `name` in a fixed colour (a green check, an amber
// warning), whatever the theme has.
QIcon symbol(const QString& name, const QColor& color);

// Whether a bundled drawing exists for the name.
bool hasBundled(const QString& name);

// Every symbol name the application uses.
QStringList knownNames();

} // namespace Icons
