// A context file that stops being a writable file between the scan and the
// save: the save fails with the system's reason, the edited text stays in the
// editor and nothing on disk changes.

#include "TreeHash.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include "context/ContextDrafts.h"
#include "context/ContextEditor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {} // namespace

// Drives a ContextEditor, and in the second test a ContextDrafts store, against real files in a
// temporary folder, and swaps the edited file for something else once the editor has loaded it.
// The first test follows one editor from scan and edit through a failing save to a repaired path
// and a working save. The second lets the editor go out of scope with unsaved edits, so that they
// live on only in the drafts, and then saves those. Both hash a folder after the swap and again
// after the failing save, so the swap has to be complete before the first hash.
class FaultContextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Two files times four replacements give eight rows. The nested file matters for the last
    // replacement: its parent is .cursor/rules, while the parent of CLAUDE.md is the project
    // folder itself.
    void replacedBetweenScanAndSave_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("replacement");
        for (const char* file : {"CLAUDE.md", ".cursor/rules/style.mdc"})
            for (const char* replacement :
                 {"folder", "link to a folder", "link to a link to a folder", "parent is a file"})
                QTest::addRow("%s, %s", file, replacement)
                    << QString::fromLatin1(file) << QString::fromLatin1(replacement);
    }
    void replacedBetweenScanAndSave()
    {
        QFETCH(QString, file);
        QFETCH(QString, replacement);
        QTemporaryDir root(cobaltrow::test::tmpDir() + u"/ctx-XXXXXX"_s);
        const QString project = root.filePath(u"project"_s);
        const QString path = project + u'/' + file;
        writeFile(path, "# Rules\n");
        writeFile(project + u"/AGENTS.md"_s, "agents\n");

        ContextEditor editor(Project{project, std::nullopt, true});
        editor.scan();
        editor.select(path);
        QCOMPARE(editor.text(), u"# Rules\n"_s);
        const QString edited = u"# Rules\n\nKeep this text.\n"_s;
        editor.setText(edited);
        // This copy is made while the path is still a plain file. Both saves below get the same
        // record, so the second one has to work without a new scan.
        const std::optional<ContextFile> current = editor.current();
        QVERIFY(current);

        // Between the scan and the save the file becomes something else.
        QVERIFY(QFile::remove(path));
        // Outside the project but inside the root, so the hash of the root would also show a save
        // that followed a link and wrote here.
        const QString elsewhere = root.filePath(u"elsewhere"_s);
        writeFile(elsewhere + u"/kept.txt"_s, "kept\n");
        if (replacement == u"folder"_s) {
            // The file inside keeps the folder from being empty, so neither a plain rmdir nor a
            // rename over it could clear the way.
            writeFile(path + u"/inside.txt"_s, "inside\n");
        } else if (replacement == u"link to a folder"_s) {
            QVERIFY(QFile::link(elsewhere, path));
        } else if (replacement == u"link to a link to a folder"_s) {
            QVERIFY(QFile::link(elsewhere, root.filePath(u"hop"_s)));
            // The path leads to hop and hop leads to the folder, so following one link only finds
            // another link.
            QVERIFY(QFile::link(root.filePath(u"hop"_s), path));
        } else {
            // For CLAUDE.md this removes the whole project, AGENTS.md included. The folder has to
            // go first because a file cannot take its name while it exists.
            const QString parent = QFileInfo(path).path();
            QVERIFY(QDir(parent).removeRecursively());
            writeFile(parent, "a file where the folder was\n");
        }
        const TreeHash before = treeHash(root.path());

        QVERIFY(!editor.save(*current));
        QVERIFY(editor.status());
        QVERIFY2(editor.status()->startsWith(u"Save failed: "_s), qPrintable(*editor.status()));
        QVERIFY(editor.status()->size() > u"Save failed: "_s.size());
        QCOMPARE(editor.text(), edited);
        // The saved text is still the one read at the start. It differs from the edited text,
        // which is why saving stays possible.
        QCOMPARE(editor.saved(), u"# Rules\n"_s);
        QVERIFY(editor.canSave());
        QCOMPARE(treeHash(root.path()), before);

        // Once the path is a file's again, the same text saves.
        if (replacement == u"parent is a file"_s)
            QVERIFY(QFile::remove(QFileInfo(path).path()));
        else if (QFileInfo(path).isSymLink())
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(QDir(path).removeRecursively());
        // In the "parent is a file" rows the parent is gone by now, so this save also has to
        // create the missing folder.
        QVERIFY(editor.save(*current));
        QCOMPARE(editor.status(), std::optional<QString>(u"Saved"_s));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), edited);
        QFile kept(elsewhere + u"/kept.txt"_s);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept\n"));
    }

    // Edits left in another project's tab are written when the window
    // closes; a file that became a folder (or a link to one) in between fails
    // with the system's reason, keeps its edits and changes nothing on disk.
    void draftSavedAtCloseAfterReplacement_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("link to a folder") << u"link to a folder"_s;
    }
    void draftSavedAtCloseAfterReplacement()
    {
        QFETCH(QString, replacement);
        QTemporaryDir root(cobaltrow::test::tmpDir() + u"/ctx-XXXXXX"_s);
        const QString project = root.filePath(u"project"_s);
        const QString path = project + u"/CLAUDE.md"_s;
        const QString other = project + u"/AGENTS.md"_s;
        writeFile(path, "old\n");
        writeFile(other, "agents\n");
        // Declared outside the block because the editor holds a pointer to it and must be gone
        // first.
        ContextDrafts drafts;
        {
            ContextEditor editor(Project{project, std::nullopt, true}, &drafts);
            editor.scan();
            // Nothing was selected by hand: the scan itself has to pick CLAUDE.md, as the draft
            // expected under that path shows.
            editor.setText(u"edited\n"_s);
            editor.select(other);
            editor.setText(u"agents, edited\n"_s);
        }
        QVERIFY(QFile::remove(path));
        const QString elsewhere = root.filePath(u"elsewhere"_s);
        writeFile(elsewhere + u"/kept.txt"_s, "kept\n");
        if (replacement == u"folder"_s)
            writeFile(path + u"/inside.txt"_s, "inside\n");
        else
            QVERIFY(QFile::link(elsewhere, path));
        // Only this folder is hashed, since saveAll is expected to write AGENTS.md inside the
        // project.
        const TreeHash before = treeHash(elsewhere);

        const QList<ContextDrafts::Failure> failures = drafts.saveAll();
        // Of two drafts one fails, and that must not stop the other: AGENTS.md is written and its
        // draft dropped.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).path, path);
        QVERIFY(!failures.at(0).message.isEmpty());
        QCOMPARE(drafts.paths(), QStringList{path});
        QCOMPARE(drafts.find(path)->text, u"edited\n"_s);
        QCOMPARE(treeHash(elsewhere), before);
        QFile agents(other);
        QVERIFY(agents.open(QIODevice::ReadOnly));
        QCOMPARE(agents.readAll(), QByteArray("agents, edited\n"));
    }
};

COBALTROW_TEST_MAIN(FaultContextTest)
#include "FaultContextTest.moc"
