#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// What the window looked like when it was last left, kept in
// $XDG_STATE_HOME/Cobaltrow/window.json (else ~/.local/state/Cobaltrow) and
// restored at the next start: its place and size, the sidebar's width, the
// project and tab shown and each table's sort order.
struct WindowState {
    QRect geometry; // the normal (not maximized) geometry; empty when unknown
    bool maximized = false;
    QList<int> splitter;
    QString project;
    int tab = 0;
    QJsonObject sort; // SortMemory's state

    static QString path();
    QByteArray encode() const;
    // None for text that is no such document; members that are missing or of
    // the wrong type keep their defaults.
    static std::optional<WindowState> decode(const QByteArray& json);

    // Where a window goes on a screen whose free area is `screen`: the saved
    // geometry, moved inside it; without one, or with one larger than the
    // screen, `preferred` (or the saved size) at most 90 % of it, centred.
    static QRect place(const QRect& saved, const QRect& screen, const QSize& preferred);
    // The smallest the window may be made on that screen: `wanted`, or 90 %
    // of a screen too small for it.
    static QSize minimumFor(const QRect& screen, const QSize& wanted);

    friend bool operator==(const WindowState&, const WindowState&) = default;
};
