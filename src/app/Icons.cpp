/*
 * Turns symbol names into icons by trying the desktop theme, then the bundled SVG resource, then
 * the style's generic file icon.
 */
#include "app/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QStyle>

namespace {

// Symbol name -> freedesktop icon name.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
    };
    return names;
}

} // namespace

namespace Icons {

bool hasBundled(const QString& name)
{
    return QFile::exists(QStringLiteral(":/icons/%1.svg").arg(name));
}

QIcon symbol(const QString& name)
{
    // A name without an entry gives an empty string, which skips the theme lookup.
    const QString theme = themeNames().value(name);
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
        return QIcon::fromTheme(theme);
    if (hasBundled(name))
        return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
    // The style belongs to the application object, so without one there is nothing to ask.
    return qApp ? qApp->style()->standardIcon(QStyle::SP_FileIcon) : QIcon();
}

} // namespace Icons
