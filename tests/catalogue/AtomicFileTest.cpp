// The one atomic write that settings and context files go through.

#include "catalogue/AtomicFile.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// The result of the call is ignored: a missing path leaves the zero-filled struct, so st_ino comes
// back as 0, which writes() takes to mean that no file was there before.
struct stat statOf(const QString& path, bool follow = true)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (follow)
        ::stat(name.constData(), &st);
    else
        ::lstat(name.constData(), &st);
    return st;
}

// QCOMPARE returns from this helper only. A link that cannot be made marks the test failed, but
// the calling test carries on past the call.
void link(const QString& target, const QString& at)
{
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()),
             0);
}

// Everything in `folder`, hidden names included, sorted.
QStringList entries(const QString& folder)
{
    // Broken links, pipes and device nodes are listed only with QDir::System, and the tests create
    // all three. A folder that does not exist gives an empty list, so writes() can name folders
    // that its row never made.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT
private:
    QString D;
    // Gives each run of init() a folder name of its own: atomic-1, atomic-2 and so on.
    int m_count = 0;

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no row finds files left
    // by another.
    void init()
    {
        D = cobaltrow::test::tmpDir() + u"/atomic-%1"_s.arg(++m_count);
        QVERIFY(QDir().mkpath(D));
    }

    void writes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("written"); // the file that holds the bytes afterwards
        QTest::addColumn<uint>("mode");
        QTest::newRow("new file") << u"new"_s << u"f"_s << 0644u;
        QTest::newRow("replaced, mode kept") << u"existing 0640"_s << u"f"_s << 0640u;
        QTest::newRow("through a chain of links") << u"chain"_s << u"real/f"_s << 0600u;
        QTest::newRow("through a dangling link") << u"dangling"_s << u"later/f"_s << 0644u;
    }
    void writes()
    {
        QFETCH(QString, setup);
        QFETCH(QString, written);
        QFETCH(uint, mode);
        const QString path = D + u"/f"_s;
        // The umask belongs to the whole process and affects the mode of new files. Fixing it at
        // 022 makes the expected 0644 independent of the caller's setting; the old mask goes back
        // right after the write.
        const mode_t mask = ::umask(022);
        if (setup == u"existing 0640"_s) {
            writeFile(path, "old");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        } else if (setup == u"chain"_s) {
            writeFile(D + u"/real/f"_s, "old");
            QCOMPARE(::chmod(QFile::encodeName(D + u"/real/f"_s).constData(), 0600), 0);
            // The chain is f, then second, then real/f. One link is absolute and the other
            // relative to D, so both kinds have to be resolved.
            link(u"real/f"_s, D + u"/second"_s);
            link(D + u"/second"_s, path);
        } else if (setup == u"dangling"_s) {
            // Neither later nor later/f exists yet, so this row depends on createFolders below.
            link(u"later/f"_s, path);
        }
        // Follows links to the file itself. 0 means nothing was there, as in the new and dangling
        // rows, and the inode comparison further down is then skipped.
        const ino_t before = statOf(D + u'/' + written).st_ino;

        const AtomicFile::Result r = AtomicFile::write(path, "new bytes", {.createFolders = true});
        ::umask(mask);
        QVERIFY2(r, qPrintable(r.reason));
        QCOMPARE(r.error, 0);
        QCOMPARE(readFile(D + u'/' + written), QByteArray("new bytes"));
        QCOMPARE(statOf(D + u'/' + written).st_mode & 07777, mode_t(mode));
        // Replaced, not rewritten in place: a reader holding the old file
        // keeps reading the old bytes.
        if (before != 0)
            QVERIFY(statOf(D + u'/' + written).st_ino != before);
        if (written != u"f"_s)
            QVERIFY(QFileInfo(path).isSymLink());
        // No temporary file is left anywhere.
        for (const QString& folder : {D, D + u"/real"_s, D + u"/later"_s})
            for (const QString& name : entries(folder))
                QVERIFY2(!name.endsWith(u".tmp"_s), qPrintable(name));
    }

    void newFileMode()
    {
        const mode_t mask = ::umask(022);
        const AtomicFile::Result r =
            AtomicFile::write(D + u"/private"_s, "x", {.newFileMode = 0600});
        ::umask(mask);
        QVERIFY(r);
        QCOMPARE(statOf(D + u"/private"_s).st_mode & 07777, mode_t(0600));
    }

    // Nothing that is not a regular file is ever replaced, and a failure
    // leaves everything as it was.
    void refuses_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("error");
        QTest::newRow("a folder") << u"folder"_s << EISDIR;
        QTest::newRow("a link to a folder") << u"folder link"_s << EISDIR;
        QTest::newRow("a pipe") << u"fifo"_s << EINVAL;
        QTest::newRow("a link to a device") << u"device"_s << EINVAL;
        QTest::newRow("a loop of links") << u"loop"_s << ELOOP;
        QTest::newRow("no folder for it") << u"no folder"_s << ENOENT;
        QTest::newRow("a read-only folder") << u"read-only"_s << EACCES;
    }
    void refuses()
    {
        QFETCH(QString, setup);
        QFETCH(int, error);
        QString path = D + u"/f"_s;
        // Filled only for the read-only row, and ended by reset() before the folder's permissions
        // are restored.
        std::optional<cobaltrow::test::Unprivileged> plain;
        if (setup == u"folder"_s) {
            QVERIFY(QDir().mkpath(path + u"/inside"_s));
        } else if (setup == u"folder link"_s) {
            QVERIFY(QDir().mkpath(D + u"/elsewhere"_s));
            link(D + u"/elsewhere"_s, path);
        } else if (setup == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (setup == u"device"_s) {
            // A device node of our own (the system's null device), never the
            // system's file itself.
            if (::mknod(QFile::encodeName(D + u"/null"_s).constData(), S_IFCHR | 0666,
                        makedev(1, 3)) != 0)
                QSKIP("cannot make a device node here");
            link(D + u"/null"_s, path);
        } else if (setup == u"loop"_s) {
            link(D + u"/g"_s, path);
            link(path, D + u"/g"_s);
        } else if (setup == u"no folder"_s) {
            path = D + u"/missing/f"_s;
        } else {
            // With 0555 on the folder no name can be added or replaced in it, even though f
            // already exists. Root ignores those bits, hence the dropped rights.
            writeFile(path, "old");
            QCOMPARE(::chmod(QFile::encodeName(D).constData(), 0555), 0);
            plain.emplace();
            if (!plain->ok())
                QSKIP("cannot drop the right to write anywhere");
        }
        // Taken after the setup, so the later comparison shows a leftover temporary file or a
        // newly made folder.
        const QStringList before = entries(D);
        // createFolders is not set here, so the missing folder has to be reported as ENOENT
        // instead of being made.
        const AtomicFile::Result r = AtomicFile::write(path, "new");
        plain.reset();
        ::chmod(QFile::encodeName(D).constData(), 0755);
        QCOMPARE(r.error, error);
        QVERIFY(!r);
        QVERIFY(!r.reason.isEmpty());
        // The EINVAL rows only have to give some reason; the others must give exactly the text of
        // describe().
        if (error != EINVAL)
            QCOMPARE(r.reason, AtomicFile::describe(error));
        QCOMPARE(entries(D), before);
        if (setup == u"read-only"_s)
            QCOMPARE(readFile(path), QByteArray("old"));
        if (setup == u"device"_s)
            QVERIFY(S_ISCHR(statOf(D + u"/null"_s).st_mode));
    }
};

COBALTROW_TEST_MAIN(AtomicFileTest)
#include "AtomicFileTest.moc"
