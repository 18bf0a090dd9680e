/*
 * Turns the bridge on and off in a settings file on disk and compares the file byte for byte.
 * turnOn() saves the user's statusLine member, writes a backup and puts the bridge's member in its
 * place; turnOff() puts the saved member back and drops the saved copy. The tests mostly go
 * through that pair in this order, with edits, links or odd files in between. The settings, the
 * saved member and the backup are shared state on disk, and so is the CLAUDE_CONFIG_DIR variable
 * in the process, so init() resets them before a test.
 */
#include "limits/StatusLineSwitch.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// The settings file that is used while CLAUDE_CONFIG_DIR is not set.
QString settings()
{
    return cobaltrow::test::homeDir() + u"/.claude/settings.json"_s;
}

// For comparing content without regard to spacing or key order. Bytes that are no JSON object come
// out as an empty object, not as an error.
QJsonObject objectOf(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Removes the whole .claude folder, so a test that needs it must make it again. The saved member
// and the backup have paths of their own and go separately.
void clean()
{
    QDir(cobaltrow::test::homeDir() + u"/.claude"_s).removeRecursively();
    QFile::remove(StatusLineSwitch::savedPath());
    QFile::remove(StatusLineSwitch::backupPath());
}

} // namespace

class StatusLineSwitchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        clean();
        // The variable may come from the environment the tests are run in, or from
        // claudeConfigDir() if that stopped at a failed check before its own unset. Either would
        // send the switch to another file.
        qunsetenv("CLAUDE_CONFIG_DIR");
        QVERIFY2(!StatusLineSwitch::bridgePath().isEmpty(), "the bridge is built");
    }

    // On and off again leave the file as it was, byte for byte; on changes
    // only the statusLine member.
    void onAndOffAgain_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("padding"); // of the bridge's member, as written

        QTest::newRow("odd spacing, key order and unicode")
            << QByteArray("{ \"zeta\" :1,\n\t\"model\":\"opus\",   \"statusLine\"  :  "
                          "{\"command\":\"~/bin/sl.sh\",\"type\":\"command\",\"padding\": 2 } ,"
                          "\"\xC3\xBCn\xC3\xAF\":\"\xC3\xA7\xC3\xB8 \xE2\x9C\x93 \\u00e9\"}   \n\n")
            << QByteArray("2");
        // With no member to replace, one must be inserted and later taken out again without
        // leaving a comma or an indent behind.
        QTest::newRow("no statusLine, indented")
            << QByteArray("{\n    \"model\": \"opus\",\n    \"env\": {\"A\": \"1\"}\n}\n")
            << QByteArray();
        // The brace inside the string must not be taken for the end of an object.
        QTest::newRow("no statusLine, one line")
            << QByteArray("{\"a\":[1,{\"b\":\"}\"}]}") << QByteArray();
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray();
        // The name appears as a key one level down and as text inside a string. Neither is the
        // member to change, so a new one is added at the top.
        QTest::newRow("a statusLine only in a nested object")
            << QByteArray("{\"hooks\": {\"statusLine\": 1}, \"b\": \"\\\"statusLine\\\"\"}")
            << QByteArray();
        // The old value is a string and not an object; it must be saved and put back as it stands.
        QTest::newRow("a statusLine of another type")
            << QByteArray("{\"statusLine\": \"echo hi\", \"x\": null}") << QByteArray();
        // A padding of 0 is still a padding and is carried over, unlike a missing one. The escaped
        // quotes in the command must survive both ways.
        QTest::newRow("the only member, with odd padding")
            << QByteArray("{\"statusLine\":{\"type\":\"command\",\"command\":\"a \\\"b\\\"\","
                          "\"padding\":0}}")
            << QByteArray("0");
    }
    void onAndOffAgain()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, padding);
        writeFile(settings(), before);
        const QString bridge = StatusLineSwitch::bridgePath();

        const StatusLineSwitch::Outcome on = StatusLineSwitch::turnOn();
        QVERIFY2(on.changed, qPrintable(on.message));
        const QByteArray during = readFile(settings());
        // The expectation is the old object with one member exchanged. Comparing objects shows
        // that the other members kept their values, whatever the spacing.
        QJsonObject want = objectOf(before);
        QJsonObject member{{u"type"_s, u"command"_s}, {u"command"_s, bridge}};
        if (!padding.isEmpty())
            member.insert(u"padding"_s, padding.toInt());
        want.insert(u"statusLine"_s, member);
        QCOMPARE(objectOf(during), want);
        // Looked for as bytes, because handChangedStatusLineIsNotRestored() finds the member in
        // the file by the same text.
        QVERIFY(during.contains(StatusLineSwitch::bridgeMember(bridge, padding)));
        QCOMPARE(readFile(StatusLineSwitch::backupPath()), before);
        // Settings can hold private values, so the copy must not be readable by the group or by
        // others.
        QCOMPARE(QFileInfo(StatusLineSwitch::backupPath()).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        const StatusLineSwitch::Status status = StatusLineSwitch::status();
        QVERIFY(status.on);
        // A file without the member is saved as null. That is how turning off can tell "take the
        // member out" from "put the old one back".
        QCOMPARE(status.savedMember, objectOf(before).value(u"statusLine"_s).isUndefined()
                                         ? QJsonValue(QJsonValue::Null)
                                         : objectOf(before).value(u"statusLine"_s));

        const StatusLineSwitch::Outcome off = StatusLineSwitch::turnOff();
        QVERIFY2(off.changed, qPrintable(off.message));
        QCOMPARE(readFile(settings()), before);
        QVERIFY(!StatusLineSwitch::status().on);
        // Turning off also uses up the saved member, so nothing is left that could be restored a
        // second time.
        QVERIFY(!StatusLineSwitch::status().saved);
    }

    // The user's other edits made while the bridge was on stay when it goes off.
    void offKeepsOtherEdits()
    {
        writeFile(settings(), "{\n  \"statusLine\": {\"type\": \"command\", \"command\": \"x\"},\n"
                              "  \"model\": \"opus\"\n}\n");
        QVERIFY(StatusLineSwitch::turnOn().changed);
        QByteArray edited = readFile(settings());
        // The edit lies outside the statusLine member. Restoring the backup as a whole would bring
        // "opus" back, so only the member itself may be put back.
        edited.replace("\"opus\"", "\"sonnet\"");
        writeFile(settings(), edited);
        QVERIFY(StatusLineSwitch::turnOff().changed);
        QCOMPARE(readFile(settings()),
                 QByteArray("{\n  \"statusLine\": {\"type\": \"command\", \"command\": \"x\"},\n"
                            "  \"model\": \"sonnet\"\n}\n"));
    }

    // Texts that are not exactly one JSON object. Writing to them could destroy something the user
    // meant to keep.
    void notAnObjectIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("string") << QByteArray("\"statusLine\"");
        // Lenient readers accept a trailing comma, and also the comment in the next row, but
        // neither is valid JSON.
        QTest::newRow("trailing comma") << QByteArray("{\"a\": 1,}");
        QTest::newRow("comment") << QByteArray("// mine\n{\"a\": 1}");
        // An empty file is refused although a missing one is accepted, as missingFile() shows.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("two objects") << QByteArray("{} {}");
    }
    void notAnObjectIsRefused()
    {
        QFETCH(QByteArray, bytes);
        writeFile(settings(), bytes);
        // Comparing the time as well as the bytes can show a file that was written again with the
        // same content.
        const QDateTime modified = QFileInfo(settings()).lastModified();
        const StatusLineSwitch::Outcome on = StatusLineSwitch::turnOn();
        QVERIFY(!on.changed);
        QVERIFY2(on.message.contains(u"does not hold a JSON object"_s), qPrintable(on.message));
        QCOMPARE(readFile(settings()), bytes);
        QCOMPARE(QFileInfo(settings()).lastModified(), modified);
        // A refusal comes before anything is stored, so neither a saved member nor a backup may
        // appear.
        QVERIFY(!QFileInfo::exists(StatusLineSwitch::savedPath()));
        QVERIFY(!QFileInfo::exists(StatusLineSwitch::backupPath()));
    }

    // A missing file is made with the member alone, and goes again when the
    // bridge goes off.
    void missingFile()
    {
        const StatusLineSwitch::Outcome on = StatusLineSwitch::turnOn();
        QVERIFY2(on.changed, qPrintable(on.message));
        QCOMPARE(objectOf(readFile(settings())).keys(), QStringList{u"statusLine"_s});
        QVERIFY(StatusLineSwitch::status().on);
        QVERIFY(StatusLineSwitch::turnOff().changed);
        // The file is removed, not left behind as an empty object, since there was none before.
        QVERIFY(!QFileInfo::exists(settings()));
    }

    void claudeConfigDir()
    {
        const QString dir = cobaltrow::test::baseDir() + u"/claude-config"_s;
        writeFile(dir + u"/settings.json"_s, "{\"a\": 1}");
        // A second settings file in the usual place. It must stay untouched while the variable
        // points elsewhere.
        writeFile(settings(), "{\"home\": true}");
        qputenv("CLAUDE_CONFIG_DIR", dir.toUtf8());
        QCOMPARE(StatusLineSwitch::settingsPath(), dir + u"/settings.json"_s);
        QVERIFY(StatusLineSwitch::turnOn().changed);
        QVERIFY(objectOf(readFile(dir + u"/settings.json"_s)).contains(u"statusLine"_s));
        QCOMPARE(readFile(settings()), QByteArray("{\"home\": true}"));
        QVERIFY(StatusLineSwitch::turnOff().changed);
        QCOMPARE(readFile(dir + u"/settings.json"_s), QByteArray("{\"a\": 1}"));
        // The variable belongs to the whole process and would otherwise redirect whatever runs
        // next in it.
        qunsetenv("CLAUDE_CONFIG_DIR");
    }

    void handChangedStatusLineIsNotRestored_data()
    {
        QTest::addColumn<QByteArray>("replacement"); // empty: the member removed
        QTest::newRow("another command")
            << QByteArray("{\"type\":\"command\",\"command\":\"mine.sh\"}");
        QTest::newRow("removed") << QByteArray();
    }
    void handChangedStatusLineIsNotRestored()
    {
        QFETCH(QByteArray, replacement);
        writeFile(settings(),
                  "{\"statusLine\": {\"type\": \"command\", \"command\": \"old.sh\"}, \"b\": 1}");
        QVERIFY(StatusLineSwitch::turnOn().changed);
        const QString bridge = StatusLineSwitch::bridgePath();
        // Either the member is gone, or its exact bytes are exchanged for another command. The old
        // member had no padding, so bridgeMember() is called without one. If the text did not
        // match, nothing would be replaced, turning off would succeed and the check below would
        // fail.
        const QByteArray hand =
            replacement.isEmpty()
                ? QByteArray("{\"b\": 1}")
                : readFile(settings()).replace(StatusLineSwitch::bridgeMember(bridge), replacement);
        writeFile(settings(), hand);
        const StatusLineSwitch::Outcome off = StatusLineSwitch::turnOff();
        // The user's later choice wins: turning off changes nothing once the member is no longer
        // the bridge's.
        QVERIFY(!off.changed);
        QVERIFY2(off.message.contains(u"changed by hand"_s), qPrintable(off.message));
        QCOMPARE(readFile(settings()), hand);
    }

    void refusals()
    {
        writeFile(settings(), "{\"a\": 1}");
        QVERIFY(!StatusLineSwitch::turnOff().changed); // nothing saved
        // A bridge that does not exist is refused, or the settings would name a program that
        // cannot run. The turnOn() that follows still finds the file unchanged.
        QVERIFY(!StatusLineSwitch::turnOn(cobaltrow::test::baseDir() + u"/no-bridge"_s).changed);
        QVERIFY(StatusLineSwitch::turnOn().changed);
        const QByteArray on = readFile(settings());
        const QByteArray saved = readFile(StatusLineSwitch::savedPath());
        // If a second turnOn() went through, it would save the bridge's own member as the user's,
        // and the original would be lost. Hence both files are compared.
        const StatusLineSwitch::Outcome again = StatusLineSwitch::turnOn();
        QVERIFY(!again.changed);
        QVERIFY2(again.message.contains(u"already"_s), qPrintable(again.message));
        QCOMPARE(readFile(settings()), on);
        QCOMPARE(readFile(StatusLineSwitch::savedPath()), saved);
    }

    // A settings file that is a link stays a link; its target changes.
    void linkedSettings()
    {
        const QString target = cobaltrow::test::baseDir() + u"/dotfiles/claude.json"_s;
        writeFile(target, "{\"a\": 1}");
        // clean() removed the folder, and making a link does not create it.
        QDir().mkpath(QFileInfo(settings()).path());
        QVERIFY(QFile::link(target, settings()));
        QVERIFY(StatusLineSwitch::turnOn().changed);
        // Renaming a new file over this path would have put a plain file in place of the link.
        QVERIFY(QFileInfo(settings()).isSymLink());
        QVERIFY(objectOf(readFile(target)).contains(u"statusLine"_s));
        QVERIFY(StatusLineSwitch::turnOff().changed);
        QVERIFY(QFileInfo(settings()).isSymLink());
        QCOMPARE(readFile(target), QByteArray("{\"a\": 1}"));
    }

    void projectOverrides()
    {
        const QString project = cobaltrow::test::baseDir() + u"/proj"_s;
        // A folder with no settings overrides nothing, and neither does a settings file without
        // the member.
        QVERIFY(!StatusLineSwitch::projectOverrides(project));
        writeFile(project + u"/.claude/settings.json"_s, "{\"model\": \"x\"}");
        QVERIFY(!StatusLineSwitch::projectOverrides(project));
        // The local file alone is enough, and an empty object counts: what matters is that the
        // member is present, not what it holds.
        writeFile(project + u"/.claude/settings.local.json"_s, "{\"statusLine\": {}}");
        QVERIFY(StatusLineSwitch::projectOverrides(project));
    }
};

COBALTROW_TEST_MAIN(StatusLineSwitchTest)
#include "StatusLineSwitchTest.moc"
