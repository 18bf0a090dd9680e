/*
 * Exercises ContextEditor and the draft, link, disk copy, line break, word count and diff code
 * around it on real files in a home and a project folder. A typical case lays out files, lets
 * scan() list them and load one, edits with setText() and, after save(), checks both the editor's
 * state and the bytes on disk. Editors given the same ContextDrafts share their unsaved edits, so
 * a draft survives a file switch or a second editor, and saveAll() can write the drafts together.
 * A save can be held back by two questions: a conflict with the disk, answered by keepEdits() or
 * reloadFromDisk(), and a link leading outside, answered by confirmLink().
 */
#include "context/ContextEditor.h"
#include "context/ContextDrafts.h"
#include "context/DiskCopy.h"
#include "context/LineBreaks.h"
#include "context/TextDiff.h"
#include "context/WordCount.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// Makes a symbolic link at `at`, creating the folders above it first. The target is stored exactly
// as given and need not exist, so relative and dangling links can be set up. If `at` is already
// taken, symlink() fails; QCOMPARE then marks the case as failed but returns from this helper
// only, so the calling case runs on.
void link(const QString& target, const QString& at)
{
    QDir().mkpath(QFileInfo(at).path());
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()),
             0);
}

// The status text expected after a save that failed with `err`. The reason is taken from
// strerror() because its wording depends on platform and locale.
QString failure(int err)
{
    return QStringLiteral("Save failed: ") + QString::fromLocal8Bit(std::strerror(err));
}

// Path, scope and existence of every candidate, one per line.
QStringList listing(const ContextEditor& editor)
{
    QStringList out;
    // The three values go into a single arg() call, which fills the places in one pass, so a path
    // that happens to contain %1 is not expanded again.
    for (const ContextFile& f : editor.files())
        out << QStringLiteral("%1 %2 %3").arg(f.scope, f.exists ? "+" : "-", f.path);
    return out;
}

// Builds a text of exactly n words. The first word and each seventh after it end in a line break,
// the others in a space: words(8) breaks after words 1 and 8. The text ends in white space, which
// must not count as one more word.
QString words(int n)
{
    QString text;
    for (int i = 0; i < n; ++i)
        text += (i % 7 == 0 ? QStringLiteral("word\n") : QStringLiteral("word "));
    return text;
}

// Temporary files left beside a saved file.
QStringList leftovers(const QString& folder)
{
    // Hidden is needed because the names start with a dot. A folder that does not exist gives an
    // empty list, which failedSaveKeepsText() relies on in the rows that make no `elsewhere`
    // folder.
    return QDir(folder).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Qt Test calls a case's _data function once to collect its rows, then init() and the case for
// each row. No row can therefore build on home or project files left by the one before, and a
// _data function runs before its rows have their folders.
class ContextEditorTest : public QObject {
    Q_OBJECT
private:
    // Home folder of the run, emptied and made again by init().
    QString H;
    // Project folder of the current row. Its path is new each time, so whatever earlier rows left
    // under tmpDir() lies beside it, not in it.
    QString P;
    // Counts the init() calls and is never reset, which keeps P, and the outside folder in
    // linkedFolders(), unique for each row.
    int m_count = 0;

private Q_SLOTS:
    void init()
    {
        // The home path must already point into the test environment when this runs, because the
        // next step deletes that folder with all it holds.
        H = QDir::homePath();
        QDir(H).removeRecursively();
        QDir().mkpath(H);
        P = cobaltrow::test::tmpDir() + QStringLiteral("/project-%1").arg(++m_count);
        QDir().mkpath(P);
        // Every case starts without drafts or confirmed links.
        delete ContextDrafts::shared();
    }

    // With no file on disk, the six fixed candidates are still listed, project before home, while
    // optional ones such as .cursorrules and the rules folder are left out. The first candidate is
    // then chosen. It can be saved although nothing was typed, since an empty text still differs
    // from no file at all.
    void nothingAnywhere()
    {
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        QCOMPARE(listing(editor), QStringList({
                                      "Project - " + P + "/CLAUDE.md",
                                      "Project - " + P + "/AGENTS.md",
                                      "Project - " + P + "/GEMINI.md",
                                      "Home - " + H + "/.claude/CLAUDE.md",
                                      "Home - " + H + "/.codex/AGENTS.md",
                                      "Home - " + H + "/.gemini/GEMINI.md",
                                  }));
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(editor.text(), QString());
        QCOMPARE(editor.words(), 0);
        QVERIFY(editor.canSave());
    }

    // Covers which entries a scan lists and in what order: fixed project files, then optional
    // project files, then the rules folder, then home. Fixed files are listed even when missing;
    // optional ones need something real behind them.
    void scanOrderAndExistence()
    {
        writeFile(P + "/AGENTS.md", "agents here\n");
        QDir().mkpath(P + "/GEMINI.md"); // a folder at a fixed path counts as there
        link(P + "/AGENTS.md", P + "/.claude/CLAUDE.md");
        writeFile(P + "/.cursorrules", "rules");
        const QString rules = P + "/.cursor/rules";
        // The names fix the sort order by character code: digits before capitals, capitals before
        // small letters, é last. So 10.md comes before 9.md and B.mdc before a.mdc. The .hidden
        // file must not be listed.
        for (const char* name : {"b.mdc", "a.mdc", "B.mdc", "9.md", "10.md", ".hidden", "é.md"})
            writeFile(rules + "/" + name, "x");
        QDir().mkpath(rules + "/sub");
        // Of the three links in the rules folder only via-link.md leads to a file. The one to a
        // folder and the dangling one are expected to be left out, as is the plain subfolder.
        link(rules + "/sub", rules + "/dir-link");
        link(rules + "/missing", rules + "/dangling");
        link(rules + "/a.mdc", rules + "/via-link.md");

        writeFile(H + "/.gemini/GEMINI.md", "g");
        writeFile(H + "/CLAUDE.md", "c");
        link(H + "/nowhere", H + "/AGENTS.md"); // a dangling link is no file
        // A plain file where a rules folder could be must add no entry and must not upset the
        // scan.
        writeFile(H + "/.cursor/rules", "a file, not a folder");

        ContextEditor editor(Project{P, std::nullopt, false});
        QSignalSpy filesChanged(&editor, &ContextEditor::filesChanged);
        editor.scan();
        // One signal for the whole scan, not one for each file found, so a view rebuilds its list
        // once.
        QCOMPARE(filesChanged.count(), 1);
        QCOMPARE(listing(editor), QStringList({
                                      "Project - " + P + "/CLAUDE.md",
                                      "Project + " + P + "/AGENTS.md",
                                      "Project + " + P + "/GEMINI.md",
                                      "Project + " + P + "/.claude/CLAUDE.md",
                                      "Project + " + P + "/.cursorrules",
                                      "Project + " + rules + "/10.md",
                                      "Project + " + rules + "/9.md",
                                      "Project + " + rules + "/B.mdc",
                                      "Project + " + rules + "/a.mdc",
                                      "Project + " + rules + "/b.mdc",
                                      "Project + " + rules + "/via-link.md",
                                      "Project + " + rules + "/é.md",
                                      "Home - " + H + "/.claude/CLAUDE.md",
                                      "Home - " + H + "/.codex/AGENTS.md",
                                      "Home + " + H + "/.gemini/GEMINI.md",
                                      "Home + " + H + "/CLAUDE.md",
                                  }));
        // The first existing file is chosen and loaded.
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/AGENTS.md"));
        QCOMPARE(editor.current()->path, P + "/AGENTS.md");
        QCOMPARE(editor.text(), QStringLiteral("agents here\n"));
        QCOMPARE(editor.saved(), editor.text());
        QCOMPARE(editor.words(), 2);
    }

    // An existing file wins over an earlier candidate that is missing: the three project files
    // come first in the list but none exists, so the home file is opened.
    void homeFilesFirstWhenProjectHasNone()
    {
        writeFile(H + "/.codex/AGENTS.md", "codex");
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        QCOMPARE(editor.selected(), std::optional<QString>(H + "/.codex/AGENTS.md"));
        QCOMPARE(editor.text(), QStringLiteral("codex"));
    }

    // Home files are shortened to a path starting with ~, project files keep their full path. The
    // indexes rely on the fixed order with nothing optional present: 0 is the first project file,
    // 3 to 5 are the home files.
    void labels()
    {
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        const QList<ContextFile>& files = editor.files();
        QCOMPARE(files.at(0).label(), P + "/CLAUDE.md");
        QCOMPARE(files.at(3).label(), QStringLiteral("~/.claude/CLAUDE.md"));
        QCOMPARE(files.at(5).label(), QStringLiteral("~/.gemini/GEMINI.md"));
        const ContextFile other{QStringLiteral("/srv/u/.codex/AGENTS.md"), ContextScope::home,
                                true};
        // A home folder passed to label() replaces the default one, so paths under some other home
        // can be shortened as well.
        QCOMPARE(other.label(QStringLiteral("/srv/u")), QStringLiteral("~/.codex/AGENTS.md"));
    }

    void wordCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("isLong");
        QTest::newRow("empty") << QString() << 0 << false;
        // No-break and ideographic spaces are white space here too, so a text made only of them
        // has no words.
        QTest::newRow("only white space") << QStringLiteral(" \t\n\r\n\u00A0\u3000 ") << 0 << false;
        QTest::newRow("one word, padded") << QStringLiteral("  word  ") << 1 << false;
        QTest::newRow("line break and three spaces") << QStringLiteral("one\n   two") << 2 << false;
        QTest::newRow("no-break space") << QStringLiteral("a\u00A0b") << 2 << false;
        // Eight different breaks separate the nine letters a to i. CR LF stands between a and b
        // and must not produce an empty word.
        QTest::newRow("mixed line breaks")
            << QStringLiteral("a\r\nb\rc\nd\u2028e\u2029f\u0085g\vh\fi") << 9 << false;
        QTest::newRow("other Unicode spaces")
            << QStringLiteral("a\u1680b\u2003c\u202Fd\u205Fe\u3000f") << 6 << false;
        // U+200B is not white space despite its name, so the letters on both sides stay one word.
        QTest::newRow("zero-width space joins") << QStringLiteral("a\u200Bb") << 1 << false;
        // These characters take two UTF-16 units each. Neither half may be taken for a space or a
        // word of its own: the first emoji is one word, the second with its x another.
        QTest::newRow("beyond the BMP") << QStringLiteral("\U0001F600 \U0001F600x") << 2 << false;
        // This row and the next fix the limit: 2000 words are not yet long, 2001 are.
        QTest::newRow("2,000 words") << words(2000) << 2000 << false;
        QTest::newRow("2,001 words") << words(2001) << 2001 << true;
    }
    void wordCount()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(bool, isLong);
        // The free function and the editor's own count are checked against the same number, since
        // the editor counts by its own path while text is edited.
        QCOMPARE(countWords(text), count);
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        editor.setText(text);
        QCOMPARE(editor.words(), count);
        QCOMPARE(editor.isLong(), isLong);
    }

    // The steps aim at the places where counting only the edited part can go wrong: a space
    // splitting or joining words, an edit at either end of the text, and white space beside white
    // space. From "one two three four" to "one twothree four", removing one character must lower
    // the count from 4 to 3.
    void wordCountFollowsEdits()
    {
        // Each step is one edit of the text before it; the count kept while
        // typing must match a full recount.
        const QStringList steps = {
            "",
            "a",
            "ab",
            "a b",
            "a  b",
            "ab",
            " ab ",
            "x ab y",
            "x\u00A0ab y",
            "x\u00A0a b y",
            "x\u00A0a\U0001F600b y",
            "x\u00A0a\U0001F601b y",
            "x\u00A0a\u2028b y",
            "one",
            "one two three four",
            "one twothree four",
            "one two\r\nthree four",
            "   ",
            "",
        };
        // No scan() and no file here: the count has to follow setText() even when nothing is
        // selected.
        ContextEditor editor(Project{P, std::nullopt, false});
        for (const QString& step : steps) {
            editor.setText(step);
            QCOMPARE(editor.words(), countWords(step));
        }
    }

    void lineBreaksSurviveEdits_data()
    {
        // An edit of the editor's form (block breaks as U+2029): at `from`,
        // `removed` characters replaced by `inserted`.
        QTest::addColumn<QString>("text");
        // Offsets count in the editor's form, where a CR LF is one character. In the first row
        // "ab\r\ncd\r\n" becomes two letters, a break, two letters and a break, so offset 5 lies
        // just before the last break.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("result");
        QTest::newRow("type in a CR LF line") << "ab\r\ncd\r\n"
                                              << 5 << 0 << "X"
                                              << "ab\r\ncdX\r\n";
        // A break typed by the user has no original ending to return to and is written as LF, even
        // in a text that uses CR LF. The old break after it moves by one place and must still come
        // out as CR LF.
        QTest::newRow("new line ends in LF") << "ab\r\ncd" << 1 << 0 << "\u2029"
                                             << "a\nb\r\ncd";
        // Removing the first CR must leave the second one tied to its own place, so "ef" is still
        // preceded by CR.
        QTest::newRow("join two lines") << "ab\rcd\ref" << 2 << 1 << ""
                                        << "abcd\ref";
        // Three kinds of break in one text. The edit removes the first two with what lies between
        // them, and the one left must come back as U+2029, not as the CR LF or LF that stood
        // before it.
        QTest::newRow("replace across breaks") << "a\r\nb\nc\u2029d" << 1 << 4 << "-"
                                               << "a-\u2029d";
        // U+2028 is not a block break: it stays in the form as it is and is not counted among the
        // breaks.
        QTest::newRow("other characters untouched") << "a\u00A0b\u2028c\r\n"
                                                    << 0 << 0 << "\u3000"
                                                    << "\u3000a\u00A0b\u2028c\r\n";
        QTest::newRow("everything removed") << "a\r\nb" << 0 << 3 << ""
                                            << "";
    }
    void lineBreaksSurviveEdits()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QFETCH(QString, result);
        LineBreaks breaks;
        QString form = breaks.load(text);
        // Each CR LF is counted once as \n and once as \r, so it is subtracted once. For
        // "ab\r\ncd\r\n" that gives 0 + 2 + 2 - 2 = 2 breaks.
        QCOMPARE(form.count(QChar(0x2029)), text.count(QChar(0x2029)) + text.count('\n') +
                                                text.count('\r') - text.count("\r\n"));
        form.replace(from, removed, inserted);
        // apply() runs twice on the same form, so writing out a text must not use up or shift the
        // breaks it keeps.
        QCOMPARE(breaks.apply(form), result);
        // Without an edit, the text comes back as it was.
        QCOMPARE(breaks.apply(form), result);
    }

    void loading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("note");
        const QString notUtf8 = QStringLiteral("Not UTF-8 text: shown read-only");
        QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F \xE2\x80\x94 ok\r\n")
                               << QStringLiteral("grüß — ok\r\n") << QString();
        // The mark is not part of the text, and the case below expects the saved file to be the
        // plain UTF-8 of the text, so a save drops it from the file as well.
        QTest::newRow("byte order mark dropped")
            << QByteArray("\xEF\xBB\xBFhi") << QStringLiteral("hi") << QString();
        // Not UTF-8: shown with U+FFFD for what cannot be read, never editable.
        QTest::newRow("invalid byte") << QByteArray("abc\xFF") << QStringLiteral("abc\uFFFD")
                                      << notUtf8;
        // One U+FFFD stands for each byte that cannot be read: two here and in the overlong form,
        // three for the encoded surrogate. The original bytes cannot be rebuilt from that, which
        // is why such a file must not be written back.
        QTest::newRow("cut-off sequence")
            << QByteArray("abc\xE2\x82") << QStringLiteral("abc\uFFFD\uFFFD") << notUtf8;
        QTest::newRow("overlong form")
            << QByteArray("a\xC0\xAF") << QStringLiteral("a\uFFFD\uFFFD") << notUtf8;
        QTest::newRow("encoded surrogate")
            << QByteArray("a\xED\xA0\x80") << QStringLiteral("a\uFFFD\uFFFD\uFFFD") << notUtf8;
    }
    // One body serves both kinds of row: an empty note means the file can be edited and saved, any
    // other note means that text, result of save() and bytes on disk all stay as they were.
    void loading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, note);
        writeFile(P + "/CLAUDE.md", bytes);
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(editor.text(), text);
        QCOMPARE(editor.saved(), text);
        QCOMPARE(editor.readOnlyNote(), note);
        // Typing into a read-only file changes nothing, and nothing saves it.
        editor.setText(text + "typed");
        QCOMPARE(editor.text(), note.isEmpty() ? text + "typed" : text);
        QCOMPARE(editor.canSave(), note.isEmpty());
        // save() has to refuse by itself. A caller that skips canSave() must not be able to write
        // the replacement characters over the original bytes.
        QCOMPARE(editor.save(*editor.current()), note.isEmpty());
        QCOMPARE(readFile(P + "/CLAUDE.md"), note.isEmpty() ? (text + "typed").toUtf8() : bytes);
    }

    void unreadableLoadsEmpty()
    {
        // A folder and a pipe at the path: listed as existing, shown empty,
        // and the pipe does not block.
        QDir().mkpath(P + "/CLAUDE.md");
        // Opening a pipe for reading normally waits until someone opens it for writing. Nobody
        // does here, so a plain open would hang the test at the select() below.
        QCOMPARE(::mkfifo(QFile::encodeName(P + "/AGENTS.md").constData(), 0644), 0);
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(editor.text(), QString());
        editor.select(P + "/AGENTS.md");
        QCOMPARE(editor.text(), QString());
    }

    void editsSurviveSwitchRescanAndNewTab()
    {
        writeFile(P + "/CLAUDE.md", "claude");
        writeFile(P + "/AGENTS.md", "agents");
        // Declared before the editors, which get a pointer to it, so that it is destroyed after
        // them. The other cases with their own drafts keep the same order.
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        editor.scan();
        editor.setText("claude, edited");
        QVERIFY(editor.save(*editor.current()));
        QCOMPARE(editor.status(), std::optional<QString>("Saved"));
        QVERIFY(drafts.isEmpty());

        // The first edit after a save clears "Saved".
        editor.setText("unsaved");
        QCOMPARE(editor.status(), std::nullopt);
        QVERIFY(editor.hasUnsavedEdits());
        // The draft exists as soon as the text differs from the saved one; no file switch is
        // needed to store it.
        QCOMPARE(drafts.paths(), QStringList{P + "/CLAUDE.md"});

        // Another file loads from disk; coming back brings the edits back.
        editor.select(P + "/AGENTS.md");
        QCOMPARE(editor.text(), QStringLiteral("agents"));
        QVERIFY(!editor.hasUnsavedEdits());
        QVERIFY(editor.hasDraft(P + "/CLAUDE.md"));
        editor.select(P + "/CLAUDE.md");
        QCOMPARE(editor.text(), QStringLiteral("unsaved"));
        // After coming back, saved() is the text on disk and text() the draft. The disk still
        // matches what the edits were based on, so there is no conflict.
        QCOMPARE(editor.saved(), QStringLiteral("claude, edited"));
        QVERIFY(editor.canSave());
        QCOMPARE(editor.conflict(), std::nullopt);

        // A rescan keeps the edited file and its edits, even when another
        // file comes first.
        editor.select(P + "/AGENTS.md");
        editor.select(P + "/CLAUDE.md");
        editor.scan();
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(editor.text(), QStringLiteral("unsaved"));

        // A tab built afresh (another project and back) opens the edited file.
        writeFile(P + "/.cursorrules", "rules");
        // A second editor with nothing but the shared drafts in common with the first. AGENTS.md
        // is selected before its scan but has no edits, so the file with a draft is opened
        // instead.
        ContextEditor rebuilt(Project{P, std::nullopt, false}, &drafts);
        rebuilt.select(P + "/AGENTS.md");
        rebuilt.scan();
        QCOMPARE(rebuilt.selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(rebuilt.text(), QStringLiteral("unsaved"));
        // Up to here the unsaved text has lived in the drafts only; neither the rescan nor the
        // second editor wrote it to disk.
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("claude, edited"));

        // Typing the edits away ends the draft; saving ends it too.
        rebuilt.setText("claude, edited");
        // A draft is a difference from the saved text, so typing back to exactly that text removes
        // it without any save.
        QVERIFY(drafts.isEmpty());
        rebuilt.setText("final");
        QVERIFY(rebuilt.save(*rebuilt.current()));
        QVERIFY(drafts.isEmpty());
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("final"));
    }

    // Without edits there is nothing to protect: a changed file is simply loaded again, by a
    // rescan or by switching back to it, and no question is raised.
    void fileWithoutEditsIsReadAgain()
    {
        writeFile(P + "/CLAUDE.md", "one");
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        editor.scan();
        writeFile(P + "/CLAUDE.md", "two");
        editor.scan();
        QCOMPARE(editor.text(), QStringLiteral("two"));
        QCOMPARE(editor.conflict(), std::nullopt);
        // Edits in another file do not keep this one from being read again.
        editor.select(P + "/AGENTS.md");
        editor.setText("draft");
        editor.select(P + "/CLAUDE.md");
        writeFile(P + "/CLAUDE.md", "three");
        editor.select(P + "/AGENTS.md");
        editor.select(P + "/CLAUDE.md");
        QCOMPARE(editor.text(), QStringLiteral("three"));
    }

    // Two ways to notice the change, each with both answers. The way of noticing must make no
    // difference to what follows.
    void changedOnDiskWhileEdited_data()
    {
        QTest::addColumn<bool>("byRescan");
        QTest::addColumn<bool>("keep");
        QTest::newRow("file switch, keep") << false << true;
        QTest::newRow("file switch, reload") << false << false;
        QTest::newRow("rescan, keep") << true << true;
        QTest::newRow("rescan, reload") << true << false;
    }
    void changedOnDiskWhileEdited()
    {
        QFETCH(bool, byRescan);
        QFETCH(bool, keep);
        writeFile(P + "/CLAUDE.md", "base");
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        QSignalSpy asked(&editor, &ContextEditor::conflictChanged);
        editor.scan();
        editor.setText("base and mine");
        if (!byRescan)
            editor.select(P + "/AGENTS.md");
        // The edits were based on "base", and the disk now holds a third text. It is this mismatch
        // with the base, not the mere presence of a draft, that makes a conflict.
        writeFile(P + "/CLAUDE.md", "theirs");
        if (byRescan)
            editor.scan();
        else
            editor.select(P + "/CLAUDE.md");

        // The edits stay on screen until the user answers.
        QCOMPARE(editor.conflict(), std::optional<QString>(P + "/CLAUDE.md"));
        // Noticed once, signalled once; a second signal would ask the user the same thing again.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(editor.text(), QStringLiteral("base and mine"));
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("theirs"));
        if (keep) {
            // No save was waiting, so the answer only moves the base: saved() becomes "theirs",
            // the draft stays, and nothing is written until the save below. In
            // saveAsksWhenChangedOnDisk() the same call also finishes the refused save.
            editor.keepEdits();
            QCOMPARE(editor.text(), QStringLiteral("base and mine"));
            QCOMPARE(editor.saved(), QStringLiteral("theirs"));
            QVERIFY(editor.hasDraft(P + "/CLAUDE.md"));
            // Answered once: the same disk text is not asked about again.
            editor.scan();
            QCOMPARE(editor.conflict(), std::nullopt);
            // This save goes through without a question because the disk still holds "theirs", the
            // base since keepEdits().
            QVERIFY(editor.save(*editor.current()));
            QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("base and mine"));
        } else {
            // Taking the disk version throws the edits away, so the draft has to go as well, or
            // the next scan would bring them back.
            editor.reloadFromDisk();
            QCOMPARE(editor.text(), QStringLiteral("theirs"));
            QVERIFY(!editor.hasUnsavedEdits());
            QVERIFY(drafts.isEmpty());
        }
        QCOMPARE(editor.conflict(), std::nullopt);
    }

    void saveAsksWhenChangedOnDisk_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("rewritten, keep") << "keep" << QByteArray("base, mine");
        QTest::newRow("rewritten, reload") << "reload" << QByteArray("theirs");
        QTest::newRow("deleted") << "delete" << QByteArray("base, mine");
    }
    // Here neither a rescan nor a file switch happens between the change and the save, so save()
    // must compare the disk with the base itself.
    void saveAsksWhenChangedOnDisk()
    {
        // An agent writes the file while it is being edited: Save does not
        // write over that without asking.
        QFETCH(QString, change);
        QFETCH(QByteArray, after);
        writeFile(P + "/CLAUDE.md", "base");
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        editor.scan();
        editor.setText("base, mine");
        if (change == "delete") {
            // Nothing there to lose: the save goes ahead.
            QVERIFY(QFile::remove(P + "/CLAUDE.md"));
            QVERIFY(editor.save(*editor.current()));
        } else {
            writeFile(P + "/CLAUDE.md", "theirs");
            QVERIFY(!editor.save(*editor.current()));
            QCOMPARE(editor.conflict(), std::optional<QString>(P + "/CLAUDE.md"));
            QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("theirs"));
            // A save held back by a question is not a failure, so no message is shown for it.
            QCOMPARE(editor.status(), std::nullopt);
            if (change == "keep") {
                // The answer completes the refused save: the file holds "base, mine" afterwards
                // without another save() call. The version it replaces goes to the trash first,
                // which the status reports.
                editor.keepEdits();
                QCOMPARE(editor.status(),
                         std::optional<QString>("Moved the version on disk to the trash"));
            } else {
                editor.reloadFromDisk();
                QCOMPARE(editor.text(), QStringLiteral("theirs"));
            }
        }
        QCOMPARE(readFile(P + "/CLAUDE.md"), after);
        QCOMPARE(editor.conflict(), std::nullopt);
        QVERIFY(drafts.isEmpty());
    }

    // Optional files are normally listed only while they exist. Edits keep them in the list, at
    // the place they had: a.mdc still sorts before b.mdc although only b.mdc is left on disk.
    void editedFilesStayListed()
    {
        // A rules file and .cursorrules with edits are deleted on disk: they
        // stay listed (as new) in their places, with the edits.
        const QString rules = P + "/.cursor/rules";
        writeFile(rules + "/a.mdc", "a");
        writeFile(rules + "/b.mdc", "b");
        writeFile(P + "/.cursorrules", "c");
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        editor.scan();
        // Both files get a draft, and .cursorrules is edited last. It therefore is the selected
        // file at the rescan and stays selected.
        for (const QString& path : {QString(rules + "/a.mdc"), QString(P + "/.cursorrules")}) {
            editor.select(path);
            editor.setText("kept");
        }
        QVERIFY(QFile::remove(rules + "/a.mdc"));
        QVERIFY(QFile::remove(P + "/.cursorrules"));
        editor.scan();
        QCOMPARE(listing(editor).mid(0, 6), QStringList({
                                                "Project - " + P + "/CLAUDE.md",
                                                "Project - " + P + "/AGENTS.md",
                                                "Project - " + P + "/GEMINI.md",
                                                "Project - " + P + "/.cursorrules",
                                                "Project - " + rules + "/a.mdc",
                                                "Project + " + rules + "/b.mdc",
                                            }));
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/.cursorrules"));
        QCOMPARE(editor.text(), QStringLiteral("kept"));
        // Its disk copy is gone: asked about, and saving brings it back.
        QCOMPARE(editor.conflict(), std::optional<QString>(P + "/.cursorrules"));
        // The rescan raised this conflict, not a save, so keeping the edits writes nothing yet and
        // an explicit save has to follow.
        editor.keepEdits();
        QVERIFY(editor.save(*editor.current()));
        QCOMPARE(readFile(P + "/.cursorrules"), QByteArray("kept"));
    }

    // Without its folder a project offers no files of its own, and the home files remain usable.
    // Only a draft brings a project file back into the list.
    void missingProjectFolder()
    {
        const QString gone = P + "/gone";
        writeFile(H + "/.codex/AGENTS.md", "codex");
        ContextDrafts drafts;
        ContextEditor editor(Project{gone, std::nullopt, true}, &drafts);
        editor.scan();
        QVERIFY(!editor.folderFound());
        QCOMPARE(listing(editor), QStringList({
                                      "Home - " + H + "/.claude/CLAUDE.md",
                                      "Home + " + H + "/.codex/AGENTS.md",
                                      "Home - " + H + "/.gemini/GEMINI.md",
                                  }));
        QCOMPARE(editor.selected(), std::optional<QString>(H + "/.codex/AGENTS.md"));

        // Edits made while the folder was there are not hidden when it goes.
        QVERIFY(QDir().mkpath(gone));
        editor.scan();
        QVERIFY(editor.folderFound());
        editor.select(gone + "/GEMINI.md");
        editor.setText("draft");
        // GEMINI.md never existed on disk, so the draft is the only copy of that text. Hiding the
        // entry with its folder would put it out of the user's reach.
        QVERIFY(QDir(gone).removeRecursively());
        editor.scan();
        QVERIFY(!editor.folderFound());
        QCOMPARE(listing(editor).first(), "Project - " + gone + "/GEMINI.md");
        QCOMPARE(editor.text(), QStringLiteral("draft"));
    }

    void linkTargets_data()
    {
        // The marks <P>, <H> and <T> stand for the project, home and temporary folder. They are
        // filled in by the case because the row's project folder does not exist yet when the rows
        // are collected.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("asks");
        // In these rows a target inside the project or in an agents' folder in home is written
        // without a question; other places ask, even inside home. A target beside or below the
        // link is shown relative to it, one in home with ~, others in full.
        QTest::newRow("beside it") << "AGENTS.md"
                                   << "AGENTS.md" << false;
        QTest::newRow("in a subfolder") << "<P>/docs/AGENTS.md"
                                        << "docs/AGENTS.md" << false;
        QTest::newRow("agents' home folder") << "<H>/.claude/CLAUDE.md"
                                             << "~/.claude/CLAUDE.md" << false;
        QTest::newRow("elsewhere in home") << "<H>/notes/todo.md"
                                           << "~/notes/todo.md" << true;
        QTest::newRow("through the project's parent") << "../outside.md"
                                                      << "<T>/outside.md" << true;
        // The path goes through a link beside the project but ends inside it. Where the file
        // really lies decides, so there is no question and the short name is shown.
        QTest::newRow("into the project by another way") << "<T>/alias/CLAUDE.real"
                                                         << "CLAUDE.real" << false;
    }
    void linkTargets()
    {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        QFETCH(bool, asks);
        const QString T = QFileInfo(P).path();
        for (QString* s : {&target, &shown}) {
            s->replace("<P>", P);
            s->replace("<H>", H);
            s->replace("<T>", T);
        }
        // The alias is left over from the previous row and leads to that row's project. It must go
        // first, because link() fails on a taken path; remove() deletes the link, not the folder
        // behind it.
        QFile::remove(T + "/alias");
        link(P, T + "/alias"); // a second path to the project folder
        // A relative target counts from the folder that holds the link. "../outside.md" in P
        // therefore names the file beside the project folder, which cleanPath() turns into a plain
        // path.
        const QString written =
            QFileInfo(target).isRelative() ? QDir::cleanPath(P + "/" + target) : target;
        writeFile(written, "old");
        link(target, P + "/CLAUDE.md");

        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        QSignalSpy confirmation(&editor, &ContextEditor::linkConfirmationNeeded);
        editor.scan();
        QCOMPARE(editor.selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(editor.linkShown(), shown);
        QCOMPARE(editor.text(), QStringLiteral("old"));
        editor.setText("new");
        if (asks) {
            // Nothing is written until the user agrees to that target.
            QVERIFY(!editor.save(*editor.current()));
            QCOMPARE(confirmation.count(), 1);
            QCOMPARE(confirmation.at(0).at(0).toString(), P + "/CLAUDE.md");
            // The question names the resolved file rather than the text stored in the link: for
            // "../outside.md" that is the full path in the temporary folder.
            QCOMPARE(confirmation.at(0).at(1).toString(), written);
            QCOMPARE(readFile(written), QByteArray("old"));
            QCOMPARE(editor.status(), std::nullopt);
            // The refused save leaves the edits in place, so the user can still save after
            // answering.
            QVERIFY(editor.canSave());
            editor.confirmLink(P + "/CLAUDE.md", written);
        }
        QVERIFY(editor.save(*editor.current()));
        QCOMPARE(readFile(written), QByteArray("new"));
        QVERIFY(QFileInfo(P + "/CLAUDE.md").isSymLink());
        // Asked once: later saves through the same link go through.
        editor.setText("newer");
        QVERIFY(editor.save(*editor.current()));
        QCOMPARE(readFile(written), QByteArray("newer"));
        QCOMPARE(confirmation.count(), asks ? 1 : 0);
    }

    // A confirmation covers one link together with one target. When the same name leads elsewhere,
    // the earlier consent must not carry over.
    void repointedLinkAsksAgain()
    {
        const QString T = QFileInfo(P).path();
        writeFile(T + "/one.md", "1");
        writeFile(T + "/two.md", "2");
        link(T + "/one.md", P + "/CLAUDE.md");
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        QSignalSpy confirmation(&editor, &ContextEditor::linkConfirmationNeeded);
        editor.scan();
        editor.setText("edited");
        QVERIFY(!editor.save(*editor.current()));
        editor.confirmLink(P + "/CLAUDE.md", T + "/one.md");
        QVERIFY(editor.save(*editor.current()));
        QVERIFY(QFile::remove(P + "/CLAUDE.md"));
        link(T + "/two.md", P + "/CLAUDE.md");
        // The editor's base is "edited", saved to one.md, while the link now reads "2" from
        // two.md. To save() this looks like a file changed on disk.
        editor.setText("edited again");
        // The file behind the name is another one now: first the changed
        // text is asked about, then the new target.
        QVERIFY(!editor.save(*editor.current()));
        QCOMPARE(editor.conflict(), std::optional<QString>(P + "/CLAUDE.md"));
        // Still 1: the conflict is asked about first, and the new target waits until that is
        // answered.
        QCOMPARE(confirmation.count(), 1);
        // Keeping the edits takes up the held save again, which then stops at the second question.
        // Agreeing to replace a text is not agreeing to write to a new place.
        editor.keepEdits();
        QCOMPARE(confirmation.count(), 2);
        QCOMPARE(confirmation.at(1).at(1).toString(), T + "/two.md");
        QCOMPARE(readFile(T + "/two.md"), QByteArray("2"));
    }

    void saveAllAtClose()
    {
        // Drafts of two projects and a home file are written; a failure keeps
        // its draft; a tab showing a written draft shows it saved.
        const QString Q = P + "-other";
        QDir().mkpath(Q);
        writeFile(P + "/CLAUDE.md", "p");
        writeFile(Q + "/AGENTS.md", "q");
        writeFile(H + "/.gemini", "a file where the folder should be");
        const QString T = QFileInfo(P).path();
        writeFile(T + "/outside.md", "o");
        link(T + "/outside.md", Q + "/CLAUDE.md");
        ContextDrafts drafts;
        ContextEditor p(Project{P, std::nullopt, false}, &drafts);
        p.scan();
        p.setText("p edited");
        p.select(H + "/.gemini/GEMINI.md");
        p.setText("cannot be saved");
        p.select(P + "/CLAUDE.md");
        ContextEditor q(Project{Q, std::nullopt, false}, &drafts);
        q.scan();
        q.select(Q + "/CLAUDE.md");
        q.setText("through the link");
        q.select(Q + "/AGENTS.md");
        q.setText("q edited");
        // Two drafts from each editor: CLAUDE.md and the home file from p, CLAUDE.md and AGENTS.md
        // from q. The files now selected count as drafts too, not only those switched away from.
        QCOMPARE(drafts.size(), 4);
        // The result is a flat list of pairs, the link followed by the file it leads to.
        QCOMPARE(drafts.unconfirmedLinks(H), QStringList({Q + "/CLAUDE.md", T + "/outside.md"}));
        QVERIFY(!drafts.changedOnDisk(P + "/CLAUDE.md"));
        writeFile(P + "/CLAUDE.md", "p, by someone else");
        QVERIFY(drafts.changedOnDisk(P + "/CLAUDE.md"));
        QVERIFY(!drafts.changedOnDisk(Q + "/AGENTS.md"));

        // saveAll() asks nothing. It writes over the changed CLAUDE.md and through the unconfirmed
        // link, so a caller that wants consent has to use changedOnDisk() and unconfirmedLinks()
        // before calling it.
        const QList<ContextDrafts::Failure> failures = drafts.saveAll();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).path, H + "/.gemini/GEMINI.md");
        // .gemini is a plain file, so no folder can be made for GEMINI.md. The message is the bare
        // reason, without the "Save failed: " that an editor puts before it in its status.
        QCOMPARE(failures.at(0).message, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        QCOMPARE(drafts.paths(), QStringList{H + "/.gemini/GEMINI.md"});
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("p edited"));
        QCOMPARE(readFile(Q + "/AGENTS.md"), QByteArray("q edited"));
        QCOMPARE(readFile(T + "/outside.md"), QByteArray("through the link"));
        // Neither editor did the writing, yet both show their text as saved: they have to follow
        // what happens to the shared drafts.
        QVERIFY(!p.hasUnsavedEdits());
        QCOMPARE(p.status(), std::optional<QString>("Saved"));
        QVERIFY(!q.hasUnsavedEdits());
        QCOMPARE(drafts.unconfirmedLinks(H), QStringList());
    }

    void saveCreatesMissingFolder()
    {
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        // A copy, not a reference, so it keeps the state from before the save while the editor
        // updates its own list. Index 5 is the last of the six fixed candidates.
        const ContextFile gemini = editor.files().at(5);
        QCOMPARE(gemini.path, H + "/.gemini/GEMINI.md");
        QVERIFY(!QFileInfo::exists(H + "/.gemini"));
        editor.select(gemini.path);
        editor.setText("Be brief.\r\nUse \u00A0 as is.\n");
        // The folder is missing as well as the file, and save() has to create both. Mixed line
        // endings and the no-break space must come out exactly as set.
        QVERIFY(editor.save(gemini));
        // UTF-8 without a byte order mark, line endings as given.
        QCOMPARE(readFile(gemini.path), QByteArray("Be brief.\r\nUse \xC2\xA0 as is.\n"));
        QVERIFY(editor.files().at(5).exists);
        QCOMPARE(editor.saved(), editor.text());
        QCOMPARE(editor.status(), std::optional<QString>("Saved"));
        // With the file on disk and no edits left there is nothing to save, unlike in
        // nothingAnywhere(), where the missing file alone made saving possible.
        QVERIFY(!editor.canSave());
        QCOMPARE(leftovers(H + "/.gemini"), QStringList());
    }

    void saveThroughLink_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("relative") << QStringLiteral("AGENTS.md") << true;
        QTest::newRow("absolute") << QStringLiteral("<P>/AGENTS.md") << true;
        // The docs folder does not exist either, so saving through this link has to make the
        // folder and the file at the target rather than put a file in place of the link.
        QTest::newRow("dangling") << QStringLiteral("docs/AGENTS.md") << false;
        // Two links in a row: CLAUDE.md leads to .claude/CLAUDE.md, which leads to AGENTS.md. The
        // text must arrive in AGENTS.md and both links must survive.
        QTest::newRow("link to a link") << QStringLiteral("<P>/.claude/CLAUDE.md") << true;
    }
    void saveThroughLink()
    {
        QFETCH(QString, target);
        QFETCH(bool, targetExists);
        target.replace("<P>", P);
        writeFile(P + "/AGENTS.md", "old");
        link(P + "/AGENTS.md", P + "/.claude/CLAUDE.md");
        link(target, P + "/CLAUDE.md");
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        // Needed for the dangling row: CLAUDE.md counts as missing there, so the scan opens the
        // existing AGENTS.md instead.
        editor.select(P + "/CLAUDE.md");
        QCOMPARE(editor.current()->exists, targetExists);
        QCOMPARE(editor.text(), targetExists ? QStringLiteral("old") : QString());
        editor.setText("new");
        QVERIFY(editor.save(*editor.current()));
        const QFileInfo info(P + "/CLAUDE.md");
        QVERIFY(info.isSymLink());
        // Reads the target as stored in the link. QFileInfo would return an absolute path, which
        // could not show whether a relative link was still relative.
        QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(
                                            QFile::encodeName(P + "/CLAUDE.md").toStdString())
                                            .string()),
                 target);
        const QString written = targetExists ? P + "/AGENTS.md" : P + "/docs/AGENTS.md";
        QCOMPARE(readFile(written), QByteArray("new"));
        QVERIFY(QFileInfo(P + "/.claude/CLAUDE.md").isSymLink());
        QCOMPARE(leftovers(P), QStringList());
    }

    // A save that puts a new file in place of the old one would give it default rights, so the old
    // mode has to be carried over.
    void saveKeepsPermissions()
    {
        const QString path = P + "/CLAUDE.md";
        writeFile(path, "old");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        ContextEditor editor(Project{P, std::nullopt, false});
        editor.scan();
        editor.setText("new");
        QVERIFY(editor.save(*editor.current()));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // st_mode also holds the file type; the mask leaves the permission bits together with
        // setuid, setgid and sticky.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(readFile(path), QByteArray("new"));
    }

    void failedSaveKeepsText_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("err");
        QTest::newRow("parent is a regular file") << QStringLiteral("parent-file") << ENOTDIR;
        QTest::newRow("became a folder") << QStringLiteral("folder") << EISDIR;
        QTest::newRow("became a link to a folder") << QStringLiteral("folder-link") << EISDIR;
    }
    void failedSaveKeepsText()
    {
        QFETCH(QString, setup);
        QFETCH(int, err);
        // The editor must learn of the obstacle only while saving, so in the two folder rows the
        // scan sees an ordinary file, which is replaced afterwards. In the first row the parent is
        // wrong from the start.
        ContextEditor editor(Project{P, std::nullopt, false});
        if (setup == "parent-file") {
            writeFile(H + "/.gemini", "a file where the folder should be");
            editor.scan();
            editor.select(H + "/.gemini/GEMINI.md");
        } else {
            writeFile(P + "/CLAUDE.md", "on disk");
            editor.scan();
            // Replaced between the scan and the save.
            QVERIFY(QFile::remove(P + "/CLAUDE.md"));
            if (setup == "folder") {
                QVERIFY(QDir().mkpath(P + "/CLAUDE.md"));
            } else {
                QVERIFY(QDir().mkpath(P + "/elsewhere"));
                link(P + "/elsewhere", P + "/CLAUDE.md");
            }
        }
        // A failed save must leave the list as it was, existence marks included. The copy is taken
        // after the scan, so the comparison below sees changes made by save() alone.
        const QList<ContextFile> before = editor.files();
        const QString saved = editor.saved();
        editor.setText("precious edits");
        QVERIFY(!editor.save(*editor.current()));
        // A folder in the file's place is reported as an error, not offered as a conflict, since
        // there is no other text to choose.
        QCOMPARE(editor.status(), std::optional<QString>(failure(err)));
        QCOMPARE(editor.text(), QStringLiteral("precious edits"));
        QCOMPARE(editor.saved(), saved);
        QCOMPARE(editor.files(), before);
        QVERIFY(editor.canSave());
        QCOMPARE(leftovers(P), QStringList());
        QCOMPARE(leftovers(P + "/elsewhere"), QStringList());
    }

    // A file that cannot be edited as it is opens read-only, says why, and
    // nothing typed or saved replaces it.
    void readOnlyFiles_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("note");
        QTest::newRow("no permission") << "mode 000" << "Cannot be read: permission denied";
        QTest::newRow("a folder") << "folder" << "Cannot be read: is a directory";
        QTest::newRow("a pipe") << "fifo" << "Cannot be read: not a regular file";
        // The limit itself is still editable: 9 MiB is read-only, exactly 8 MiB is not.
        QTest::newRow("larger than 8 MiB") << "large" << "Larger than 8 MiB: shown read-only";
        QTest::newRow("8 MiB is edited") << "8 MiB" << "";
    }
    void readOnlyFiles()
    {
        QFETCH(QString, setup);
        QFETCH(QString, note);
        const QString path = P + "/CLAUDE.md";
        constexpr qint64 MiB = qint64(1) << 20;
        QByteArray shown;
        // Held in an optional so that only the mode 000 row gives up its rights, and only once the
        // file is written. Root can read a file whatever its mode, which would make that row
        // pointless.
        std::optional<cobaltrow::test::Unprivileged> plain;
        if (setup == "mode 000") {
            writeFile(path, "secret rules");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
            plain.emplace();
            if (!plain->ok())
                QSKIP("cannot drop the right to read anything");
        } else if (setup == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (setup == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            // A file of text and then a hole: its first MiB ends in the middle
            // of a two-byte character, which is left out of what is shown.
            shown = QByteArray(MiB - 1, 'a');
            // The two-byte é begins at offset MiB - 1, so the first MiB ends between its bytes. A
            // cut at that point must drop the half character instead of showing U+FFFD or treating
            // the file as invalid UTF-8.
            writeFile(path, shown + "\xC3\xA9 and more");
            // Extends the file to its full size without writing the data: the added part reads as
            // zero bytes, which are valid UTF-8 and keep the size the only thing that matters.
            QCOMPARE(::truncate(QFile::encodeName(path).constData(),
                                setup == "large" ? 9 * MiB : 8 * MiB),
                     0);
        }
        struct stat before {};
        ::stat(QFile::encodeName(path).constData(), &before);

        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        editor.scan();
        QCOMPARE(editor.selected(), std::optional<QString>(path));
        QCOMPARE(editor.readOnlyNote(), note);
        QCOMPARE(editor.isReadOnly(), !note.isEmpty());
        QCOMPARE(editor.isPartial(), setup == "large");
        if (setup == "large")
            QCOMPARE(editor.text(), QString::fromLatin1(shown));
        else if (setup != "8 MiB")
            QCOMPARE(editor.text(), QString());
        if (note.isEmpty()) {
            // é takes two bytes but one UTF-16 unit, and every other byte gives one unit, zero
            // bytes included, hence one less than the size in bytes.
            QCOMPARE(editor.text().size(), 8 * MiB - 1); // the two-byte character is one
            return;
        }
        editor.setText("typed over it");
        QVERIFY(!editor.hasUnsavedEdits());
        QVERIFY(!editor.canSave());
        QVERIFY(!editor.save(*editor.current()));
        QVERIFY(drafts.isEmpty());
        // Must come before the file is read back at the end, since its mode still denies reading
        // to a process without special rights.
        plain.reset();
        struct stat after {};
        ::stat(QFile::encodeName(path).constData(), &after);
        // Equal inode numbers show that no new file took its place; an unchanged size and mode
        // alone would not tell.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mode, before.st_mode);
        if (setup == "mode 000")
            QCOMPARE(readFile(path), QByteArray("secret rules"));
    }

    // A link anywhere on a file's way below the project or home folder (a
    // linked .claude or .cursor/rules folder) is shown with where it really
    // leads, and a save into a file outside asks first.
    void linkedFolders_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("file");   // the listed path, under <P> or <H>
        QTest::addColumn<QString>("target"); // where it is written
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("asks");
        QTest::newRow("linked .claude outside")
            << "claude" << "<P>/.claude/CLAUDE.md" << "<T>/shared/CLAUDE.md"
            << "<T>/shared/CLAUDE.md" << true;
        // The linked folder supplies the listed file names, and any file in it becomes editable
        // here, whatever its extension. The question before the first save therefore matters most
        // in such a folder.
        QTest::newRow("linked .cursor/rules into keys")
            << "rules" << "<P>/.cursor/rules/authorized_keys" << "<T>/ssh/authorized_keys"
            << "<T>/ssh/authorized_keys" << true;
        // The inner link must be resolved from the folder it really lies in, T/deep/claude, which
        // gives T/deep/outside.md. Resolving it by text from <P>/.claude would give
        // <P>/outside.md, inside the project, and no question.
        QTest::newRow("../ from inside a linked folder")
            << "climb" << "<P>/.claude/CLAUDE.md" << "<T>/deep/outside.md"
            << "<T>/deep/outside.md" << true;
        // The target is in the project but not below the file's own folder, so it is shown with
        // its full path.
        QTest::newRow("linked folder inside the project")
            << "inside" << "<P>/.claude/CLAUDE.md" << "<P>/config/CLAUDE.md"
            << "<P>/config/CLAUDE.md" << false;
        // A home file may lead anywhere in these dotfiles without a question, while a project file
        // linked to other parts of home asks, as linkTargets() shows.
        QTest::newRow("home's agent folder linked to dotfiles")
            << "home" << "<H>/.claude/CLAUDE.md" << "<H>/dotfiles/claude/CLAUDE.md"
            << "~/dotfiles/claude/CLAUDE.md" << false;
        // Only links below the project folder count. When the folder itself is one, no target is
        // shown, and the files in it are treated as ordinary ones.
        QTest::newRow("the project folder itself a link")
            << "project" << "<P>/CLAUDE.md" << "<T>/real-project/CLAUDE.md" << "" << false;
    }
    void linkedFolders()
    {
        QFETCH(QString, setup);
        QFETCH(QString, file);
        QFETCH(QString, target);
        QFETCH(QString, shown);
        QFETCH(bool, asks);
        const QString T = QFileInfo(P).path() + "/outside-" + QString::number(m_count);
        QString project = P;
        if (setup == "project") {
            // init() has already made P a real folder, which must go before a link can take its
            // path.
            QVERIFY(QDir(P).removeRecursively());
            writeFile(T + "/real-project/CLAUDE.md", "old");
            link(T + "/real-project", P);
        } else if (setup == "claude") {
            writeFile(T + "/shared/CLAUDE.md", "old");
            link(T + "/shared", P + "/.claude");
        } else if (setup == "rules") {
            writeFile(T + "/ssh/authorized_keys", "old");
            link(T + "/ssh", P + "/.cursor/rules");
        } else if (setup == "climb") {
            writeFile(T + "/deep/outside.md", "old");
            // A decoy at the place a text-based resolution would reach. The check at the end of
            // the case shows that it was not written.
            writeFile(P + "/outside.md", "inside the project, not written");
            QVERIFY(QDir().mkpath(T + "/deep/claude"));
            link(T + "/deep/claude", P + "/.claude");
            link("../outside.md", T + "/deep/claude/CLAUDE.md");
        } else if (setup == "inside") {
            writeFile(P + "/config/CLAUDE.md", "old");
            link("config", P + "/.claude");
        } else {
            writeFile(H + "/dotfiles/claude/CLAUDE.md", "old");
            link(H + "/dotfiles/claude", H + "/.claude");
        }
        for (QString* s : {&file, &target, &shown}) {
            s->replace("<P>", P);
            s->replace("<H>", H);
            s->replace("<T>", T);
        }

        ContextDrafts drafts;
        ContextEditor editor(Project{project, std::nullopt, false}, &drafts);
        QSignalSpy confirmation(&editor, &ContextEditor::linkConfirmationNeeded);
        editor.scan();
        editor.select(file);
        QVERIFY(editor.current());
        QVERIFY(editor.current()->exists);
        QCOMPARE(editor.text(), QStringLiteral("old"));
        QCOMPARE(editor.linkShown(), shown);
        // linkTarget() is the full path that is written to, linkShown() its form for display; both
        // are empty when no link counts.
        QCOMPARE(editor.linkTarget(), shown.isEmpty() ? QString() : target);
        editor.setText("new");
        if (asks) {
            QVERIFY(!editor.save(*editor.current()));
            QCOMPARE(confirmation.count(), 1);
            QCOMPARE(confirmation.at(0).at(0).toString(), file);
            QCOMPARE(confirmation.at(0).at(1).toString(), target);
            QCOMPARE(readFile(target), QByteArray("old"));
            editor.confirmLink(file, target);
        }
        QVERIFY(editor.save(*editor.current()));
        // The save after confirmLink() must not ask again, so the count stays at the one question
        // from before.
        QCOMPARE(confirmation.count(), asks ? 1 : 0);
        QCOMPARE(readFile(target), QByteArray("new"));
        if (setup == "climb")
            QCOMPARE(readFile(P + "/outside.md"), QByteArray("inside the project, not written"));
        // Asked about at closing too, until confirmed.
        QCOMPARE(drafts.unconfirmedLinks(H), QStringList());
    }

    // Edits kept over a version someone else wrote put that version in the
    // trash before the save replaces it (or, where the trash cannot take it,
    // in a folder of copies).
    void keptEditsKeepTheDiskVersion_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("into the trash") << "trash";
        QTest::newRow("trash unusable") << "fallback";
        QTest::newRow("through a link") << "link";
        QTest::newRow("saved at closing") << "close";
    }
    void keptEditsKeepTheDiskVersion()
    {
        QFETCH(QString, how);
        const QString trash = cobaltrow::test::dataDir() + "/Trash";
        // Both places are cleared so that the copy gets its plain name: a second trash entry
        // called CLAUDE.md would be given a name of its own, and the checks below look for exact
        // names.
        QDir(trash).removeRecursively();
        QDir(DiskCopy::fallbackRoot()).removeRecursively();
        if (how == "fallback")
            writeFile(trash, "not a folder\n");
        QString written = P + "/CLAUDE.md";
        if (how == "link") {
            // The real file has another name than the link, so the checks can tell which of the
            // two went to the trash.
            written = P + "/notes/memory.md";
            writeFile(written, "base\n");
            link("notes/memory.md", P + "/CLAUDE.md");
        } else {
            writeFile(written, "base\n");
        }
        ContextDrafts drafts;
        ContextEditor editor(Project{P, std::nullopt, false}, &drafts);
        editor.scan();
        editor.setText("base\nmine\n");
        // An agent appends to the file meanwhile.
        writeFile(written, "base\ntheirs\n");
        if (how == "close") {
            QVERIFY(drafts.changedOnDisk(P + "/CLAUDE.md"));
            // At closing nobody answers a conflict, but the replaced version must still be kept.
            // saveAll() therefore makes the same copy as keepEdits().
            QVERIFY(drafts.saveAll().isEmpty());
        } else {
            QVERIFY(!editor.save(*editor.current()));
            QCOMPARE(editor.conflict(), std::optional<QString>(P + "/CLAUDE.md"));
            editor.keepEdits();
        }
        QCOMPARE(readFile(written), QByteArray("base\nmine\n"));
        QVERIFY(!editor.hasUnsavedEdits());
        QString copy;
        if (how == "fallback") {
            // Each copy lies in a subfolder of its own below the fallback root. Its name is not
            // known beforehand, so it is looked up, and there must be just one.
            const QStringList stamps = QDir(DiskCopy::fallbackRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QCOMPARE(stamps.size(), 1);
            copy = DiskCopy::fallbackRoot() + "/" + stamps.first() + "/CLAUDE.md";
            QCOMPARE(editor.status(),
                     std::optional<QString>("Kept the version on disk as " + copy));
        } else {
            // The entry carries the name and path of the real file, not of the link, so restoring
            // it brings back the right file. The path is compared without escapes, so the
            // temporary folder's path must hold only characters that the trash writes unchanged.
            const QString name = how == "link" ? "memory.md" : "CLAUDE.md";
            copy = trash + "/files/" + name;
            QVERIFY(readFile(trash + "/info/" + name + ".trashinfo")
                        .contains("\nPath=" + QFile::encodeName(written) + "\n"));
            if (how != "close")
                QCOMPARE(editor.status(),
                         std::optional<QString>("Moved the version on disk to the trash"));
        }
        QCOMPARE(readFile(copy), QByteArray("base\ntheirs\n"));
        if (how == "link")
            QVERIFY(QFileInfo(P + "/CLAUDE.md").isSymLink());
        // Takes away the plain file of the fallback row so that later cases find a usable trash.
        // In the other rows a folder is there, which remove() does not delete.
        QFile::remove(trash);
    }

    void textDiff_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("diff");
        // Lines are compared without their endings, so a change from LF to CR LF alone gives no
        // diff.
        QTest::newRow("same lines") << "a\nb\n" << "a\r\nb\r\n" << "";
        QTest::newRow("one line changed")
            << "1\n2\n3\n4\n5\n6\n7\n8\n" << "1\n2\n3\n4\nfive\n6\n7\n8\n"
            << "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n";
        QTest::newRow("added at the start") << "b\n" << "a\nb\n" << "@@ -1,1 +1,2 @@\n+a\n b\n";
        // A missing line break at the end of the text is not marked in any way. The line count is
        // written even when it is 1.
        QTest::newRow("removed at the end") << "a\nb" << "a" << "@@ -1,2 +1,1 @@\n a\n-b\n";
        // An empty text has no lines, so its side of the header is 0,0 and not 1,0.
        QTest::newRow("from nothing") << "" << "x\n" << "@@ -0,0 +1,1 @@\n+x\n";
        QTest::newRow("two changes far apart")
            << "x\n1\n2\n3\n4\n5\n6\n7\n8\ny\n" << "X\n1\n2\n3\n4\n5\n6\n7\n8\nY\n"
            << "@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n@@ -7,4 +7,4 @@\n 6\n 7\n 8\n-y\n+Y\n";
    }
    void textDiff()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, diff);
        QCOMPARE(TextDiff::unified(before, after), diff);
    }

    // Past the edit limit the middle shows as replaced whole, still correct.
    void textDiffLimit()
    {
        QString before, after;
        for (int i = 0; i < 50; ++i) {
            before += QStringLiteral("old %1\n").arg(i);
            after += QStringLiteral("new %1\n").arg(i);
        }
        // The arguments 3 and 10 are the context and the edit limit. Fifty lines removed and fifty
        // added make 100 edits, far past 10.
        const QString diff = TextDiff::unified("same\n" + before, "same\n" + after, 3, 10);
        QCOMPARE(diff.count(QStringLiteral("\n-old")), 50);
        QCOMPARE(diff.count(QStringLiteral("\n+new")), 50);
        // The common first line is matched in spite of the limit and appears as context, so each
        // side counts 1 + 50 = 51 lines.
        QVERIFY(diff.startsWith(QStringLiteral("@@ -1,51 +1,51 @@\n same\n")));
    }
};

COBALTROW_TEST_MAIN(ContextEditorTest)
#include "ContextEditorTest.moc"
