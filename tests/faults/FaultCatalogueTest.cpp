// Transcripts that change while they are read, a support folder that cannot
// be written, damaged settings files and a burst of reloads, against the real
// parser, PriceStore and Store.

#include "Isolated.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/Unprivileged.h"

#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "transcripts/ClaudeTranscript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// Line i of a transcript: an assistant message with i input tokens, one
// second after the one before.
QByteArray line(int i, const QByteArray& cwd = "/work/p")
{
    const QByteArray ts = QDateTime::fromSecsSinceEpoch(1767225600 + i, QTimeZone::utc())
                              .toString(Qt::ISODate)
                              .toUtf8();
    return "{\"type\":\"assistant\",\"cwd\":\"" + cwd + "\",\"timestamp\":\"" + ts +
           "\",\"message\":{\"id\":\"m" + QByteArray::number(i) +
           "\",\"model\":\"claude-sonnet-4\",\"usage\":{\"input_tokens\":" + QByteArray::number(i) +
           ",\"output_tokens\":1}}}\n";
}

QByteArray lines(int from, int to, const QByteArray& cwd = "/work/p")
{
    QByteArray out;
    for (int i = from; i < to; ++i)
        out += line(i, cwd);
    return out;
}

// A session read from a prefix of the lines 0, 1, 2...: its records are
// exactly lines 0 .. n-1. Returns n, or -1 when the session is not that.
qsizetype prefixLength(const Session& s)
{
    for (qsizetype k = 0; k < s.records.size(); ++k)
        if (s.records[k].input != k || s.records[k].output != 1)
            return -1;
    return s.records.size();
}

// A session read from such a file while it was cut and rewritten: a read
// racing a truncation may see a stretch of the file as zeros, so lines can be
// missing, but every record must be one whole line of the file, in order.
bool wholeLinesInOrder(const Session& s)
{
    qint64 previous = -1;
    for (const UsageRecord& r : s.records) {
        if (r.input <= previous || r.output != 1 || r.date != double(1767225600 + r.input) ||
            r.model != u"claude-sonnet-4"_s)
            return false;
        previous = r.input;
    }
    return true;
}

// A fresh support folder for one case: XDG_DATA_HOME points into `base`.
QString freshSupport(const QTemporaryDir& base)
{
    qputenv("XDG_DATA_HOME", base.path().toUtf8());
    return base.path() + u"/Cobaltrow"_s;
}

const PriceTable& customPrices()
{
    static const PriceTable rows{
        {QUuid::fromString(u"3f2504e0-4f89-11d3-9a0c-0305e82c3301"_s), u"opus"_s, 1, 2, 3, 4},
        {QUuid::fromString(u"3f2504e0-4f89-11d3-9a0c-0305e82c3302"_s), u"default"_s, 5, 6, 7, 8}};
    return rows;
}

// Makes `path` immutable (chattr +i) for as long as the guard lives: even root
// cannot create, rename or delete files in it then.
class Immutable {
public:
    explicit Immutable(QString path) : m_path(std::move(path))
    {
        m_ok = QProcess::execute(u"/usr/bin/chattr"_s, {u"+i"_s, m_path}) == 0;
    }
    ~Immutable()
    {
        if (m_ok)
            QProcess::execute(u"/usr/bin/chattr"_s, {u"-i"_s, m_path});
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

#define WAIT_IDLE(store) QTRY_VERIFY_WITH_TIMEOUT(!(store).loading(), 120000)

// Stops and joins a writer thread however the test function is left.
struct StopAndJoin {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~StopAndJoin()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

} // namespace

class FaultCatalogueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { qputenv("XDG_DATA_HOME", cobaltrow::test::dataDir().toUtf8()); }

    void transcriptAppendedWhileParsed()
    {
        QTemporaryDir dir(cobaltrow::test::tmpDir() + u"/append-XXXXXX"_s);
        const QString path = dir.filePath(u"s.jsonl"_s);
        constexpr int total = 10000;
        const QByteArray all = lines(0, total);
        writeFile(path, all.left(all.size() / 8));

        // The writer appends the rest in pieces that cut lines anywhere. After
        // each piece it lets at least one parse end before it writes the next,
        // so parses run while the file grows.
        std::atomic<int> parses{0};
        std::atomic<bool> done{false}, stop{false};
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
            std::mt19937 random(7);
            qsizetype at = all.size() / 8;
            while (at < all.size()) {
                const qsizetype n = std::min<qsizetype>(all.size() - at, 1 + random() % 60000);
                if (::write(fd, all.constData() + at, size_t(n)) != n)
                    break;
                at += n;
                const int seen = parses;
                while (parses == seen && !stop)
                    std::this_thread::yield();
            }
            ::close(fd);
            done = true;
        });
        const StopAndJoin guard{stop, writer};
        qsizetype last = 0;
        while (!done) {
            const std::optional<Session> s = ClaudeTranscript::parse(path);
            ++parses;
            QVERIFY(s);
            const qsizetype n = prefixLength(*s);
            QVERIFY2(n >= last, "a later parse saw fewer lines");
            QCOMPARE(s->start, double(1767225600));
            QCOMPARE(s->end, double(1767225600 + std::max<qsizetype>(n, 1) - 1));
            last = n;
        }
        writer.join();
        const std::optional<Session> s = ClaudeTranscript::parse(path);
        QVERIFY(s);
        QCOMPARE(prefixLength(*s), total);
        qInfo("%d parses while the file grew", int(parses));
    }

    void transcriptTruncatedOrDeletedWhileParsed_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::newRow("truncated and grown again") << false;
        QTest::newRow("deleted and written again") << true;
    }
    void transcriptTruncatedOrDeletedWhileParsed()
    {
        QFETCH(bool, deleting);
        QTemporaryDir root(cobaltrow::test::tmpDir() + u"/trunc-XXXXXX"_s);
        const QString folder = root.filePath(u"-work-p"_s);
        const QString path = folder + u"/s.jsonl"_s;
        constexpr int total = 8000;
        const QByteArray all = lines(0, total);
        writeFile(path, all);
        writeFile(folder + u"/other.jsonl"_s, line(0));

        // The writer cuts the file anywhere (or removes it) and writes the rest
        // again, so the file holds a prefix of the same text between writes.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            std::mt19937 random(11);
            const QByteArray native = QFile::encodeName(path);
            while (!stop) {
                const off_t cut = off_t(random() % size_t(all.size()));
                int fd;
                if (deleting) {
                    ::unlink(native.constData());
                    fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd >= 0 && ::write(fd, all.constData(), size_t(cut)) != cut)
                        break;
                } else {
                    fd = ::open(native.constData(), O_WRONLY);
                    if (fd >= 0 && ::ftruncate(fd, cut) != 0)
                        break;
                }
                if (fd < 0)
                    break;
                if (::pwrite(fd, all.constData() + cut, size_t(all.size() - cut), cut) < 0)
                    break;
                ::close(fd);
            }
        });
        const StopAndJoin guard{stop, writer};

        Store store;
        store.setProjectsRoot(root.path());
        for (int round = 0; round < 10; ++round) {
            const std::optional<Session> s = ClaudeTranscript::parse(path);
            if (s)
                QVERIFY(wholeLinesInOrder(*s));
            store.reload();
            WAIT_IDLE(store);
            for (const Session& session : store.sessionsFor(u"/work/p"_s))
                QVERIFY(wholeLinesInOrder(session));
        }
        stop = true;
        writer.join();

        // Once the file is whole again, the next reload sees all of it.
        writeFile(path, all);
        store.reload();
        WAIT_IDLE(store);
        const QList<Session> sessions = store.sessionsFor(u"/work/p"_s);
        QCOMPARE(sessions.size(), 2);
        qsizetype longest = 0;
        for (const Session& s : sessions)
            longest = std::max(longest, prefixLength(s));
        QCOMPARE(longest, total);
    }

    void supportFolderUnwritable_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("immutable folder") << u"immutable"_s;
        QTest::newRow("a file in its place") << u"file"_s;
        QTest::newRow("its parent a file") << u"parent file"_s;
    }
    void supportFolderUnwritable()
    {
        QFETCH(QString, how);
        QTemporaryDir base(cobaltrow::test::tmpDir() + u"/support-XXXXXX"_s);
        QString support = freshSupport(base);
        std::optional<Immutable> guard;
        QByteArray keptPrices, keptProjects, keptFile;
        bool haveFiles = false;
        if (how == u"immutable"_s) {
            QVERIFY(PriceStore::savePrices(customPrices()));
            QVERIFY(PriceStore::saveAdded({u"/work/added"_s}));
            keptPrices = readFile(support + u"/prices.json"_s);
            keptProjects = readFile(support + u"/projects.json"_s);
            haveFiles = true;
            guard.emplace(support);
            if (!guard->ok())
                QSKIP("chattr +i is not supported here");
        } else if (how == u"file"_s) {
            keptFile = "not a folder\n";
            writeFile(support, keptFile);
        } else {
            keptFile = "a file where a folder belongs\n";
            writeFile(base.path() + u"/data"_s, keptFile);
            qputenv("XDG_DATA_HOME", (base.path() + u"/data"_s).toUtf8());
            support = base.path() + u"/data"_s;
        }

        Store store;
        QCOMPARE(store.prices(), haveFiles ? customPrices() : PriceStore::defaults());
        QCOMPARE(store.added(), haveFiles ? QStringList{u"/work/added"_s} : QStringList{});

        // Every change works from memory.
        PriceTable edited = PriceStore::defaults();
        edited[0].input = 99;
        store.setPrices(edited);
        QCOMPARE(store.prices(), edited);
        QTemporaryDir project(cobaltrow::test::tmpDir() + u"/proj-XXXXXX"_s);
        store.addProject(project.path());
        QTRY_VERIFY_WITH_TIMEOUT(!store.projects().isEmpty(), 60000);
        WAIT_IDLE(store);
        QVERIFY(store.added().contains(project.path()));
        QCOMPARE(store.selection(), std::optional<QString>(project.path()));
        QVERIFY(store.selected());

        // The old files are intact.
        if (haveFiles) {
            QCOMPARE(readFile(support + u"/prices.json"_s), keptPrices);
            QCOMPARE(readFile(support + u"/projects.json"_s), keptProjects);
            QCOMPARE(QDir(support).entryList(QDir::Files | QDir::Hidden).size(), 2);
        } else {
            QCOMPARE(readFile(support), keptFile);
        }
    }

    void damagedSettingsFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("damage");
        for (const char* file : {"prices.json", "projects.json"})
            for (const char* damage : {"truncated", "empty", "folder", "huge", "garbage",
                                       "link to a device", "fifo", "dangling link"})
                QTest::addRow("%s %s", file, damage)
                    << QString::fromLatin1(file) << QString::fromLatin1(damage);
    }
    void damagedSettingsFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, damage);
        QTemporaryDir base(cobaltrow::test::tmpDir() + u"/damaged-XXXXXX"_s);
        const QString support = freshSupport(base);
        QVERIFY(PriceStore::savePrices(customPrices()));
        QVERIFY(PriceStore::saveAdded({u"/work/a"_s, u"/work/b"_s}));
        const QString path = support + u'/' + file;
        const QByteArray good = readFile(path);
        QFile::remove(path);
        if (damage == u"truncated"_s) {
            writeFile(path, good.left(good.size() / 2));
        } else if (damage == u"empty"_s) {
            writeFile(path, {});
        } else if (damage == u"folder"_s) {
            writeFile(path + u"/inside"_s, "x");
        } else if (damage == u"huge"_s) {
            // A valid array padded to more than the largest file read.
            QByteArray huge = good;
            huge.insert(1, QByteArray(PriceStore::maxFileBytes, ' '));
            writeFile(path, huge);
        } else if (damage == u"garbage"_s) {
            writeFile(path, QByteArray("\0\xff[\"\x80\"", 6));
        } else if (damage == u"link to a device"_s) {
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
        } else if (damage == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            QVERIFY(QFile::link(base.filePath(u"missing"_s), path));
        }
        const TreeHashLite before = snapshot(support);
        struct stat damaged {};
        ::lstat(QFile::encodeName(path).constData(), &damaged);
        const QByteArray damagedBytes = S_ISREG(damaged.st_mode) ? readFile(path) : QByteArray();

        const bool pricesDamaged = file == u"prices.json"_s;
        {
            Store store;
            QSignalSpy kept(&store, &Store::settingsKept);
            QCOMPARE(store.prices(), pricesDamaged ? PriceStore::defaults() : customPrices());
            QCOMPARE(store.added(),
                     pricesDamaged ? QStringList({u"/work/a"_s, u"/work/b"_s}) : QStringList{});
            store.reload();
            WAIT_IDLE(store);
            // Reading and reloading write nothing.
            QCOMPARE(snapshot(support), before);

            // The user's save replaces the file (a folder in the way stays).
            if (pricesDamaged)
                store.setPrices(customPrices());
            else
                store.addProject(u"/work/c"_s);
            QTRY_VERIFY_WITH_TIMEOUT(!store.projects().isEmpty(), 60000);
            WAIT_IDLE(store);

            // What could not be read was kept aside before it was replaced:
            // the bytes as they were, or the entry itself when nothing can be
            // copied out of it. Nothing was there behind a dangling link, and
            // a folder in the way is left where it is.
            const QStringList copies = QDir(support).entryList(
                {file + u".damaged-*"_s}, QDir::AllEntries | QDir::System | QDir::Hidden);
            const bool keeps = damage != u"folder"_s && damage != u"dangling link"_s;
            QCOMPARE(copies.size(), keeps ? 1 : 0);
            QCOMPARE(kept.count(), keeps ? 1 : 0);
            if (keeps) {
                const QString copy = support + u'/' + copies.first();
                QCOMPARE(kept.at(0).at(1).toString(), copy);
                QVERIFY(
                    QRegularExpression(u"\\.damaged-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"_s)
                        .match(copy)
                        .hasMatch());
                struct stat st {};
                ::lstat(QFile::encodeName(copy).constData(), &st);
                QCOMPARE(st.st_mode & S_IFMT, damaged.st_mode & S_IFMT);
                if (S_ISREG(st.st_mode))
                    QCOMPARE(readFile(copy), damagedBytes);
            }
        }
        if (damage == u"folder"_s) {
            QVERIFY(QFileInfo(path).isDir());
            QCOMPARE(readFile(path + u"/inside"_s), QByteArray("x"));
        } else {
            Store again;
            QCOMPARE(again.prices(), customPrices());
            QCOMPARE(again.added(), pricesDamaged ? QStringList({u"/work/a"_s, u"/work/b"_s})
                                                  : QStringList{u"/work/c"_s});
        }
    }

    // A save that fails says so, names the file and the system's reason,
    // keeps the change in memory and marked unsaved, leaves the old file
    // whole, and a later try writes it.
    void failedSaveKeptAndRetried_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("error");
        QTest::newRow("read-only folder") << u"read-only folder"_s << EACCES;
        QTest::newRow("full disk") << u"full disk"_s << ENOSPC;
        QTest::newRow("read-only file system") << u"read-only file system"_s << EROFS;
    }
    void failedSaveKeptAndRetried()
    {
        QFETCH(QString, how);
        QFETCH(int, error);
        // A small file system of its own, mounted in a private namespace.
        if (how != u"read-only folder"_s)
            ISOLATED_RUN(isolated::Mounts{});
        QTemporaryDir base(cobaltrow::test::tmpDir() + u"/failing-XXXXXX"_s);
        const QByteArray data = QFile::encodeName(base.path());
        if (how != u"read-only folder"_s &&
            ::mount("tmpfs", data.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            QSKIP("cannot mount a small file system here");
        const QString support = freshSupport(base);
        QVERIFY(PriceStore::saveAdded({u"/work/a"_s}));
        QVERIFY(PriceStore::savePrices(customPrices()));
        const QByteArray keptProjects = readFile(support + u"/projects.json"_s);
        const QByteArray keptPrices = readFile(support + u"/prices.json"_s);

        Store store;
        QSignalSpy failed(&store, &Store::saveFailureChanged);
        std::optional<cobaltrow::test::Unprivileged> plain;
        const QString filler = support + u"/filler"_s;
        auto breakIt = [&] {
            if (how == u"read-only folder"_s) {
                QCOMPARE(::chmod(QFile::encodeName(support).constData(), 0555), 0);
                plain.emplace();
                if (!plain->ok())
                    QSKIP("cannot drop the right to write anywhere");
            } else if (how == u"full disk"_s) {
                QFile f(filler);
                QVERIFY(f.open(QIODevice::WriteOnly));
                const QByteArray block(4096, 'x');
                while (f.write(block) == block.size() && f.flush()) {
                }
                f.close();
            } else {
                QCOMPARE(
                    ::mount(nullptr, data.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                    0);
            }
        };
        auto mendIt = [&] {
            if (how == u"read-only folder"_s) {
                plain.reset();
                QCOMPARE(::chmod(QFile::encodeName(support).constData(), 0755), 0);
            } else if (how == u"full disk"_s) {
                QVERIFY(QFile::remove(filler));
            } else {
                QCOMPARE(::mount(nullptr, data.constData(), nullptr, MS_REMOUNT, nullptr), 0);
            }
        };
        breakIt();
        store.addProject(u"/work/b"_s);
        PriceTable edited = customPrices();
        edited[0].input = 99;
        store.setPrices(edited);
        const std::optional<Store::SaveFailure> projects =
            store.saveFailure(Store::Settings::Projects);
        const std::optional<Store::SaveFailure> prices = store.saveFailure(Store::Settings::Prices);
        QVERIFY(projects);
        QCOMPARE(projects->path, support + u"/projects.json"_s);
        QCOMPARE(projects->reason, QString::fromLocal8Bit(std::strerror(error)));
        QVERIFY(prices);
        QCOMPARE(prices->path, support + u"/prices.json"_s);
        QCOMPARE(failed.count(), 2);
        // Memory has the change; the disk has the old files, and nothing else.
        QCOMPARE(store.added(), (QStringList{u"/work/a"_s, u"/work/b"_s}));
        QCOMPARE(store.savedAdded(), QStringList{u"/work/a"_s});
        QCOMPARE(store.prices(), edited);
        QCOMPARE(readFile(support + u"/projects.json"_s), keptProjects);
        QCOMPARE(readFile(support + u"/prices.json"_s), keptPrices);
        QStringList names = QDir(support).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(u"filler"_s);
        QCOMPARE(names, (QStringList{u"prices.json"_s, u"projects.json"_s}));

        // Trying again once the disk takes it writes both.
        mendIt();
        store.retrySaves();
        QCOMPARE(store.saveFailure(Store::Settings::Projects), std::nullopt);
        QCOMPARE(store.saveFailure(Store::Settings::Prices), std::nullopt);
        QCOMPARE(store.savedAdded(), store.added());
        Store again;
        QCOMPARE(again.added(), store.added());
        QCOMPARE(again.prices(), edited);
        WAIT_IDLE(store);
        if (how != u"read-only folder"_s)
            ::umount2(data.constData(), MNT_DETACH);
    }

    void hundredReloadsAtOnce()
    {
        QTemporaryDir root(cobaltrow::test::tmpDir() + u"/burst-XXXXXX"_s);
        for (int p = 0; p < 8; ++p)
            for (int t = 0; t < 5; ++t)
                writeFile(root.filePath(u"-work-p%1/t%2.jsonl"_s.arg(p).arg(t)),
                          lines(0, 300, "/work/p" + QByteArray::number(p)));
        Store store;
        store.setProjectsRoot(root.path());
        store.reload();
        WAIT_IDLE(store);
        QCOMPARE(store.projects().size(), 8);
        [[maybe_unused]] const size_t heapBefore = heapInUse();

        // New versions of one project's transcripts: every reload of the
        // burst reads them again.
        for (int t = 0; t < 5; ++t)
            writeFile(root.filePath(u"-work-p1/t%1.jsonl"_s.arg(t)), lines(0, 301, "/work/p1"));
        QSignalSpy loadingSpy(&store, &Store::loadingChanged);
        QSignalSpy sessionsSpy(&store, &Store::sessionsChanged);
        QList<QFuture<void>> reloads;
        for (int i = 0; i < 100; ++i) {
            // Only the last reload sees the extra transcript.
            if (i == 99)
                writeFile(root.filePath(u"-work-p0/last.jsonl"_s), lines(0, 7, "/work/p0"));
            reloads << store.reload();
        }
        QVERIFY(store.loading());
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(reloads.cbegin(), reloads.cend(),
                                             [](const QFuture<void>& f) { return f.isFinished(); }),
                                 180000);
        QCoreApplication::processEvents();

        QVERIFY(!store.loading());
        // Switched on and off (a reload that ends before the next one starts
        // turns it off in between), and off at the end.
        QVERIFY(loadingSpy.size() >= 2);
        QCOMPARE(loadingSpy.size() % 2, 0);
        const QList<Session> sessions = store.sessionsFor(u"/work/p0"_s);
        QCOMPARE(sessions.size(), 6);
        QVERIFY(std::any_of(sessions.cbegin(), sessions.cend(),
                            [](const Session& s) { return s.id == u"last"_s; }));
        for (const Session& s : store.sessionsFor(u"/work/p1"_s))
            QCOMPARE(s.records.size(), 301);
        QVERIFY(sessionsSpy.size() >= 1);
        QVERIFY(sessionsSpy.size() <= 100);

        // The memory of the superseded results is given back.
        reloads.clear();
        store.reload();
        WAIT_IDLE(store);
        [[maybe_unused]] const size_t heapAfter = heapInUse();
#if !defined(__SANITIZE_ADDRESS__)
        qInfo("heap in use: %zu KiB after one reload, %zu KiB after 100 more", heapBefore / 1024,
              heapAfter / 1024);
        QVERIFY2(heapAfter < heapBefore + (size_t(8) << 20),
                 qPrintable(u"%1 -> %2 bytes"_s.arg(heapBefore).arg(heapAfter)));
#endif
    }

private:
    using TreeHashLite = QMap<QString, QByteArray>;
    // Names, kinds and contents of the entries of a support folder.
    static TreeHashLite snapshot(const QString& folder)
    {
        TreeHashLite out;
        for (const QFileInfo& info : QDir(folder).entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            QByteArray v;
            if (info.isSymLink())
                v = "link:" + info.symLinkTarget().toUtf8();
            else if (info.isDir())
                v = "dir";
            else if (!info.isFile())
                v = "special";
            else
                v = readFile(info.filePath());
            out.insert(info.fileName(), v);
        }
        return out;
    }
};

COBALTROW_TEST_MAIN(FaultCatalogueTest)
#include "FaultCatalogueTest.moc"
