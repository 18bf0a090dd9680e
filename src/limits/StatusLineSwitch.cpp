/*
 * Swaps one member of a JSON settings file by cutting and joining its text, so the bytes around it
 * survive, which parsing and serialising again would not ensure. QJsonDocument checks the text and
 * decodes values, while a small scanner supplies the byte positions to cut at. turnOn() and
 * turnOff() each pass a function that computes the new text to editSettings(), which does the
 * reading, the check for changes in between and the writing. They share state through
 * statusline.json: turnOn() writes it before touching the settings, status() reads it, and
 * turnOff() undoes the switch from it and then deletes it.
 */
#include "limits/StatusLineSwitch.h"

#include "catalogue/AtomicFile.h"
#include "catalogue/PriceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Where the members of a JSON object lie in its text. The text has been
// checked to be valid JSON first, so the scan only has to find the ends of
// strings and of nested values.

struct Member {
    QString key;
    qsizetype keyStart = 0;   // at its opening quote
    qsizetype keyEnd = 0;     // after its closing quote
    qsizetype valueStart = 0; // the value's first byte
    qsizetype valueEnd = 0;   // after its last byte
};

// The offsets belong to the exact bytes that were scanned. Edits therefore build a new text from
// pieces of the old one instead of changing it in place. Members stand in text order, with
// duplicate keys kept.
struct ObjectText {
    qsizetype open = 0;  // the "{"
    qsizetype close = 0; // the "}"
    QList<Member> members;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// May return t.size(), so callers test the index before reading a byte there.
qsizetype skipSpace(const QByteArray& t, qsizetype i)
{
    while (i < t.size() && isSpace(t[i]))
        ++i;
    return i;
}

// After the string that starts at t[i] (a quote).
qsizetype skipString(const QByteArray& t, qsizetype i)
{
    // The first step passes the opening quote. For "a\"b", six bytes starting at 0, the backslash
    // at 2 skips the quote at 3, the quote at 5 ends the string and the result is 6. Bytes of
    // multi-byte UTF-8 characters never equal a quote or a backslash, so scanning by byte is
    // enough.
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return t.size();
}

// After the value that starts at t[i].
qsizetype skipValue(const QByteArray& t, qsizetype i)
{
    if (i >= t.size())
        return i;
    if (t[i] == '"')
        return skipString(t, i);
    // One counter serves both kinds of bracket because validated text has them properly paired.
    // Strings are skipped whole so that brackets inside them do not count: in {"a":[1,"}"]} the
    // depth runs 1, 2, 1, 0.
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = skipString(t, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    // Numbers, true, false and null have no closing mark; they end at a space, a comma or the
    // bracket of their container.
    while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']')
        ++i;
    return i;
}

// A JSON value from its text; Undefined when the text is not one.
QJsonValue valueOf(const QByteArray& text)
{
    QJsonParseError error;
    // The text is wrapped in an array so that a bare string, number or literal can be parsed as a
    // document. The size test rejects an empty text, which gives [], and a text such as 1,2, which
    // would give two values.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue::Undefined;
    return doc.array().at(0);
}

// The members of the object whose "{" is at t[open] (valid JSON).
ObjectText scanObject(const QByteArray& t, qsizetype open)
{
    ObjectText out;
    out.open = open;
    qsizetype i = skipSpace(t, open + 1);
    // Stops at the closing brace, the first byte after a member and its comma that is not a quote.
    // For {"a": 1} with open 0 the member gets keyStart 1, keyEnd 4, valueStart 6 and valueEnd 7,
    // and close becomes 7.
    while (i < t.size() && t[i] == '"') {
        Member m;
        m.keyStart = i;
        m.keyEnd = skipString(t, i);
        m.key = valueOf(t.mid(m.keyStart, m.keyEnd - m.keyStart)).toString();
        i = skipSpace(t, m.keyEnd);
        i = skipSpace(t, i + 1); // the ":"
        m.valueStart = i;
        m.valueEnd = skipValue(t, i);
        out.members.append(m);
        i = skipSpace(t, m.valueEnd);
        if (i < t.size() && t[i] == ',')
            i = skipSpace(t, i + 1);
    }
    out.close = i;
    return out;
}

// The last member named `key` (the one JSON readers take), or null.
const Member* lastMember(const ObjectText& o, const QString& key)
{
    // The pointer refers into o.members, so `o` must outlive it unchanged; turnOff() also derives
    // the member's index from it.
    for (auto it = o.members.crbegin(); it != o.members.crend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Files.

struct Read {
    bool exists = false;
    // Also true for a missing file, so callers look at `exists` to tell that from an empty one.
    bool ok = false;
    QByteArray bytes;
    QString error;
};

Read readWhole(const QString& path)
{
    Read r;
    const QFileInfo info(path);
    if (!info.exists()) {
        r.ok = true; // a missing file (or a link to nothing) is empty
        return r;
    }
    r.exists = true;
    // Rules out directories and pipes before opening; opening a pipe could block.
    if (!info.isFile()) {
        r.error = QCoreApplication::translate("StatusLineSwitch", "it is not a regular file");
        return r;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    // Checked before reading, so an oversized file is never loaded into memory.
    if (f.size() > PriceStore::maxFileBytes) {
        r.error = QCoreApplication::translate("StatusLineSwitch", "it is too large");
        return r;
    }
    r.bytes = f.readAll();
    // readAll() returns whatever it got before an error. Without this test a partial text could be
    // edited and written back, losing the rest of the file.
    if (f.error() != QFileDevice::NoError) {
        r.error = f.errorString();
        return r;
    }
    r.ok = true;
    return r;
}

QString errorText(int err)
{
    return AtomicFile::describe(err);
}

// Writes a file only this user may read (it may hold the settings' secrets),
// atomically. Returns 0 or the errno.
int writePrivate(const QString& path, const QByteArray& bytes)
{
    return AtomicFile::write(path, bytes, {true, 0600}).error;
}

// The statusLine member's text in an object's text, by its span.
QByteArray memberText(const QByteArray& t, const Member& m)
{
    return t.mid(m.valueStart, m.valueEnd - m.valueStart);
}

// Whether a statusLine value runs the command `bridge`.
bool runs(const QJsonValue& v, const QString& bridge)
{
    // Without the empty test, a member of type "command" that lacks a command would match an empty
    // bridge path, since both sides would be empty strings.
    if (bridge.isEmpty() || !v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    // The command must equal the path exactly: the bridge with arguments added, or called from
    // another command, does not count as running it.
    return o.value(QLatin1String("type")).toString() == QLatin1String("command") &&
           o.value(QLatin1String("command")).toString() == bridge;
}

// Gives the text as a JSON string literal with its quotes. It is serialised as a one-element array
// and the brackets are cut off: ["a b"] becomes "a b".
QByteArray quoted(const QString& text)
{
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// What statusline.json holds.
struct Saved {
    // turnOn() fills one of three cases, which decides how turnOff() undoes it: `text` for a
    // replaced member, `inserted` for an added one, `created` with createdBytes for a new file.
    QString settings;                   // the file switched
    QString bridge;                     // the command put in
    std::optional<QByteArray> text;     // the member's text before, when there was one
    std::optional<QByteArray> inserted; // the text added, when there was no member
    bool created = false;               // the file did not exist
    QByteArray createdBytes;            // what it was created with
};

std::optional<Saved> readSaved()
{
    const std::optional<QByteArray> bytes = PriceStore::readFile(StatusLineSwitch::savedPath());
    if (!bytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Saved s;
    s.settings = o.value(QLatin1String("settings")).toString();
    s.bridge = o.value(QLatin1String("bridge")).toString();
    // Without both the file and the command there is nothing to compare or restore, so this counts
    // as no saved state.
    if (s.settings.isEmpty() || s.bridge.isEmpty())
        return std::nullopt;
    // The exact text is kept as a string, because parsed JSON would lose its spacing and key
    // order. A null means there was no such text.
    if (o.value(QLatin1String("text")).isString())
        s.text = o.value(QLatin1String("text")).toString().toUtf8();
    if (o.value(QLatin1String("inserted")).isString())
        s.inserted = o.value(QLatin1String("inserted")).toString().toUtf8();
    s.created = o.value(QLatin1String("created")).toBool();
    s.createdBytes = o.value(QLatin1String("createdText")).toString().toUtf8();
    return s;
}

QByteArray encodeSaved(const Saved& s)
{
    auto textOrNull = [](const std::optional<QByteArray>& t) {
        return t ? QJsonValue(QString::fromUtf8(*t)) : QJsonValue(QJsonValue::Null);
    };
    // The parsed "statusLine" entry is not read back by readSaved(); restoring relies on "text",
    // which holds the original spelling.
    QJsonObject o{
        {QStringLiteral("settings"), s.settings},
        {QStringLiteral("bridge"), s.bridge},
        {QStringLiteral("statusLine"), s.text ? valueOf(*s.text) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("text"), textOrNull(s.text)},
        {QStringLiteral("inserted"), textOrNull(s.inserted)},
        {QStringLiteral("created"), s.created},
    };
    if (s.created)
        o.insert(QStringLiteral("createdText"), QString::fromUtf8(s.createdBytes));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// The context must match the one given to QT_TRANSLATE_NOOP in turnOff(), or that message would
// not find its translation.
QString tr(const char* text)
{
    return QCoreApplication::translate("StatusLineSwitch", text);
}

// The separator before a new member and between its key and value, taken
// from the object's first member where it has one.
QByteArray memberSeparator(const QByteArray& t, const ObjectText& o)
{
    if (o.members.isEmpty())
        return "\n  ";
    // Copies the file's indentation: from "\n    " before the first key the same text is returned,
    // and blank lines above the last newline are dropped. An object that starts on one line, such
    // as {"a":1}, gives a single space.
    const QByteArray before = t.mid(o.open + 1, o.members.first().keyStart - o.open - 1);
    const qsizetype nl = before.lastIndexOf('\n');
    return nl < 0 ? QByteArray(" ") : before.mid(nl);
}

QByteArray colonOf(const QByteArray& t, const ObjectText& o)
{
    if (o.members.isEmpty())
        return ": ";
    const Member& m = o.members.first();
    // The bytes between key and value, so "a" : 1 gives " : " and the new member follows the
    // file's own style.
    return t.mid(m.keyEnd, m.valueStart - m.keyEnd);
}

// Reads the settings file, lets `edit` make the new text from it, and writes
// that, reading again when the file changed meanwhile. `edit` returns false
// to refuse (with `message` set).
using Edit =
    std::function<bool(const Read& read, std::optional<QByteArray>& out, QString& message)>;

// `edit` may run once per attempt, so it must set whatever it captures afresh each time.
// beforeWrite runs at most once, after the last comparison and just before the file changes; when
// it returns false it has put the reason into the outcome's message. If `edit` returns true and
// leaves `out` empty, the file is removed.
StatusLineSwitch::Outcome editSettings(const QString& path, const Edit& edit,
                                       const std::function<bool(QString&)>& beforeWrite = {})
{
    StatusLineSwitch::Outcome outcome;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Read read = readWhole(path);
        if (!read.ok) {
            outcome.message =
                tr("Could not read %1: %2. Nothing was changed.").arg(path, read.error);
            return outcome;
        }
        std::optional<QByteArray> next; // none: remove the file
        QString message;
        if (!edit(read, next, message)) {
            outcome.message = message;
            return outcome;
        }
        // Changed on disk since it was read: read it again.
        const Read again = readWhole(path);
        // Compares contents rather than timestamps. A failed second read also counts as a change,
        // and if the failure lasts, the next attempt reports it.
        if (!again.ok || again.exists != read.exists || again.bytes != read.bytes)
            continue;
        if (beforeWrite && !beforeWrite(outcome.message))
            return outcome;
        if (next) {
            if (const int err = AtomicFile::write(path, *next, {true, 0666}).error) {
                outcome.message =
                    tr("Could not write %1: %2. Nothing was changed.").arg(path, errorText(err));
                return outcome;
            }
        } else if (::unlink(QFile::encodeName(path).constData()) != 0) {
            // Taken at once, because the calls that build the message may overwrite errno.
            const int err = errno;
            outcome.message =
                tr("Could not remove %1: %2. Nothing was changed.").arg(path, errorText(err));
            return outcome;
        }
        outcome.changed = true;
        outcome.message = message;
        return outcome;
    }
    outcome.message = tr("%1 kept changing while it was read. Nothing was changed.").arg(path);
    return outcome;
}

} // namespace

namespace StatusLineSwitch {

QString settingsPath()
{
    // An empty variable counts as unset. The environment is read on each call, so the path can
    // differ from the one recorded at an earlier switch.
    const QString dir = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    if (!dir.isEmpty())
        return QDir::cleanPath(dir) + QStringLiteral("/settings.json");
    return QDir::homePath() + QStringLiteral("/.claude/settings.json");
}

QString savedPath()
{
    return PriceStore::dir() + QStringLiteral("/statusline.json");
}

// turnOn() writes this copy, and turnOff() neither reads nor deletes it: undoing works from
// statusline.json alone.
QString backupPath()
{
    return PriceStore::dir() + QStringLiteral("/claude-settings-before-statusline.json");
}

QString bridgePath()
{
    const QString name = QStringLiteral("cobaltrow-statusline");
    QStringList candidates;
    // applicationDirPath() needs an application object, so without one these candidates are left
    // out.
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        candidates << dir + u'/' + name << dir + QStringLiteral("/../libexec/cobaltrow/") + name
                   << dir + QStringLiteral("/../libexec/") + name;
    }
#ifdef COBALTROW_STATUSLINE_BUILT
    candidates << QStringLiteral(COBALTROW_STATUSLINE_BUILT);
#endif
    // The first executable file wins. The canonical path resolves links and "..", so without links
    // /opt/bin/../libexec/x is stored as /opt/libexec/x; runs() compares this string exactly, so
    // one program should have one spelling.
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return {};
}

QByteArray bridgeMember(const QString& bridge, const QByteArray& padding)
{
    // Joined as text so that type comes first and the padding keeps its spelling; a QJsonObject
    // would sort the keys. The padding must already be valid JSON. For the path /opt/x and padding
    // 0 the result is {"type":"command","command":"/opt/x","padding":0}.
    QByteArray out = "{\"type\":\"command\",\"command\":" + quoted(bridge);
    if (!padding.isEmpty())
        out += ",\"padding\":" + padding;
    return out + '}';
}

Status status(const QString& bridge)
{
    Status s;
    const std::optional<Saved> saved = readSaved();
    s.settings = settingsPath();
    const Read read = readWhole(s.settings);
    s.readable = read.ok;
    s.exists = read.exists;
    // Filled in before the early returns, so the saved member is known even when the settings file
    // is missing or unreadable. Null here means that a state was saved but held no earlier member.
    if (saved) {
        s.saved = true;
        s.savedMember = saved->text ? valueOf(*saved->text) : QJsonValue(QJsonValue::Null);
    }
    if (!read.ok || !read.exists)
        return s;
    if (!QJsonDocument::fromJson(read.bytes).isObject())
        return s;
    s.isObject = true;
    // In text that parses as an object no other brace can come earlier, so the first one opens it.
    const ObjectText o = scanObject(read.bytes, read.bytes.indexOf('{'));
    if (const Member* m = lastMember(o, QStringLiteral("statusLine"))) {
        s.current = memberText(read.bytes, *m);
        const QJsonValue v = valueOf(*s.current);
        // The saved path counts too, so a bridge switched on from another location is still
        // recognised after the program has moved.
        s.on = runs(v, bridge) || (saved && runs(v, saved->bridge));
    }
    return s;
}

Outcome turnOn(const QString& bridge)
{
    if (bridge.isEmpty() || !QFileInfo(bridge).isExecutable())
        return {false, tr("The bridge program cobaltrow-statusline was not found. Nothing was "
                          "changed.")};
    const QString path = settingsPath();
    const std::optional<Saved> before = readSaved();
    // Kept as raw bytes, apart from the parsed state, so that a failed switch can put the saved
    // file back exactly as it was, even if it did not parse.
    const std::optional<QByteArray> beforeBytes = PriceStore::readFile(savedPath());
    bool savedWritten = false;
    Saved saved;
    QByteArray original;
    bool existed = false;
    Outcome out = editSettings(
        path,
        [&](const Read& read, std::optional<QByteArray>& next, QString& message) {
            // Reset on each call, since a retry may find a different file and must not keep
            // results from the attempt before.
            saved = Saved{path, bridge, std::nullopt, std::nullopt, false, {}};
            original = read.bytes;
            existed = read.exists;
            const QByteArray member = bridgeMember(bridge);
            if (!read.exists) {
                next = "{\n  \"statusLine\": " + member + "\n}\n";
                saved.created = true;
                // turnOff() compares the file with these bytes to decide whether it may delete it.
                saved.createdBytes = *next;
                message = tr("Created %1 with the bridge as its status line.").arg(path);
                return true;
            }
            const QByteArray& t = read.bytes;
            if (!QJsonDocument::fromJson(t).isObject()) {
                message = tr("%1 does not hold a JSON object; it was left as it is.").arg(path);
                return false;
            }
            const ObjectText o = scanObject(t, t.indexOf('{'));
            const Member* m = lastMember(o, QStringLiteral("statusLine"));
            if (!m) {
                QByteArray added =
                    memberSeparator(t, o) + "\"statusLine\"" + colonOf(t, o) + member;
                // A new member goes after the last value with a comma in front: {"a":1} becomes
                // {"a":1, "statusLine":{…}}. In an empty object it goes right after the brace and
                // ends with a newline, so {} becomes a brace, an indented line and a closing brace
                // on its own line.
                qsizetype at = o.open + 1;
                if (!o.members.isEmpty()) {
                    added.prepend(',');
                    at = o.members.last().valueEnd;
                } else {
                    added += '\n';
                }
                next = t.left(at) + added + t.mid(at);
                // Holds the comma or the final newline as well, which lets turnOff() recognise and
                // remove the whole addition.
                saved.inserted = added;
                message = tr("Added the bridge as the status line of %1 (it had none).").arg(path);
                return true;
            }
            const QByteArray current = memberText(t, *m);
            const QJsonValue value = valueOf(current);
            // Refusing here also protects the saved state: going on would store the bridge itself
            // as the earlier status line, and the user's own would be lost.
            if (runs(value, bridge) || (before && runs(value, before->bridge))) {
                message = tr("The bridge is already the status line in %1. Nothing was changed.")
                              .arg(path);
                return false;
            }
            // The padding is kept as it was written.
            QByteArray padding;
            if (value.isObject()) {
                // Scans the whole text from the value's start rather than a slice, so the inner
                // positions are valid in `t` as well.
                const ObjectText inner = scanObject(t, m->valueStart);
                if (const Member* p = lastMember(inner, QStringLiteral("padding")))
                    padding = memberText(t, *p);
            }
            const QByteArray replacement = bridgeMember(bridge, padding);
            next = t.left(m->valueStart) + replacement + t.mid(m->valueEnd);
            saved.text = current;
            message = tr("Replaced the status line of %1 with the bridge; it runs %2 behind it.")
                          .arg(path, QString::fromUtf8(current));
            return true;
        },
        [&](QString& message) {
            // The old member and the copy are kept before the file changes.
            if (existed) {
                // A file that is about to be created has no earlier content, so no copy is made
                // then.
                if (const int err = writePrivate(backupPath(), original)) {
                    message = tr("Could not write %1: %2. Nothing was changed.")
                                  .arg(backupPath(), errorText(err));
                    return false;
                }
            }
            // Set before the write, so the clean-up below also runs when writing the saved state
            // itself fails.
            savedWritten = true;
            if (const int err = writePrivate(savedPath(), encodeSaved(saved))) {
                message = tr("Could not write %1: %2. Nothing was changed.")
                              .arg(savedPath(), errorText(err));
                return false;
            }
            return true;
        });
    if (!out.changed && savedWritten) {
        // The settings file could not be written after the saved state was:
        // the state before stands again.
        if (beforeBytes)
            writePrivate(savedPath(), *beforeBytes);
        else
            QFile::remove(savedPath());
    }
    return out;
}

Outcome turnOff()
{
    const std::optional<Saved> saved = readSaved();
    if (!saved)
        return {false, tr("The bridge is not on: nothing was saved in %1. Nothing was changed.")
                           .arg(savedPath())};
    // Undoes the switch in the file that was switched, even if CLAUDE_CONFIG_DIR now points
    // elsewhere.
    const QString path = saved->settings;
    Outcome out = editSettings(
        path, [&](const Read& read, std::optional<QByteArray>& next, QString& message) {
            const QByteArray& t = read.bytes;
            // Marked for translation here and translated where it is used, since two refusals
            // share it: the file is gone, or its member no longer runs the bridge.
            const char* handChanged = QT_TRANSLATE_NOOP(
                "StatusLineSwitch", "The status line in %1 was changed by hand since the bridge "
                                    "was switched on, so nothing was restored.");
            if (!read.exists) {
                message = tr(handChanged).arg(path);
                return false;
            }
            if (!QJsonDocument::fromJson(t).isObject()) {
                message = tr("%1 does not hold a JSON object; it was left as it is.").arg(path);
                return false;
            }
            const ObjectText o = scanObject(t, t.indexOf('{'));
            const Member* m = lastMember(o, QStringLiteral("statusLine"));
            // Checks against the path saved at switch-on, not the present bridgePath(), so a
            // program that has moved since can still be switched off.
            if (!m || !runs(valueOf(memberText(t, *m)), saved->bridge)) {
                message = tr(handChanged).arg(path);
                return false;
            }
            if (saved->text) {
                next = t.left(m->valueStart) + *saved->text + t.mid(m->valueEnd);
                message = tr("Put back the status line of %1: %2.")
                              .arg(path, QString::fromUtf8(*saved->text));
                return true;
            }
            // One differing byte means the file was edited after its creation; then just the
            // member is taken out and the file stays.
            if (saved->created && t == saved->createdBytes) {
                next.reset(); // the file holds nothing but what switching on wrote
                message = tr("Removed %1, which was made for the bridge.").arg(path);
                return true;
            }
            // Switching on added the member: take out exactly what it added,
            // from the end of the member before (or the brace) on.
            const qsizetype index = m - o.members.constData();
            // Where the added text would begin: after the previous value, which takes in the
            // comma, or right after the brace.
            const qsizetype from = index > 0 ? o.members[index - 1].valueEnd : o.open + 1;
            // turnOn() ends its text with a newline when the object was empty, so that newline is
            // part of the comparison for a first member.
            const QByteArray after = index > 0 ? QByteArray() : QByteArray("\n");
            // An exact match restores the earlier bytes: {"a":1, "statusLine":{…}} is cut from 6
            // and becomes {"a":1} again. If the surroundings were edited, the cases below remove
            // the member with one neighbouring comma, so the rest stays valid JSON: the comma
            // before it, the one after it when it comes first, or the whole inside of the object
            // when it stands alone.
            if (saved->inserted && t.mid(m->valueEnd, after.size()) == after &&
                t.mid(from, m->valueEnd - from) + after == *saved->inserted)
                next = t.left(from) + t.mid(m->valueEnd + after.size());
            else if (index > 0) // with the comma before it
                next = t.left(from) + t.mid(m->valueEnd);
            else if (o.members.size() > 1) // up to the next key
                next = t.left(m->keyStart) + t.mid(o.members[1].keyStart);
            else
                next = t.left(o.open + 1) + t.mid(o.close);
            message = tr("Removed the bridge's status line from %1.").arg(path);
            return true;
        });
    // Deleted after success alone; a refusal or a failed write keeps the saved state for another
    // try.
    if (out.changed)
        QFile::remove(savedPath());
    return out;
}

bool projectOverrides(const QString& projectPath)
{
    for (const char* name : {"/.claude/settings.json", "/.claude/settings.local.json"}) {
        const std::optional<QByteArray> bytes =
            PriceStore::readFile(projectPath + QLatin1String(name));
        // A file that cannot be read counts as setting nothing, and the other one is still looked
        // at.
        if (!bytes)
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
        // The key's presence is enough, whatever its value, null included.
        if (doc.isObject() && doc.object().contains(QLatin1String("statusLine")))
            return true;
    }
    return false;
}

} // namespace StatusLineSwitch
