#include "transcripts/Listing.h"
#include "catalogue/Project.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Creates the parent folders first, so path must contain a slash. A failed write aborts the run,
// because QVERIFY in a helper would only leave the helper and the test would go on with missing
// data.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The path goes into the JSON unescaped, so it must not hold quotes or backslashes.
QByteArray cwdLine(const QString& cwd)
{
    return "{\"type\":\"user\",\"cwd\":\"" + cwd.toUtf8() + "\"}\n";
}

// Keeps the order of the list, so that callers can check sorting as well as content.
QStringList names(const QList<Project>& projects)
{
    QStringList out;
    for (const Project& p : projects)
        out << p.displayName();
    return out;
}

// Compares paths exactly, so "/w/app" does not match "/w/app/". The pointer refers into the list
// and is valid only while that list lives unchanged.
const Project* find(const QList<Project>& projects, const QString& path)
{
    for (const Project& p : projects)
        if (p.path == path)
            return &p;
    return nullptr;
}

} // namespace

class DiscoveryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void root()
    {
        QCOMPARE(claudeProjectsRoot(), cobaltrow::test::homeDir() + u"/.claude/projects"_s);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"/w/app"_s << u"app"_s;
        // The part after the last slash is empty here, so the name has to come from the part
        // before it.
        QTest::newRow("trailing slash") << u"/w/app/"_s << u"app"_s;
        QTest::newRow("root") << u"/"_s << u"/"_s;
    }
    void displayName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((Project{path, {}, false}.displayName()), name);
    }

    void encode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        // Underscore and dot become dashes just like the slash, so different paths can share one
        // folder name.
        QTest::newRow("ascii") << u"/Users/jo/my_app.beta"_s << u"-Users-jo-my-app-beta"_s;
        QTest::newRow("space") << u"/Users/jo/Proj 1"_s << u"-Users-jo-Proj-1"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("dash") << u"/a-b"_s << u"-a-b"_s;
        // The base letter and its accent count as one character and are kept as they are, without
        // composing them into U+00E9.
        QTest::newRow("combining accent stays whole")
            << u"/e\u0301t\u00e9"_s << u"-e\u0301t\u00e9"_s;
        // The emoji takes two UTF-16 units but gives one dash; the other dash before "b" is the
        // slash.
        QTest::newRow("emoji is one dash") << u"/a/\U0001F600b"_s << u"-a--b"_s;
        QTest::newRow("flag is one dash") << u"/\U0001F1EF\U0001F1F5"_s << u"--"_s;
        // Five code points, three emoji and two joiners, form one visible character and so give
        // one dash.
        QTest::newRow("family emoji is one dash")
            << u"x\U0001F468\u200D\U0001F469\u200D\U0001F467y"_s << u"x-y"_s;
        QTest::newRow("digits of other scripts") << u"/\u0661\u0662"_s << u"-\u0661\u0662"_s;
        QTest::newRow("numeric only: fraction, roman") << u"\u00bd\u216b"_s << u"\u00bd\u216b"_s;
        QTest::newRow("CJK") << u"/\u65e5\u672c"_s << u"-\u65e5\u672c"_s;
        // Without a base letter the mark is no letter of its own and is replaced.
        QTest::newRow("lone combining mark") << u"\u0301x"_s << u"-x"_s;
        QTest::newRow("symbols") << u"a$b\u00a9c"_s << u"a-b-c"_s;
    }
    void encode()
    {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        QCOMPARE(encodeClaudeDir(path), encoded);
    }

    void sort_data()
    {
        QTest::addColumn<QStringList>("in");
        QTest::addColumn<QStringList>("out");
        QTest::newRow("case") << QStringList{u"Zeta"_s, u"alpha"_s, u"Beta"_s}
                              << QStringList{u"alpha"_s, u"Beta"_s, u"Zeta"_s};
        // Full mapping: U+0130 lower-cases to "i" + U+0307, which sorts after "iz".
        QTest::newRow("full lower-case")
            << QStringList{u"\u0130"_s, u"iz"_s} << QStringList{u"iz"_s, u"\u0130"_s};
        // NFC: a decomposed e-acute is U+00E9, after "f".
        QTest::newRow("nfc") << QStringList{u"e\u0301x"_s, u"f"_s}
                             << QStringList{u"f"_s, u"e\u0301x"_s};
        // Code points, not UTF-16 units: U+FF41 comes before U+1F600.
        QTest::newRow("code point order") << QStringList{u"\U0001F600"_s, u"\uff41"_s}
                                          << QStringList{u"\uff41"_s, u"\U0001F600"_s};
        // All three lower-case to "app", so only a stable sort keeps the input order.
        QTest::newRow("stable for equal keys") << QStringList{u"App"_s, u"app"_s, u"APP"_s}
                                               << QStringList{u"App"_s, u"app"_s, u"APP"_s};
    }
    void sort()
    {
        QFETCH(QStringList, in);
        QFETCH(QStringList, out);
        // Each name becomes the last part of a path under /p/, so displayName() gives the same
        // name back after sorting.
        QList<Project> projects;
        for (const QString& n : in)
            projects.append({u"/p/"_s + n, {}, false});
        sortProjects(projects);
        QCOMPARE(names(projects), out);
    }

    void emptyHome() { QVERIFY(discoverProjects({}).isEmpty()); }

    // Whatever order the file system keeps a folder's names in, a listing
    // gives them in byte order, so ties (two projects of one name, two
    // folders naming one path) are decided the same everywhere.
    void listingOrder()
    {
        const QString folder = cobaltrow::test::tmpDir() + u"/listing"_s;
        QVERIFY(QDir().mkpath(folder));
        QStringList made;
        for (int i = 59; i >= 0; --i) {
            made << u"n%1.jsonl"_s.arg(i * 7919 % 60, 2, 10, QChar(u'0'));
            cobaltrow::test::writeText((folder + u'/' + made.last()).toStdString(), "");
        }
        cobaltrow::test::writeText((folder + u"/B.txt"_s).toStdString(), "");
        QStringList sorted = made;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(Listing::transcripts(folder), sorted);
        QCOMPARE(Listing::entries(folder).first(), u"B.txt"_s);
    }

    void discovery()
    {
        const QString root = claudeProjectsRoot();
        const QByteArray summary = "{\"type\":\"summary\",\"summary\":\"s\"}\n";
        // Lines without "cwd" first, the fourth non-empty one names the folder.
        write(root + u"/-w-app/s1.jsonl"_s,
              summary + "\n" + summary + "[1]\n" + cwdLine(u"/w/app"_s));
        // A second folder naming the same path: the one listed later wins.
        write(root + u"/-w-app-copy/s2.jsonl"_s, cwdLine(u"/w/app"_s));
        // No transcripts, or only upper-case extensions: the name gives the path.
        QDir().mkpath(root + u"/-Users-jo-notes"_s);
        // Were this file read, "/nope" would show up. Instead each dash of the folder name turns
        // into a slash, giving /Users/jo/my/app.
        write(root + u"/-Users-jo-my-app/X.JSONL"_s, cwdLine(u"/nope"_s));
        // The first transcript probed names nothing; the next one does.
        write(root + u"/-p-q/a.jsonl"_s, summary);
        // The folder name alone would give /p/q, so finding /p/q2 shows that the second transcript
        // was read.
        write(root + u"/-p-q/b.jsonl"_s, cwdLine(u"/p/q2"_s));
        // Folder named like a transcript inside, a plain file and links.
        QDir().mkpath(root + u"/-f-g/dir.jsonl"_s);
        write(root + u"/plain.txt"_s, "x");
        // The relative target is the link's own name, so following it never ends.
        QVERIFY(::symlink("loop", QFile::encodeName(root + u"/loop"_s).constData()) == 0);
        QVERIFY(::symlink("/nonexistent/target",
                          QFile::encodeName(root + u"/dangling"_s).constData()) == 0);
        // The transcript folder of an added /w/app/ (trailing slash).
        QDir().mkpath(root + u"/-w-app-"_s);

        // One added path that transcripts also name, one that differs only by its trailing slash,
        // and one without a folder.
        const QList<Project> projects =
            discoverProjects({u"/w/app"_s, u"/w/app/"_s, u"/gone/away"_s});

        const Project* app = find(projects, u"/w/app"_s);
        QVERIFY(app);
        QVERIFY(app->added);
        // Which of the two folders is listed later depends on the order of Listing::entries(), so
        // the expected one is worked out from that call.
        QString later;
        for (const QString& n : Listing::entries(root))
            if (n == u"-w-app"_s || n == u"-w-app-copy"_s)
                later = n;
        QCOMPARE(app->claudeDir, std::optional<QString>(root + u'/' + later));

        const Project* notes = find(projects, u"/Users/jo/notes"_s);
        QVERIFY(notes && !notes->added);
        QCOMPARE(notes->claudeDir, std::optional<QString>(root + u"/-Users-jo-notes"_s));
        QVERIFY(find(projects, u"/Users/jo/my/app"_s));
        QVERIFY(find(projects, u"/p/q2"_s));
        QVERIFY(find(projects, u"/f/g"_s));

        // The trailing slash is not normalised away: this is a project apart from /w/app, with its
        // own transcript folder.
        const Project* slash = find(projects, u"/w/app/"_s);
        QVERIFY(slash && slash->added);
        QCOMPARE(slash->claudeDir, std::optional<QString>(root + u"/-w-app-"_s));

        const Project* gone = find(projects, u"/gone/away"_s);
        QVERIFY(gone && gone->added);
        // An added project stays in the list without a transcript folder; its claudeDir is then
        // unset.
        QVERIFY(!gone->claudeDir);

        // Nothing else: plain files and dangling or looping links are skipped.
        QCOMPARE(projects.size(), 7);
        // Plain toLower() is enough here because all names are ASCII. Three projects are called
        // "app", and as only names are compared, their order among themselves is not checked.
        QStringList sorted = names(projects);
        QStringList expected = sorted;
        std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
            return a.toLower() < b.toLower();
        });
        QCOMPARE(sorted, expected);
    }

    // A project folder is an absolute path: a transcript naming an empty or
    // relative one names no folder, and the next transcript, or the folder's
    // own name, gives the path. Nothing is taken from where the program runs.
    void folderMustBeAbsolute_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::newRow("empty") << QString();
        QTest::newRow("parent of parent") << u"../.."_s;
        QTest::newRow("relative") << u"src/app"_s;
        QTest::newRow("here") << u"."_s;
    }
    void folderMustBeAbsolute()
    {
        QFETCH(QString, cwd);
        const QString root = cobaltrow::test::tmpDir() + u"/absolute-"_s + QTest::currentDataTag();
        write(root + u"/-w-site/a.jsonl"_s, cwdLine(cwd));
        write(root + u"/-w-other/a.jsonl"_s, cwdLine(cwd));
        write(root + u"/-w-other/b.jsonl"_s, cwdLine(cwd) + cwdLine(u"/w/real"_s));
        write(root + u"/-w-other/c.jsonl"_s, cwdLine(u"/w/real"_s));

        const QList<Project> projects = discoverProjects({cwd, u"../added"_s}, root);
        QStringList paths;
        for (const Project& p : projects)
            paths << p.path;
        paths.sort();
        QCOMPARE(paths, (QStringList{u"/w/real"_s, u"/w/site"_s}));
        QCOMPARE(find(projects, u"/w/site"_s)->claudeDir,
                 std::optional<QString>(root + u"/-w-site"_s));
    }
};

COBALTROW_TEST_MAIN(DiscoveryTest)
#include "DiscoveryTest.moc"
