#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// Switching Claude Code's status line over to the cobaltrow-statusline
// bridge and back. Only the text of the one "statusLine" member of the
// settings file changes: every other byte stays as it was. The member found
// when switching on is saved, with a copy of the whole file, in the data
// folder, and switching off puts exactly that text back.
namespace StatusLineSwitch {

// $CLAUDE_CONFIG_DIR/settings.json when CLAUDE_CONFIG_DIR is set, else
// ~/.claude/settings.json.
QString settingsPath();
// statusline.json in PriceStore::dir(): what switching on replaced.
QString savedPath();
// The copy of the whole settings file taken when switching on, beside it.
QString backupPath();
// The absolute path of the bridge executable: beside this program's
// executable (or in ../libexec/cobaltrow, ../libexec), else where the build
// put it; empty when none exists.
QString bridgePath();

// The statusLine member that makes Claude Code run `bridge`, as JSON text
// ({"type":"command","command":…}, then the padding text when given).
QByteArray bridgeMember(const QString& bridge, const QByteArray& padding = {});

struct Status {
    QString settings;                  // the settings file looked at
    bool readable = true;              // it could be read (a missing file is readable)
    bool exists = false;               // it exists
    bool isObject = false;             // it holds a JSON object
    std::optional<QByteArray> current; // the text of its statusLine member, if any
    bool on = false;                   // that member runs the bridge
    // What statusline.json saved: whether there is a saved state, and the
    // member it saved (Undefined when there was none).
    bool saved = false;
    QJsonValue savedMember = QJsonValue::Undefined;
};
// Reads the settings file and the saved state; `bridge` is the bridge path
// that counts as on besides the saved one.
Status status(const QString& bridge = bridgePath());

struct Outcome {
    bool changed = false; // false: refused, nothing changed
    QString message;      // what changed, or why nothing did
};
// Switches the bridge on: saves the current member and a copy of the file,
// then replaces the member's text (keeping its "padding") or adds the member
// before the closing brace; a missing file is created with the member alone.
// Refused, with nothing changed, when the bridge is missing or already on,
// or the file cannot be read or is not a JSON object. Every write is atomic;
// a file that changed on disk between its reading and the write is read
// again first.
Outcome turnOn(const QString& bridge = bridgePath());
// Puts back exactly the saved member (or removes the bridge's member when
// there was none, and the file itself when switching on created it and it
// still holds nothing else). Refused when nothing is saved, or when the
// member no longer runs the bridge (changed by hand).
Outcome turnOff();

// Whether the project's own .claude/settings.json or settings.local.json
// sets a statusLine, which Claude Code prefers to the user's.
bool projectOverrides(const QString& projectPath);

} // namespace StatusLineSwitch
