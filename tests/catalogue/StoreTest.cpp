/*
 * Drives a Store over real transcript files and checks what it publishes: projects, sessions,
 * selection and the signals between them. A test writes files with write() and transcript(),
 * starts a reload or lets the Store start one, waits while events are processed, and then compares
 * the result with fixed values or with fullReload(), which reads the same files through a new
 * Store. The tests share the folders on disk, so init() empties them before each one. What to wait
 * on depends on who started the reload: waitFor() needs its future, waitForQueuedReload() and
 * settle() watch loadingChanged instead.
 */
#include "catalogue/Store.h"
#include "catalogue/PriceStore.h"
#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/Listing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString root()
{
    return claudeProjectsRoot();
}

// Creates missing parent folders first, so the path must contain a slash. The default mode empties
// the existing file and writes into it; Append makes it grow. A failure ends the whole program,
// because a QVERIFY here would only return from this helper and let the test go on with wrong
// files.
void write(const QString& path, const QByteArray& bytes,
           QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | mode) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Half past the given second, counted from 06:00:00: 301 gives 06:05:01.5Z. The hour is fixed, so
// `second` must stay below 3600.
QByteArray ts(int second)
{
    return QByteArray("2024-06-10T06:") + QByteArray::number(second / 60).rightJustified(2, '0') +
           ':' + QByteArray::number(second % 60).rightJustified(2, '0') + ".5Z";
}

// A transcript of one folder: a cwd line, a prompt, and `records` assistant
// messages starting at `second`.
QByteArray transcript(const QString& cwd, int second, int records, const QByteArray& model = "opus")
{
    // The prompt is at `second` and message i at second + i + 1, so a call with 0 and 2 covers
    // 06:00:00.5 to 06:00:02.5. With 0 records only the prompt line is left.
    QByteArray out = "{\"type\":\"user\",\"cwd\":\"" + cwd.toUtf8() + "\",\"timestamp\":\"" +
                     ts(second) + "\",\"message\":{\"content\":\"prompt " +
                     QByteArray::number(second) + "\"}}\n";
    // Message ids are built from the start second, m0 and m1 for a start at 0, m9000 onwards for
    // 90. Text appended with another start second therefore brings new messages instead of
    // continuing old ones. The input count runs from 1, which the rewrite in
    // incrementalEqualsFull() relies on.
    for (int i = 0; i < records; ++i)
        out += "{\"type\":\"assistant\",\"timestamp\":\"" + ts(second + i + 1) +
               "\",\"message\":{\"id\":\"m" + QByteArray::number(second * 100 + i) +
               "\",\"model\":\"" + model +
               "\",\"usage\":{\"input_tokens\":" + QByteArray::number(i + 1) +
               ",\"output_tokens\":2}}}\n";
    return out;
}

// Events are processed while waiting, so whatever the Store has queued for this thread can run. On
// a timeout the test is marked as failed, but QVERIFY returns only from here and the caller goes
// on.
void waitFor(const QFuture<void>& f)
{
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 300000));
}

// Waits for a reload that addProject or removeProject started.
void waitForQueuedReload(Store& store)
{
    // Counts from this call on, so call it before events are processed again after the add or
    // remove. Two signals are needed, loading on and loading off; checking loading() alone would
    // succeed at once, before the queued reload has begun.
    QSignalSpy spy(&store, &Store::loadingChanged);
    QVERIFY(QTest::qWaitFor([&] { return spy.count() >= 2 && !store.loading(); }, 300000));
}

// Waits until no reload has run for a while: a following Store reloads once
// more after its watches are added.
void settle(Store& store)
{
    // Each round waits for the running reload to end and then watches for 1.3 seconds, longer than
    // the second that lies between two reloads of a following Store. Comparing the signal count
    // also catches a reload that began and ended within that pause.
    QSignalSpy spy(&store, &Store::loadingChanged);
    for (int round = 0; round < 20; ++round) {
        QVERIFY(QTest::qWaitFor([&] { return !store.loading(); }, 300000));
        const qsizetype seen = spy.count();
        QTest::qWait(1300);
        if (spy.count() == seen && !store.loading())
            return;
    }
    QFAIL("the Store never stopped reloading");
}

// -1 means that there is no such session, which a session with 0 records must not be taken for;
// the removal step of followsTheDisk() waits for it.
qsizetype recordsOf(const Store& store, const QString& project, const QString& id)
{
    for (const Session& s : store.sessionsFor(project))
        if (s.id == id)
            return s.records.size();
    return -1;
}

// The second folder holds projects.json, the saved list of added projects, which would otherwise
// show up in the next test.
void reset()
{
    QDir(cobaltrow::test::homeDir() + u"/.claude"_s).removeRecursively();
    QDir(PriceStore::dir()).removeRecursively();
}

// The published state, for comparing two Stores.
struct Snapshot {
    // Holds only what a reload publishes. Figures about the work done, such as filesRead, are left
    // out, so a reload that read one file can equal one that read them all.
    QList<Project> projects;
    SessionMap sessions;
    std::optional<QString> selection;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Store& s)
{
    return {s.projects(), s.sessions(), s.selection()};
}

// Saves the list before the new Store exists, so the reload works with it. This replaces the saved
// list, with an empty one by default, so a test that has added projects must pass them. The new
// Store also picks its own selection, so snapshots are equal only if the compared Store has that
// same one selected.
Snapshot fullReload(const QStringList& added = {})
{
    PriceStore::saveAdded(added);
    Store fresh;
    waitFor(fresh.reload());
    return snapshot(fresh);
}

} // namespace

class StoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function, so a test that failed halfway leaves nothing
    // to the next.
    void init() { reset(); }

    void reloadPublishesInOrder()
    {
        write(root() + u"/-w-b/s1.jsonl"_s, transcript(u"/w/b"_s, 0, 2));
        write(root() + u"/-w-a/s2.jsonl"_s, transcript(u"/w/a"_s, 0, 1));
        // Without a transcript there is no cwd line to take the path from, so /w/empty below has
        // to come from the folder name.
        QDir().mkpath(root() + u"/-w-empty"_s);

        Store store;
        QStringList events;
        connect(&store, &Store::projectsChanged, this, [&] { events << u"projects"_s; });
        connect(&store, &Store::sessionsChanged, this, [&] { events << u"sessions"_s; });
        connect(&store, &Store::selectionChanged, this, [&] { events << u"selection"_s; });
        connect(&store, &Store::loadingChanged, this,
                [&] { events << (store.loading() ? u"loading"_s : u"loaded"_s); });
        const QFuture<void> f = store.reload();
        // Loading is on as soon as reload() returns, but nothing is published until events are
        // processed.
        QVERIFY(store.loading());
        QVERIFY(store.projects().isEmpty());
        waitFor(f);
        // Selection comes after both lists, so whoever handles selectionChanged finds the project
        // and its sessions already there. Loading goes off last, when everything is in place.
        QCOMPARE(events, (QStringList{u"loading"_s, u"projects"_s, u"sessions"_s, u"selection"_s,
                                      u"loaded"_s}));
        QCOMPARE(store.projects().size(), 3);
        QCOMPARE(store.selection(), std::optional<QString>(u"/w/a"_s));
        QCOMPARE(store.selected()->path, u"/w/a"_s);
        // Asks with contains() because value() gives an empty list for a missing key too, which
        // would hide a project without an entry.
        for (const Project& p : store.projects())
            QVERIFY(store.sessions().contains(p.path));
        QVERIFY(store.sessions().value(u"/w/empty"_s).isEmpty());
        QCOMPARE(store.sessions().value(u"/w/b"_s).at(0).records.size(), 2);

        // A second reload with the selection still listed leaves it alone.
        events.clear();
        store.setSelection(u"/w/b"_s);
        // Drops what setSelection() itself signalled, so that the comparison below sees only the
        // reload.
        events.clear();
        waitFor(store.reload());
        QCOMPARE(events, (QStringList{u"loading"_s, u"projects"_s, u"sessions"_s, u"loaded"_s}));
        QCOMPARE(store.selection(), std::optional<QString>(u"/w/b"_s));

        // The selected project disappears: the first one is selected.
        QDir(root() + u"/-w-b"_s).removeRecursively();
        waitFor(store.reload());
        QCOMPARE(store.selection(), std::optional<QString>(u"/w/a"_s));

        // Nothing left: no selection.
        QDir(root()).removeRecursively();
        waitFor(store.reload());
        QVERIFY(store.projects().isEmpty());
        QVERIFY(!store.selection());
        QVERIFY(!store.selected());
    }

    void sessionOrder()
    {
        // Newest start first: 100, then the two at 50, then 0. The ties differ in length, 1 and 3
        // records, so their end times must not decide. none.jsonl has no session, and other.txt
        // would come first with its start at 200 if the suffix did not matter.
        const QString dir = root() + u"/-w-a"_s;
        write(dir + u"/old.jsonl"_s, transcript(u"/w/a"_s, 0, 1));
        write(dir + u"/new.jsonl"_s, transcript(u"/w/a"_s, 100, 1));
        write(dir + u"/tie1.jsonl"_s, transcript(u"/w/a"_s, 50, 1));
        write(dir + u"/tie2.jsonl"_s, transcript(u"/w/a"_s, 50, 3));
        write(dir + u"/none.jsonl"_s, "not json\n");
        write(dir + u"/other.txt"_s, transcript(u"/w/a"_s, 200, 1));
        Store store;
        waitFor(store.reload());
        const QList<Session> sessions = store.sessions().value(u"/w/a"_s);
        QStringList ids;
        for (const Session& s : sessions)
            ids << s.id;
        // Ties keep the listing order.
        QStringList listed;
        // The order of the two is asked from Listing instead of being assumed. Cutting 6
        // characters removes the suffix, so tie1.jsonl gives tie1.
        for (const QString& n : Listing::entries(dir))
            if (n.startsWith(u"tie"_s))
                listed << n.chopped(6);
        QCOMPARE(ids, (QStringList{u"new"_s, listed[0], listed[1], u"old"_s}));
    }

    // Parsing in parallel gives what one file after another would: listing
    // order, then the stable sort by start time.
    void parallelEqualsSequential()
    {
        const QString dir = root() + u"/-w-many"_s;
        // Only four start times, 0, 10, 20 and 30, for 60 files: 15 files share each one, so a
        // result put together in the order the parses finish would show. Every seventh file has a
        // prompt but no records.
        for (int i = 0; i < 60; ++i)
            write(dir + u"/s%1.jsonl"_s.arg(i), transcript(u"/w/many"_s, (i % 4) * 10, i % 7));
        Store store;
        waitFor(store.reload());
        QList<Session> expected;
        for (const QString& name : Listing::transcripts(dir))
            if (auto s = ClaudeTranscript::parse(dir + u'/' + name))
                expected << *s;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Session& a, const Session& b) { return a.start > b.start; });
        QCOMPARE(store.sessions().value(u"/w/many"_s), expected);
    }

    void destroyedWhileLoading()
    {
        write(root() + u"/-w-a/s.jsonl"_s, transcript(u"/w/a"_s, 0, 1));
        auto* store = new Store;
        // No event is processed between the start and the delete, so the Store is gone before it
        // can publish. The future is a copy and outlives it.
        const QFuture<void> f = store->reload();
        delete store;
        QTest::qWait(50);
        // Either end will do, finished or cancelled; what must not happen is a future that stays
        // open for its waiters.
        QVERIFY(QTest::qWaitFor([&] { return f.isFinished() || f.isCanceled(); }, 300000));
    }

    void addAndRemove()
    {
        write(root() + u"/-w-a/s.jsonl"_s, transcript(u"/w/a"_s, 0, 1));
        Store store;
        waitFor(store.reload());
        const QString file = PriceStore::dir() + u"/projects.json"_s;

        // Selection and saved list change within the call, but the project list only with the
        // reload that follows. Until then the selected path need not be among the projects.
        store.addProject(u"/x/added"_s);
        QCOMPARE(store.selection(), std::optional<QString>(u"/x/added"_s));
        QCOMPARE(PriceStore::loadAdded(), QStringList{u"/x/added"_s});
        waitForQueuedReload(store);
        QCOMPARE(store.projects().size(), 2);
        QCOMPARE(store.selected()->path, u"/x/added"_s);
        QVERIFY(store.selected()->added);
        QVERIFY(!store.selected()->claudeDir);

        // Adding it again: the file is left alone, the selection moves, a reload runs.
        struct stat before;
        // The inode number shows whether the list was saved again. A save puts a new file in place
        // of the old one, so an equal number means no save, even where the content would have been
        // the same.
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
        store.setSelection(u"/w/a"_s);
        store.addProject(u"/x/added"_s);
        QCOMPARE(store.selection(), std::optional<QString>(u"/x/added"_s));
        waitForQueuedReload(store);
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(store.added(), QStringList{u"/x/added"_s});

        // Removing a discovered project that was never added rewrites the
        // file unchanged and clears the selection; the reload selects again.
        const Project discovered = store.projects().at(0).path == u"/w/a"_s
                                       ? store.projects().at(0)
                                       : store.projects().at(1);
        // Selected first, so that the removal has a selection to clear.
        store.setSelection(discovered.path);
        store.removeProject(discovered);
        QVERIFY(!store.selection());
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QVERIFY(after.st_ino != before.st_ino);
        waitForQueuedReload(store);
        // Still two: the transcript folder of /w/a is on disk, so the reload finds the project
        // again.
        QCOMPARE(store.projects().size(), 2);
        QVERIFY(store.selection());

        // Removing the added one: gone after the reload.
        const Project added = *std::find_if(store.projects().begin(), store.projects().end(),
                                            [](const Project& p) { return p.added; });
        store.removeProject(added);
        waitForQueuedReload(store);
        QCOMPARE(store.projects().size(), 1);
        QVERIFY(store.added().isEmpty());
        QCOMPARE(PriceStore::loadAdded(), QStringList());

        // An added folder that also has a transcript folder comes back as discovered.
        store.addProject(u"/w/a"_s);
        waitForQueuedReload(store);
        // The saved path and the transcript folder both stand for /w/a and must give one project
        // marked as added, not two.
        QCOMPARE(store.projects().size(), 1);
        QVERIFY(store.projects().at(0).added);
        store.removeProject(store.projects().at(0));
        waitForQueuedReload(store);
        // Removing takes away only the mark; the transcripts keep the project in the list.
        QCOMPARE(store.projects().size(), 1);
        QVERIFY(!store.projects().at(0).added);
    }

    void subagents()
    {
        const QString dir = root() + u"/-w-a"_s;
        write(dir + u"/parent.jsonl"_s, transcript(u"/w/a"_s, 0, 2));
        write(dir + u"/parent/subagents/agent-1.jsonl"_s, transcript(u"/w/a"_s, 1, 2, "haiku"));
        write(dir + u"/parent/subagents/agent-2.jsonl"_s, transcript(u"/w/a"_s, 300, 1, "haiku"));
        // From here to folder.jsonl nothing may add a record: a file without a usable line, a
        // wrong suffix, a file one level too deep and a folder with the right suffix. The two
        // readable ones hold 5 records each, so taking either in would break the count of 5 below.
        write(dir + u"/parent/subagents/empty.jsonl"_s, "garbage\n");
        write(dir + u"/parent/subagents/notes.txt"_s, transcript(u"/w/a"_s, 2, 5));
        write(dir + u"/parent/subagents/deeper/x.jsonl"_s, transcript(u"/w/a"_s, 2, 5));
        QDir().mkpath(dir + u"/parent/subagents/folder.jsonl"_s);
        // A transcript without a session adds nothing, and neither do its sub-agents.
        write(dir + u"/broken.jsonl"_s, "{}\n");
        write(dir + u"/broken/subagents/a.jsonl"_s, transcript(u"/w/a"_s, 5, 1));
        // A sub-agent folder whose transcript is gone makes an archived
        // session of its own, dated by its records, without a prompt.
        write(dir + u"/orphan/subagents/a.jsonl"_s, transcript(u"/w/a"_s, 5, 1));

        Store store;
        waitFor(store.reload());
        const QList<Session> sessions = store.sessions().value(u"/w/a"_s);
        QCOMPARE(sessions.size(), 2);
        const qsizetype parentAt = sessions.at(0).id == u"parent"_s ? 0 : 1;
        const Session& orphan = sessions.at(1 - parentAt);
        QCOMPARE(orphan.id, u"orphan"_s);
        QCOMPARE(orphan.file, dir + u"/orphan.jsonl"_s);
        QVERIFY(orphan.archived);
        QVERIFY(orphan.firstPrompt.isEmpty());
        QCOMPARE(orphan.turns, 0);
        QCOMPARE(orphan.records.size(), 1);
        // The first record is at 06:00:06.5, one second after the prompt line of that file, so
        // this also shows that the prompt does not set the start.
        QCOMPARE(orphan.start, orphan.records.first().date);
        const Session& s = sessions.at(parentAt);
        QVERIFY(!s.archived);
        QCOMPARE(s.id, u"parent"_s);
        QCOMPARE(s.turns, 1);
        QCOMPARE(s.firstPrompt, u"prompt 0"_s);
        // Sub-agents add records but do not stretch the session: the parent ends at 06:00:02.5
        // although agent-2 has a record at 06:05:01.5.
        const auto own = ClaudeTranscript::parse(dir + u"/parent.jsonl"_s);
        QCOMPARE(s.start, own->start);
        QCOMPARE(s.end, own->end);
        // 2 of the parent, 2 of agent-1 and 1 of agent-2.
        QCOMPARE(s.records.size(), 5);
        QStringList models;
        for (int i = 0; i < s.records.size(); ++i) {
            models << s.records[i].model;
            if (i)
                QVERIFY(s.records[i - 1].date <= s.records[i].date);
        }
        // Parent at :11 :12, agent-1 at :12 :13, agent-2 at 5:11; equal dates keep parent first.
        QCOMPARE(models, (QStringList{u"opus"_s, u"opus"_s, u"haiku"_s, u"haiku"_s, u"haiku"_s}));
    }

    // The cache must never make a reload differ from a fresh one.
    void incrementalEqualsFull()
    {
        const QString a = root() + u"/-w-a"_s;
        const QString b = root() + u"/-w-b"_s;
        write(a + u"/s1.jsonl"_s, transcript(u"/w/a"_s, 0, 3));
        write(a + u"/s2.jsonl"_s, transcript(u"/w/a"_s, 20, 2));
        write(a + u"/s2/subagents/x.jsonl"_s, transcript(u"/w/a"_s, 21, 2, "haiku"));
        write(b + u"/t1.jsonl"_s, transcript(u"/w/b"_s, 40, 1));
        write(b + u"/t2.jsonl"_s, transcript(u"/w/b"_s, 60, 1));

        // This one Store lives through all steps, so each reload can build on what the earlier
        // ones kept.
        Store store;
        waitFor(store.reload());
        QCOMPARE(snapshot(store), fullReload());
        // s1, s2, its sub-agent x, t1 and t2: nothing is known yet, so each file is read once.
        QCOMPARE(store.lastReload().filesRead, 5);

        struct Step {
            const char* what;
            std::function<void()> change;
            // Files the reload has to read for this change. A deletion needs 0, since the rest is
            // already known.
            qint64 filesRead;
        };
        // The order matters, as each change works on the files the earlier ones left: the rewrite
        // in the middle needs t4 from the step before it, and the sub-agent that is deleted has
        // first grown.
        const QList<Step> steps{
            {"nothing changed", [] {}, 0},
            {"appended lines",
             [&] { write(a + u"/s1.jsonl"_s, transcript(u"/w/a"_s, 90, 2), QIODevice::Append); },
             1},
            {"same-size rewrite",
             [&] {
                 // 4X is as long as 40, so the size cannot give the change away. The prompt is
                 // part of the session, so an outdated one would make the snapshots differ.
                 QByteArray t = transcript(u"/w/b"_s, 40, 1);
                 t.replace("prompt 40", "prompt 4X");
                 write(b + u"/t1.jsonl"_s, t);
             },
             1},
            {"deleted file", [&] { QFile::remove(b + u"/t2.jsonl"_s); }, 0},
            {"large transcript",
             [&] { write(b + u"/t4.jsonl"_s, transcript(u"/w/b"_s, 100, 300)); }, 1},
            // A count changed far from both ends, which the resume check of
            // an appended file does not look at.
            {"same-size rewrite in the middle",
             [&] {
                 const QByteArray path = QFile::encodeName(b + u"/t4.jsonl"_s);
                 struct stat before;
                 QCOMPARE(::stat(path.constData(), &before), 0);
                 QByteArray t = transcript(u"/w/b"_s, 100, 300);
                 // Message i has the count i + 1, so 150 belongs to message 149 of 0 to 299, the
                 // middle of the file. The check makes sure that the replacement finds something;
                 // 159 has the same width and keeps the size.
                 QVERIFY(t.contains("\"input_tokens\":150,"));
                 write(b + u"/t4.jsonl"_s,
                       t.replace("\"input_tokens\":150,", "\"input_tokens\":159,"));
                 struct timespec times[2] = {before.st_atim, before.st_mtim};
                 times[1].tv_sec += 1; // later for certain, whatever the clock's grain
                 QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
             },
             1},
            {"new sub-agent file",
             [&] {
                 // s1.jsonl itself stays as it is, yet its session must gain these records, with
                 // only the new file being read.
                 write(a + u"/s1/subagents/new.jsonl"_s, transcript(u"/w/a"_s, 7, 4, "sonnet"));
             },
             1},
            {"changed sub-agent file",
             [&] {
                 write(a + u"/s2/subagents/x.jsonl"_s, transcript(u"/w/a"_s, 22, 1, "opus"),
                       QIODevice::Append);
             },
             1},
            {"deleted sub-agent file", [&] { QFile::remove(a + u"/s2/subagents/x.jsonl"_s); }, 0},
            {"new transcript", [&] { write(b + u"/t3.jsonl"_s, transcript(u"/w/b"_s, 80, 2)); }, 1},
            {"transcript made unparsable", [&] { write(a + u"/s1.jsonl"_s, "{}\n"); }, 1},
            {"new project",
             [&] { write(root() + u"/-w-c/u.jsonl"_s, transcript(u"/w/c"_s, 9, 1)); }, 1},
        };
        for (const Step& step : steps) {
            step.change();
            waitFor(store.reload());
            // The full reload runs in a Store of its own, so lastReload() below still describes
            // the reload of this step.
            QVERIFY2(snapshot(store) == fullReload(), step.what);
            QVERIFY2(store.lastReload().filesRead == step.filesRead, step.what);
        }
    }

    void overlappingReloads()
    {
        write(root() + u"/-w-a/s.jsonl"_s, transcript(u"/w/a"_s, 0, 1));
        Store store;
        QList<QFuture<void>> futures;
        for (int i = 0; i < 100; ++i) {
            // No events are processed in this loop, so nothing is published between the calls. The
            // second project appears after 51 of them, and only the later ones are sure to see it.
            futures << store.reload();
            if (i == 50)
                write(root() + u"/-w-b/s.jsonl"_s, transcript(u"/w/b"_s, 0, 1));
        }
        int loadingChanges = 0;
        // Connected after the calls, so loading going on is not counted. The single change left is
        // loading going off, once for all 100 reloads and not once for each.
        connect(&store, &Store::loadingChanged, this, [&] { ++loadingChanges; });
        // A reload that a newer one has overtaken must finish its future as well, or its caller
        // would wait forever.
        for (const QFuture<void>& f : futures)
            waitFor(f);
        QVERIFY(!store.loading());
        QCOMPARE(loadingChanges, 1);
        // The newest reload saw both projects, and nothing older replaced it.
        QCOMPARE(store.projects().size(), 2);
        QCOMPARE(snapshot(store), fullReload());
    }

    // A following Store publishes what changes on disk by itself, reading
    // only what changed, and nothing while nothing changes.
    void followsTheDisk()
    {
        const QString a = root() + u"/-w-a"_s;
        write(a + u"/s1.jsonl"_s, transcript(u"/w/a"_s, 0, 3));
        Store store;
        store.setFollowing(true);
        waitFor(store.reload());
        // The watches are added after the reload and bring one more, which must be over before the
        // quiet period below is measured.
        settle(store);
        QVERIFY(store.watchedFolders().contains(root()));
        QVERIFY(store.watchedFolders().contains(a));

        QSignalSpy loading(&store, &Store::loadingChanged);
        QTest::qWait(1500);
        QCOMPARE(loading.count(), 0);

        struct Step {
            const char* what;
            std::function<void()> change;
            // Such a reload hands out no future, so each step waits until the result it expects is
            // published.
            std::function<bool()> seen;
        };
        const QByteArray more = transcript(u"/w/a"_s, 90, 4);
        // The steps build on each other. Session s1 starts with 3 records, grows by 4 to 7, gains
        // 2 from a new sub-agent for 9 and 1 more for 10; the append after the loop makes it 14.
        const QList<Step> steps{
            {"new transcript", [&] { write(a + u"/s2.jsonl"_s, transcript(u"/w/a"_s, 20, 2)); },
             [&] { return recordsOf(store, u"/w/a"_s, u"s2"_s) == 2; }},
            {"transcript grew", [&] { write(a + u"/s1.jsonl"_s, more, QIODevice::Append); },
             [&] { return recordsOf(store, u"/w/a"_s, u"s1"_s) == 7; }},
            {"new sub-agent transcript",
             [&] {
                 write(a + u"/s1/subagents/agent-1.jsonl"_s, transcript(u"/w/a"_s, 5, 2, "haiku"));
             },
             [&] { return recordsOf(store, u"/w/a"_s, u"s1"_s) == 9; }},
            {"sub-agent transcript grew",
             [&] {
                 write(a + u"/s1/subagents/agent-1.jsonl"_s, transcript(u"/w/a"_s, 50, 1, "haiku"),
                       QIODevice::Append);
             },
             [&] { return recordsOf(store, u"/w/a"_s, u"s1"_s) == 10; }},
            {"transcript removed", [&] { QFile::remove(a + u"/s2.jsonl"_s); },
             [&] { return recordsOf(store, u"/w/a"_s, u"s2"_s) == -1; }},
            {"new project",
             [&] { write(root() + u"/-w-c/u.jsonl"_s, transcript(u"/w/c"_s, 9, 1)); },
             [&] { return store.sessionsFor(u"/w/c"_s).size() == 1; }},
        };
        for (const Step& step : steps) {
            step.change();
            QVERIFY2(QTest::qWaitFor(step.seen, 30000), step.what);
            // One change can cause more than one reload, for instance a new folder and then the
            // file in it. Comparing before they are over could catch a state in between.
            settle(store);
            QVERIFY2(snapshot(store) == fullReload(), step.what);
        }
        // Growing read only the new lines.
        const QByteArray last = transcript(u"/w/a"_s, 95, 4);
        write(a + u"/s1.jsonl"_s, last, QIODevice::Append);
        QVERIFY(QTest::qWaitFor([&] { return recordsOf(store, u"/w/a"_s, u"s1"_s) == 14; }, 30000));
        QCOMPARE(store.lastReload().filesRead, 1);
        // The file ended with a line feed, so there is no unfinished line to read again and the
        // appended text is the upper limit.
        QVERIFY(store.lastReload().bytesRead <= last.size());

        // Switched off, nothing follows.
        settle(store);
        // Everything has settled before this, so no reload is still due that could pick up s3 and
        // look like following.
        store.setFollowing(false);
        QVERIFY(store.watchedFolders().isEmpty());
        write(a + u"/s3.jsonl"_s, transcript(u"/w/a"_s, 30, 1));
        QTest::qWait(1500);
        QCOMPARE(recordsOf(store, u"/w/a"_s, u"s3"_s), -1);
    }

    // Writes in quick succession give reloads at most a second apart, never
    // two at once, and the last one sees everything.
    void burstIsCoalesced()
    {
        const QString file = root() + u"/-w-a/s.jsonl"_s;
        write(file, transcript(u"/w/a"_s, 0, 1));
        Store store;
        store.setFollowing(true);
        waitFor(store.reload());
        settle(store);

        QElapsedTimer clock;
        clock.start();
        QList<qint64> starts;
        int published = 0;
        // The signal comes for both changes; only loading going on marks the start of a reload.
        connect(&store, &Store::loadingChanged, this, [&] {
            if (store.loading())
                starts << clock.elapsed();
        });
        connect(&store, &Store::sessionsChanged, this, [&] { ++published; });
        const int writes = 30;
        for (int i = 0; i < writes; ++i) {
            // Takes the message line alone, index 1 after the prompt, and puts back the line feed
            // that split() removed. Starts 10 seconds apart give each write its own id, so 30
            // writes must end in 31 records.
            write(file, transcript(u"/w/a"_s, 100 + i * 10, 1).split('\n').at(1) + '\n',
                  QIODevice::Append);
            QTest::qWait(70);
        }
        QVERIFY(QTest::qWaitFor([&] { return recordsOf(store, u"/w/a"_s, u"s"_s) == 1 + writes; },
                                30000));
        settle(store);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!starts.isEmpty());
        // One reload for each full second, one for the start and one to spare: 5200 ms allow 7.
        QVERIFY2(starts.size() <= elapsed / 1000 + 2,
                 qPrintable(u"%1 reloads in %2 ms"_s.arg(starts.size()).arg(elapsed)));
        // 900 ms instead of a full second leaves room for timers that are not exact.
        for (qsizetype i = 1; i < starts.size(); ++i)
            QVERIFY2(starts[i] - starts[i - 1] >= 900,
                     qPrintable(u"reloads at %1 and %2 ms"_s.arg(starts[i - 1]).arg(starts[i])));
        // Each reload publishes exactly once. This holds only after settle(), when none has
        // started without having published.
        QCOMPARE(published, starts.size());
        QCOMPARE(snapshot(store), fullReload());
    }

    // Where nothing can be watched, the Store goes on without following and
    // without a word; a reload picks up what changed.
    void unwatchableFallsBack()
    {
        const QString missing = cobaltrow::test::tmpDir() + u"/gone/deeper/projects"_s;
        // reset() does not name this folder, so it is removed here. Its parents are missing too,
        // which leaves no folder near the root to watch in its place.
        QDir(cobaltrow::test::tmpDir() + u"/gone"_s).removeRecursively();
        Store store;
        store.setProjectsRoot(missing);
        store.setFollowing(true);
        waitFor(store.reload());
        settle(store);
        QVERIFY(store.projects().isEmpty());
        QVERIFY(store.watchedFolders().isEmpty());

        QSignalSpy loading(&store, &Store::loadingChanged);
        write(missing + u"/-w-a/s.jsonl"_s, transcript(u"/w/a"_s, 0, 2));
        QTest::qWait(1500);
        // The folders came into being unwatched, so not even a reload may start.
        QCOMPARE(loading.count(), 0);
        QVERIFY(store.projects().isEmpty());

        // Reload by hand: the folders exist now and are followed from then on.
        waitFor(store.reload());
        QCOMPARE(recordsOf(store, u"/w/a"_s, u"s"_s), 2);
        // Watches are added only after the reload, so wait before asking for them and before the
        // write that they must notice.
        settle(store);
        QVERIFY(store.watchedFolders().contains(missing));
        write(missing + u"/-w-a/t.jsonl"_s, transcript(u"/w/a"_s, 10, 1));
        QVERIFY(QTest::qWaitFor([&] { return recordsOf(store, u"/w/a"_s, u"t"_s) == 1; }, 30000));
    }

    void badInput()
    {
        const QString a = root() + u"/-w-a"_s;
        write(a + u"/good.jsonl"_s, transcript(u"/w/a"_s, 0, 1));
        // The byte c3 opens a two-byte character that 28 cannot finish, so the first line is not
        // valid UTF-8. The second line has a timestamp of its own and gives the file a session
        // whatever becomes of the first.
        write(a + u"/utf8.jsonl"_s, "{\"type\":\"x\",\"timestamp\":\"" + ts(1) +
                                        "\",\"v\":\"\xc3\x28\"}\n" +
                                        "{\"type\":\"x\",\"timestamp\":\"" + ts(2) + "\"}\n");
        // Well-formed JSON with the wrong type in nearly every field. Such values must count as
        // absent and must not cost the file its session.
        write(a + u"/types.jsonl"_s,
              "{\"type\":5,\"timestamp\":[],\"message\":\"x\"}\n"
              "{\"type\":\"assistant\",\"timestamp\":\"" +
                  ts(3) +
                  "\",\"message\":{\"usage\":[],\"model\":7,\"id\":{}}}\n"
                  "{\"type\":\"user\",\"timestamp\":true,\"isMeta\":\"yes\",\"message\":{"
                  "\"content\":{}}}\n"
                  "{\"type\":\"assistant\",\"timestamp\":\"" +
                  ts(4) + "\",\"message\":{\"usage\":{\"input_tokens\":{}},\"model\":[1]}}\n");
        QDir().mkpath(a + u"/folder.jsonl"_s);
        // /dev/zero never ends and has no line feed, and opening a pipe for reading blocks until
        // someone writes to it. Read like plain files, either would keep the reload from
        // finishing. The link to itself cannot be opened at all.
        QVERIFY(::symlink("/dev/zero", QFile::encodeName(a + u"/zero.jsonl"_s).constData()) == 0);
        QVERIFY(::mkfifo(QFile::encodeName(a + u"/fifo.jsonl"_s).constData(), 0600) == 0);
        QVERIFY(::symlink("self.jsonl", QFile::encodeName(a + u"/self.jsonl"_s).constData()) == 0);
        // Links that loop inside the transcript root, and one back to its parent.
        QVERIFY(::symlink("loop", QFile::encodeName(root() + u"/loop"_s).constData()) == 0);
        QVERIFY(::symlink("..", QFile::encodeName(root() + u"/up"_s).constData()) == 0);
        // The root appears as a project folder inside itself, so a search that kept following
        // links would not come to an end.
        QVERIFY(::symlink(QFile::encodeName(root()).constData(),
                          QFile::encodeName(root() + u"/-w-root"_s).constData()) == 0);
        // A transcript folder that cannot be listed: its path runs through a file.
        write(root() + u"/-w-file"_s, "plain file");

        Store store;
        waitFor(store.reload());
        const QList<Session> sessions = store.sessions().value(u"/w/a"_s);
        QStringList ids;
        for (const Session& s : sessions)
            ids << s.id;
        // Sorted because the order of sessions is not the point here.
        ids.sort();
        QCOMPARE(ids, (QStringList{u"good"_s, u"types"_s, u"utf8"_s}));
        const Session types = *std::find_if(sessions.begin(), sessions.end(),
                                            [](const Session& s) { return s.id == u"types"_s; });
        // Only the last line gives a record: its usage is an object, though the count in it is not
        // a number and becomes 0. The line whose usage is a list gives none.
        QCOMPARE(types.records.size(), 1);
        QCOMPARE(types.records[0].input, 0);
        QVERIFY(types.records[0].model.isEmpty());
        // The user line has neither a usable timestamp nor content that is text, so it is no turn.
        QCOMPARE(types.turns, 0);
    }
};

COBALTROW_TEST_MAIN(StoreTest)
#include "StoreTest.moc"
