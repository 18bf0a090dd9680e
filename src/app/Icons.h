#pragma once

#include <QIcon>
#include <QString>

namespace Icons {

// The icon for a system symbol name ("folder", "arrow.clockwise", ...): the
// desktop theme's icon when it has a fitting one, otherwise the bundled SVG.
// Never a blank icon.
QIcon symbol(const QString& name);

// Whether a bundled fallback exists for the name.
bool hasBundled(const QString& name);

} // namespace Icons
