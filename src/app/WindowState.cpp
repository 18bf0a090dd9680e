/*
 * Turns the window's remembered state into JSON and back, and fits a remembered place to the
 * screen at hand. decode() checks values by themselves, without knowing the screen; place() and
 * minimumFor() then bring them within its free area.
 */
#include "app/WindowState.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

QString WindowState::path()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Cobaltrow/window.json");
}

QByteArray WindowState::encode() const
{
    QJsonObject o;
    // An unknown geometry is left out. decode() then reads a width of 0, refuses it and keeps the
    // invalid default, so the state survives the round trip.
    if (geometry.isValid())
        o.insert(QLatin1String("geometry"),
                 QJsonObject{{QLatin1String("x"), geometry.x()},
                             {QLatin1String("y"), geometry.y()},
                             {QLatin1String("width"), geometry.width()},
                             {QLatin1String("height"), geometry.height()}});
    o.insert(QLatin1String("maximized"), maximized);
    QJsonArray sizes;
    for (int s : splitter)
        sizes.append(s);
    o.insert(QLatin1String("splitter"), sizes);
    o.insert(QLatin1String("project"), project);
    o.insert(QLatin1String("tab"), tab);
    o.insert(QLatin1String("sort"), sort);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<WindowState> WindowState::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    WindowState s;
    const QJsonObject g = o.value(QLatin1String("geometry")).toObject();
    const QRect r(g.value(QLatin1String("x")).toInt(), g.value(QLatin1String("y")).toInt(),
                  g.value(QLatin1String("width")).toInt(),
                  g.value(QLatin1String("height")).toInt());
    // Both sides must lie between 1 and 99999, or the whole geometry is dropped. The position is
    // not checked here, as place() moves the window inside the screen.
    if (r.width() > 0 && r.height() > 0 && r.width() < 100000 && r.height() < 100000)
        s.geometry = r;
    s.maximized = o.value(QLatin1String("maximized")).toBool();
    // Negative numbers and values of another type are dropped one by one, so the list may come
    // back shorter than it was written.
    for (const QJsonValue& v : o.value(QLatin1String("splitter")).toArray())
        if (v.isDouble() && v.toInt() >= 0)
            s.splitter.append(v.toInt());
    s.project = o.value(QLatin1String("project")).toString();
    s.tab = std::max(0, o.value(QLatin1String("tab")).toInt());
    s.sort = o.value(QLatin1String("sort")).toObject();
    return s;
}

QSize WindowState::minimumFor(const QRect& screen, const QSize& wanted)
{
    // On a screen of 1000 x 800, a wanted 1200 x 700 becomes 900 x 700: each side is limited on
    // its own.
    return wanted.boundedTo(QSize(screen.width() * 9 / 10, screen.height() * 9 / 10));
}

QRect WindowState::place(const QRect& saved, const QRect& screen, const QSize& preferred)
{
    if (!screen.isValid())
        return saved.isValid() ? saved : QRect(QPoint(0, 0), preferred);
    const QSize most(screen.width() * 9 / 10, screen.height() * 9 / 10);
    // No saved place, or one for a larger screen: centred, at most 90 % of
    // this one, so that the frame the desktop adds fits as well.
    if (!saved.isValid() || saved.width() > screen.width() || saved.height() > screen.height()) {
        QRect r(QPoint(0, 0), (saved.isValid() ? saved.size() : preferred).boundedTo(most));
        r.moveCenter(screen.center());
        return r;
    }
    // The size fits here, so moving is enough. With a screen from 0 to 1919, a window 800 wide at
    // x = 1500 ends at 2299; its right edge moves to 1919 and its left to 1120. Left and top are
    // checked last and cannot push the other edges out again.
    QRect r = saved;
    // Moved inside the screen, keeping as much of the saved place as fits.
    if (r.right() > screen.right())
        r.moveRight(screen.right());
    if (r.bottom() > screen.bottom())
        r.moveBottom(screen.bottom());
    if (r.left() < screen.left())
        r.moveLeft(screen.left());
    if (r.top() < screen.top())
        r.moveTop(screen.top());
    return r;
}
