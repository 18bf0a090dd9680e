/*
 * Turns symbol names into icons, trying the desktop theme first, then a bundled SVG, then the
 * style's file icon. A bundled icon is a SymbolEngine holding the SVG source; it picks the colour
 * when a pixmap is asked for, writes it into the source and renders the result, with QPixmapCache
 * sparing repeated renderings. A missing SVG shows up as a null QIcon, which is what moves the
 * lookup on to its next step.
 */
#include "widgets/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QStyle>
#include <QSvgRenderer>

// The icons live in a static library, so their resources are registered by hand.
static void registerIconResources()
{
    // The macro declares a function of the global namespace, so it must not be used inside a
    // namespace; that is why this helper stands above the anonymous one.
    Q_INIT_RESOURCE(icons);
}

namespace {

// Symbol name -> freedesktop icon name, for the names the standard icon naming
// has a close equivalent of. The rest are drawn from the bundled SVGs.
const QHash<QString, QString>& themeNames()
{
    // The keys are symbol names; a name left out here yields an empty string in symbol() and goes
    // straight to the bundled drawing.
    static const QHash<QString, QString> names = {
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
    };
    return names;
}

QString resourcePath(const QString& name)
{
    // The static's initialiser runs once, on the first path asked for, so the resources are
    // registered before a file is looked up through this path.
    static const bool registered = (registerIconResources(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

// Draws a bundled SVG whose strokes and fills say "currentColor", substituting
// either a fixed colour or the application palette's colour for the icon mode.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, QByteArray svg, QColor fixed)
        : m_name(std::move(name)), m_svg(std::move(svg)), m_fixed(fixed)
    {}

    // The copy carries the SVG source and the fixed colour, so it can draw without reading the
    // resource again.
    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_svg, m_fixed); }
    QString key() const override { return QStringLiteral("CobaltrowSymbol"); }
    QString iconName() override { return m_name; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const QColor color = colorFor(mode);
        const QSize px = (QSizeF(size) * scale).toSize();
        // A size that is empty after scaling gives a null pixmap, as there is nothing to paint on.
        if (px.isEmpty())
            return {};
        // The colour is part of the key, with its alpha, so a changed palette or another icon mode
        // does not pick up a drawing made in the old colour.
        const QString cacheKey = QStringLiteral("cobaltrow-symbol:%1:%2x%3:%4")
                                     .arg(m_name)
                                     .arg(px.width())
                                     .arg(px.height())
                                     .arg(color.name(QColor::HexArgb));
        QPixmap pm;
        if (QPixmapCache::find(cacheKey, &pm))
            return pm;
        QByteArray svg = m_svg;
        // The source gets the colour without its alpha; the painter's opacity applies that to the
        // whole drawing instead.
        svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        pm = QPixmap(px);
        // A new QPixmap has undefined contents, so it is cleared before the drawing is laid on it.
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is cached and returned.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(color.alphaF());
            // Keep the drawing square and centred in a non-square request.
            const int side = qMin(px.width(), px.height());
            // A request of 48x24 pixels gives a side of 24 and a left offset of 12, with no offset
            // at the top.
            renderer.render(
                &p, QRectF((px.width() - side) / 2.0, (px.height() - side) / 2.0, side, side));
        }
        pm.setDevicePixelRatio(scale);
        QPixmapCache::insert(cacheKey, pm);
        return pm;
    }

    // Renders at the device's pixel ratio so the lines stay sharp: a 16x16 rectangle on a device
    // of ratio 2 is filled from a 32x32 pixmap.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pm = scaledPixmap(rect.size(), mode, state, scale);
        painter->drawPixmap(rect, pm);
    }

private:
    // A fixed colour holds in each mode but Disabled, where it is faded, so a selected row does
    // not recolour it. Without one, the application palette is read on each call, which is how
    // icons follow a switch between light and dark.
    QColor colorFor(QIcon::Mode mode) const
    {
        if (m_fixed.isValid()) {
            if (mode != QIcon::Disabled)
                return m_fixed;
            QColor c = m_fixed;
            c.setAlphaF(0.45f);
            return c;
        }
        const QPalette pal = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return pal.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return pal.color(QPalette::Active, QPalette::HighlightedText);
        default:
            return pal.color(QPalette::Active, QPalette::WindowText);
        }
    }

    QString m_name;
    QByteArray m_svg;
    QColor m_fixed;
};

QIcon bundled(const QString& name, const QColor& fixed)
{
    QFile f(resourcePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(name, f.readAll(), fixed));
}

QIcon lastResort()
{
    // Without an application object there is no style to ask, so the icon stays null.
    return qApp ? qApp->style()->standardIcon(QStyle::SP_FileIcon) : QIcon();
}

} // namespace

namespace Icons {

bool hasBundled(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

QIcon symbol(const QString& name)
{
    const QString theme = themeNames().value(name);
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) {
        QIcon icon = QIcon::fromTheme(theme);
        // A theme may claim an icon yet offer no sizes for it; such an icon would draw blank, so
        // the bundled drawing is used instead.
        if (!icon.isNull() && !icon.availableSizes().isEmpty())
            return icon;
    }
    QIcon icon = bundled(name, QColor());
    return icon.isNull() ? lastResort() : icon;
}

// The theme is consulted only when no bundled drawing exists, and the requested colour is then
// lost.
QIcon symbol(const QString& name, const QColor& color)
{
    QIcon icon = bundled(name, color);
    return icon.isNull() ? symbol(name) : icon;
}

QStringList knownNames()
{
    // The agent entries match the names AgentStyle::iconName can return, so a change there belongs
    // here too.
    return {
        QStringLiteral("folder"),
        QStringLiteral("folder.badge.plus"),
        QStringLiteral("folder.badge.questionmark"),
        QStringLiteral("house"),
        QStringLiteral("plus"),
        QStringLiteral("rectangle.stack"),
        QStringLiteral("list.bullet.rectangle"),
        QStringLiteral("waveform.path.ecg"),
        QStringLiteral("checkmark.seal"),
        QStringLiteral("chart.bar"),
        QStringLiteral("chart.bar.xaxis"),
        QStringLiteral("doc.text"),
        QStringLiteral("doc.plaintext"),
        QStringLiteral("doc.text.magnifyingglass"),
        QStringLiteral("tray"),
        QStringLiteral("archivebox"),
        QStringLiteral("arrow.clockwise"),
        QStringLiteral("minus.circle"),
        QStringLiteral("moon.zzz"),
        QStringLiteral("arrow.triangle.branch"),
        QStringLiteral("checkmark.circle"),
        QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("plus.circle"),
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("line.3.horizontal"),
        QStringLiteral("agent.claude"),
        QStringLiteral("agent.codex"),
        QStringLiteral("agent.gemini"),
        QStringLiteral("agent.opencode"),
        QStringLiteral("agent.copilot"),
        QStringLiteral("agent.qwen"),
        QStringLiteral("agent.other"),
    };
}

} // namespace Icons
