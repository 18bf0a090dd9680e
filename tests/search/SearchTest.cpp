// The search index: what queries mean, an index kept current matching a
// fresh one, a damaged file, and a writer killed in the middle of a batch.

#include "search/SearchIndex.h"
#include "search/SearchQuery.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using cobaltrow::test::writeFile;

namespace {

// The newline makes each object one line of a transcript. Compact JSON has no line break of its
// own, since those inside strings are escaped, so the line numbers the tests expect can be counted
// from the helper calls.
QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The content is a plain string here, while answer() and the tool helpers wrap theirs in an array
// of typed blocks, so the fixtures cover both shapes.
QByteArray prompt(const QString& text)
{
    return json({{"type", "user"},
                 {"timestamp", "2026-03-01T10:00:00Z"},
                 {"message", QJsonObject{{"role", "user"}, {"content", text}}}});
}

QByteArray answer(const QString& id, const QString& text)
{
    return json(
        {{"type", "assistant"},
         {"timestamp", "2026-03-01T10:00:01Z"},
         {"message",
          QJsonObject{{"id", id},
                      {"model", "claude-sonnet-4"},
                      {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}});
}

// The tool's name and its input are both expected to be searchable: with "Bash" and "make test" in
// the fixture, the queries bash and "make test" must both find the session.
QByteArray toolUse(const QString& name, const QJsonObject& input)
{
    return json({{"type", "assistant"},
                 {"timestamp", "2026-03-01T10:00:02Z"},
                 {"message", QJsonObject{{"id", "t"},
                                         {"content", QJsonArray{QJsonObject{{"type", "tool_use"},
                                                                            {"name", name},
                                                                            {"input", input}}}}}}});
}

// A tool result carries the type and role "user", just like a prompt. What tells them apart is the
// content, an array with a tool_result block instead of a string.
QByteArray toolResult(const QString& text)
{
    return json(
        {{"type", "user"},
         {"timestamp", "2026-03-01T10:00:03Z"},
         {"message", QJsonObject{{"role", "user"},
                                 {"content", QJsonArray{QJsonObject{{"type", "tool_result"},
                                                                    {"content", text}}}}}}});
}

QString base()
{
    return cobaltrow::test::tmpDir();
}

// Project and session are derived from the file name alone: a1.jsonl gives project /w/a, session
// a1 and first prompt a1. Files that begin with the same letter therefore share a project.
SearchIndex::Target target(const QString& file)
{
    const QString name = QFileInfo(file).completeBaseName();
    return {file, QStringLiteral("/w/") + name.left(1), name, 0, name};
}

// The listing is in name order and does not descend into folders, so sub-agent files must be added
// by hand. A deleted file is simply absent from the next list, which is how an update learns that
// it is gone.
QList<SearchIndex::Target> targetsIn(const QString& dir)
{
    QList<SearchIndex::Target> out;
    for (const QString& f : QDir(dir).entryList({"*.jsonl"}, QDir::Files, QDir::Name))
        out << target(dir + u'/' + f);
    return out;
}

// Sorting takes the ranking out of the comparison. Duplicates are kept on purpose, so a session
// listed twice makes a test fail.
QStringList sessionsOf(const QList<SearchIndex::Hit>& hits)
{
    QStringList out;
    for (const auto& h : hits)
        out << h.session;
    out.sort();
    return out;
}

// Like sessionsOf(), but each entry carries the line of the hit, such as g:4, so that two indexes
// can be compared by place as well as by session.
QStringList placesOf(const QList<SearchIndex::Hit>& hits)
{
    QStringList out;
    for (const auto& h : hits)
        out << QStringLiteral("%1:%2").arg(h.session).arg(h.line);
    out.sort();
    return out;
}

// The history the killed writer indexes: many small sessions.
void writeHistory(const QString& dir, int files)
{
    for (int i = 0; i < files; ++i) {
        QByteArray bytes;
        // Each round adds a prompt and an answer, so a file holds 20 * 2 = 40 messages.
        // writerKilledMidBatch() relies on that number.
        for (int l = 0; l < 20; ++l)
            bytes +=
                prompt(
                    QStringLiteral("session%1 line%2 common words about parsing").arg(i).arg(l)) +
                answer(QStringLiteral("m%1").arg(l),
                       QStringLiteral("an answer of session%1 ").arg(i).repeated(10));
        // The number is padded to four digits, so i = 7 gives s0007.jsonl and name order equals
        // number order. The text inside still says session7.
        writeFile(dir + QStringLiteral("/s%1.jsonl").arg(i, 4, 10, QLatin1Char('0')), bytes);
    }
}

// Makes the packed text of the index's last message one that does not
// unpack.
void damageLastBody(const QString& path)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // Only a body stored as a blob, that is a packed one, is overwritten. A short text kept as it
    // is would not match the condition, and no row would change.
    QCOMPARE(sqlite3_exec(db,
                          "UPDATE bodies SET body = x'05ffffffff' WHERE id = (SELECT max(id) FROM "
                          "bodies) AND typeof(body) = 'blob'",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Exactly one row must have changed. Zero would mean that the last message was not packed, and
    // the caller would go on to test an undamaged index.
    QCOMPARE(sqlite3_changes(db), 1);
    sqlite3_close(db);
}

// The page of a table that holds its first row, after every page has been
// copied back into the file: its number and the page size.
std::pair<qint64, qint64> rootPage(const QString& path, const char* table)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // In WAL mode the newest copy of a page may be in the -wal file and hide the one in the main
    // file. Without the checkpoint, zeroing the page in the main file might have no effect.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
                       "sqlite_schema WHERE name = ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
    // Nothing is checked on the way: when a call fails or the table does not exist, the result
    // stays {0, 0}, which zeroPage() refuses.
    std::pair<qint64, qint64> out{0, 0};
    if (sqlite3_step(s) == SQLITE_ROW)
        out = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1)};
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

void zeroPage(const QString& path, std::pair<qint64, qint64> page)
{
    QFile f(path);
    // Page 1 is refused because it holds the database header and the schema; the tests want damage
    // in a table. The same condition catches the {0, 0} that rootPage() gives on failure.
    QVERIFY(page.first > 1 && f.open(QIODevice::ReadWrite));
    // SQLite numbers pages from 1, so page 3 of a file with 4096-byte pages starts at byte 8192.
    QVERIFY(f.seek((page.first - 1) * page.second));
    QCOMPARE(f.write(QByteArray(qsizetype(page.second), '\0')), page.second);
}

// A rename keeps the inode, while a newly created file beside the old one gets another. Comparing
// inodes thus tells a file that was moved from one made anew under the same name. 0 stands for a
// file that does not exist.
quint64 inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Only the permission bits are returned. -1 for a missing file equals no real mode, so a
// comparison with 0600 fails instead of passing by chance.
int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Run as a child process: a reader that opens the index, searches, says so
// and holds its connection until told to go.
struct ChildReader {
    // The work is done in the constructor of a global, which runs before main(). That lets the
    // test program start itself as the child: with the variable set it does the job and exits,
    // without it the constructor returns and the tests run.
    ChildReader()
    {
        const char* job = std::getenv("COBALTROW_SEARCH_READER");
        if (!job)
            return;
        // The job has four parts: the index path, the file to write when ready, the file to wait
        // for, and the query.
        const QStringList parts = QString::fromUtf8(job).split(u'|');
        {
            // The inner block closes the index before _exit(), which runs no destructors.
            // setAsideKeepsOthersFiles() is about what this close does to the files, so it has to
            // happen.
            SearchIndex reader;
            if (!reader.openForReading(parts[0]) || reader.search(parts[3]).isEmpty())
                _exit(3);
            writeFile(parts[1], "ready");
            // 6000 rounds of 10 ms bound the wait to about a minute, so the child does not linger
            // when the parent fails before giving the word.
            for (int i = 0; i < 6000 && !QFile::exists(parts[2]); ++i)
                QThread::msleep(10);
            // By now the parent has renamed the files under this connection. The result does not
            // matter, only that the reader uses its old files once more before it closes them.
            reader.search(parts[3]);
        }
        _exit(0);
    }
} childReader;

// Run as a child process: indexes a history slowly and says when it is
// half-way, so that the parent can kill it there.
struct ChildIndexer {
    // The same device as in ChildReader, under another variable. Here the job is the transcript
    // folder, the index path and the file that reports half-way.
    ChildIndexer()
    {
        const char* job = std::getenv("COBALTROW_SEARCH_CHILD");
        if (!job)
            return;
        const QStringList parts = QString::fromUtf8(job).split(u'|');
        SearchIndex index;
        // The first bound is put out of reach, so that the second, ten files, is what ends a
        // batch. The parent can then tell whole batches by the message count.
        index.setBatch(qint64(1) << 40, 10);
        if (!index.open(parts[1]))
            _exit(3);
        const QList<SearchIndex::Target> targets = targetsIn(parts[0]);
        // With 200 sessions the report is written at 100. From then on each callback sleeps 20 ms,
        // which stretches the second half to about two seconds and gives the parent time to kill
        // the process inside it.
        index.update(targets, [&](int done, int total) {
            if (done == total / 2)
                writeFile(parts[2], "half");
            if (done > total / 2)
                QThread::msleep(20);
        });
        _exit(0);
    }
} childIndexer;

} // namespace

// Qt Test runs the private slots in the order of their declaration, after initTestCase(), and
// feeds each slot the rows of its _data twin. Several tests index the fixture folder that
// initTestCase() writes, so it must stay as it is.
class SearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void querySyntax_data();
    void querySyntax();
    void matching_data();
    void matching();
    void projectFilterAndLines();
    void incrementalMatchesFresh();
    void sameSizeRewriteIsReadAgain();
    void damagedIndexIsRebuilt_data();
    void damagedIndexIsRebuilt();
    void oldLayoutIsRebuilt();
    void damagedBodyIsRebuilt();
    void writerKilledMidBatch();
    void defaultPathFollowsXdg();
    void everyMatchIsRanked();
    void typedQueryFirst_data();
    void typedQueryFirst();
    void progressCountsSessions();
    void filesArePrivate();
    void stopCutsStatementsShort();
    void longLinesAreLeftOutAndNamed_data();
    void longLinesAreLeftOutAndNamed();
    void fullDiskIsNamed();
    void readerLeavesDamageAlone();
    void setAsideKeepsOthersFiles();
    void archivedSessionsKeepTheirMessages();

private:
    // Filled once in initTestCase() and only searched after that, by matching() and
    // projectFilterAndLines(). Tests that change or damage an index open one of their own.
    SearchIndex m_index;
};

void SearchTest::initTestCase()
{
    const QString dir = base() + QStringLiteral("/fixture");
    // Four lines: prompt, answer, tool use, tool result. In the last, "error: " and the 5000 x's
    // put beyondlimit at offset 5008, past the first 4 KiB (4096), which is as far as a tool
    // result is expected to be searchable.
    writeFile(dir + QStringLiteral("/a.jsonl"),
              prompt("Fix the parser crash") +
                  answer("m1", "The **parser** crashed on an empty café order") +
                  toolUse("Bash", {{"command", "make test"}}) +
                  toolResult("error: " + QString(5000, u'x') + " beyondlimit"));
    writeFile(dir + QStringLiteral("/b.jsonl"),
              prompt("Add a naïve cache") + answer("m2", "Caching is done"));
    writeFile(dir + QStringLiteral("/c.jsonl"),
              prompt("parse the config files") + answer("m3", "nothing about crashes"));
    QVERIFY(m_index.open(base() + QStringLiteral("/fixture.sqlite")));
    const SearchIndex::Stats stats = m_index.update(targetsIn(dir));
    QCOMPARE(stats.indexed, 3);
    // Every line of the fixture counts as one message: 4 in a, 2 in b and 2 in c.
    QCOMPARE(m_index.messageCount(), 8);
}

void SearchTest::querySyntax_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("fts");
    // Each word is put in double quotes, which makes it a string to FTS5. Whatever was typed can
    // then not be taken for query syntax.
    QTest::newRow("words") << "fix parser"
                           << R"("fix" AND "parser")";
    QTest::newRow("phrase") << R"("parser crash")"
                            << R"("parser crash")";
    // The star must stand outside the quotes: there FTS5 reads it as the prefix operator, while
    // inside it would be part of the text.
    QTest::newRow("prefix") << "pars*"
                            << R"("pars"*)";
    QTest::newRow("phrase prefix") << R"("parser cr"*)"
                                   << R"("parser cr"*)";
    // The brackets make all the wanted words together the left side of NOT. Each excluded term
    // then adds a NOT of its own, as the next row shows.
    QTest::newRow("exclusion") << "parser -crash"
                               << R"(("parser") NOT "crash")";
    QTest::newRow("excluded phrase") << R"(a -"b c" -d)"
                                     << R"(("a") NOT "b c" NOT "d")";
    // NOT in FTS5 takes two operands, so exclusions with nothing to exclude from have no valid
    // form. The expression is left empty, and the same kind of query in matching_data() finds
    // nothing.
    QTest::newRow("exclusions only") << "-crash -parser"
                                     << "";
    // A phrase that is never closed runs to the end of the input.
    QTest::newRow("unclosed quote") << R"(say "hi there)"
                                    << R"("say" AND "hi there")";
    // A quote ends the word before it even without a space: a is finished, and b becomes an
    // unclosed phrase.
    QTest::newRow("quote inside a word") << R"(a"b)"
                                         << R"("a" AND "b")";
    QTest::newRow("apostrophe") << "it's"
                                << R"("it's")";
    QTest::newRow("operators are words") << "a OR b NOT c"
                                         << R"("a" AND "OR" AND "b" AND "NOT" AND "c")";
    QTest::newRow("column filter") << "text:x"
                                   << R"("text:x")";
    // The raw string needs the delimiter x because the expected text contains a bracket followed
    // by a quote, which would end a plain raw string too early.
    QTest::newRow("brackets") << "NEAR(a b)"
                              << R"x("NEAR(a" AND "b)")x";
    QTest::newRow("lone quote") << "\""
                                << "";
    QTest::newRow("stars") << "***"
                           << "";
    QTest::newRow("dash") << "- -"
                          << "";
    // A term without a letter or digit has nothing to look for and is dropped. When no term is
    // left, the expression is empty.
    QTest::newRow("punctuation") << "?! ..."
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
    // The parser leaves accents alone. Folding is a matter of matching, where cafe finds café.
    QTest::newRow("accents kept") << "Ünïcödé"
                                  << R"("Ünïcödé")";
    QTest::newRow("spaces") << "  a \t  b  "
                            << R"("a" AND "b")";
    // QStringLiteral takes its length from the array, so the NULs stay in the query; a plain char
    // pointer would end at the first one. Control characters separate words as spaces do, and two
    // in a row give no empty word.
    QTest::newRow("control characters")
        << QStringLiteral("par\0\0sm\x01x") << R"("par" AND "sm" AND "x")";
}

void SearchTest::querySyntax()
{
    QFETCH(QString, query);
    QFETCH(QString, fts);
    QCOMPARE(SearchQuery::parse(query).toFts(), fts);
}

void SearchTest::matching_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("sessions");
    // The word is in both the prompt and the answer of a, yet the session is expected once.
    QTest::newRow("word") << "parser" << QStringList{"a"};
    QTest::newRow("case") << "PARSER" << QStringList{"a"};
    QTest::newRow("prefix") << "parse*" << QStringList{"a", "c"};
    // There is no stemming: "parser" in a is another word than "parse". Only the star in the row
    // above reaches both.
    QTest::newRow("whole word only") << "parse" << QStringList{"c"};
    QTest::newRow("phrase") << R"("parser crash")" << QStringList{"a"};
    QTest::newRow("phrase order") << R"("crash parser")" << QStringList{};
    QTest::newRow("diacritics folded") << "cafe" << QStringList{"a"};
    QTest::newRow("diacritics and case") << "CAFÉ" << QStringList{"a"};
    QTest::newRow("diacritics in the text") << "naive" << QStringList{"b"};
    QTest::newRow("two words, one message") << "parser café" << QStringList{"a"};
    QTest::newRow("two words, two messages") << "fix café" << QStringList{};
    // The prompt has "parser" without "empty".
    QTest::newRow("exclusion per message") << "parser -empty" << QStringList{"a"};
    // "crash" as a whole word is only in the prompt of a, which also has "parser". The "crashed"
    // in a and "crashes" in c are different words.
    QTest::newRow("excluded everywhere") << "crash -parser" << QStringList{};
    QTest::newRow("tool name") << "bash" << QStringList{"a"};
    QTest::newRow("tool input") << R"("make test")" << QStringList{"a"};
    QTest::newRow("tool result start") << "error" << QStringList{"a"};
    QTest::newRow("tool result past 4 KiB") << "beyondlimit" << QStringList{};
    QTest::newRow("exclusions only") << "-parser" << QStringList{};
    // OR is searched as a word, so this asks for a message with parser, or and naive in it, and
    // there is none.
    QTest::newRow("operators") << "parser OR naive" << QStringList{};
    QTest::newRow("syntax") << R"(NEAR("a" b) col:x ^y)" << QStringList{};
    QTest::newRow("stars only") << "* **" << QStringList{};
}

void SearchTest::matching()
{
    QFETCH(QString, query);
    QFETCH(QStringList, sessions);
    QCOMPARE(sessionsOf(m_index.search(query)), sessions);
}

void SearchTest::projectFilterAndLines()
{
    const QList<SearchIndex::Hit> hits = m_index.search(QStringLiteral("make"));
    QCOMPARE(hits.size(), 1);
    // "make" comes from the tool's input in the third line of a.jsonl; the lines of a hit count
    // from 1.
    QCOMPARE(hits[0].line, 3);
    QCOMPARE(hits[0].project, QStringLiteral("/w/a"));
    QCOMPARE(hits[0].firstPrompt, QStringLiteral("a"));
    // The snippet encloses the matched word in the control characters 2 and 3, so it can be marked
    // without characters that ordinary text might hold.
    QVERIFY(hits[0].snippet.contains(QStringLiteral("\x02make\x03")));
    QCOMPARE(m_index.search(QStringLiteral("make"), QStringLiteral("/w/b")).size(), 0);
    QCOMPARE(m_index.search(QStringLiteral("make"), QStringLiteral("/w/a")).size(), 1);
    // A session is listed once, with its best hit.
    QCOMPARE(m_index.search(QStringLiteral("parser")).size(), 1);
    // Long texts are kept packed; the snippet shows the text as it was.
    const QList<SearchIndex::Hit> result = m_index.search(QStringLiteral("error"));
    QCOMPARE(result.size(), 1);
    QCOMPARE(result[0].line, 4);
    // The literal is cut after \x02 because e is a hex digit: written in one piece, the escape
    // would take it in and be read as \x02e.
    QVERIFY(result[0].snippet.startsWith(QStringLiteral("\x02"
                                                        "error\x03: xxxxxxxx")));
}

void SearchTest::incrementalMatchesFresh()
{
    const QString dir = base() + QStringLiteral("/history");
    writeFile(dir + "/g.jsonl", prompt("grows later") + answer("g1", "first answer"));
    writeFile(dir + "/r.jsonl", prompt("replaced soon walrus") + answer("r1", "old walrus text"));
    writeFile(dir + "/d.jsonl", prompt("deleted soon walrus"));
    writeFile(dir + "/k.jsonl", prompt("kept as is walrus"));
    SearchIndex kept;
    QVERIFY(kept.open(base() + QStringLiteral("/kept.sqlite")));
    kept.update(targetsIn(dir));
    QCOMPARE(sessionsOf(kept.search("walrus")), (QStringList{"d", "k", "r"}));

    // Grow one (its last line unfinished at first), replace one in place,
    // delete one, add one.
    {
        QFile f(dir + "/g.jsonl");
        QVERIFY(f.open(QIODevice::Append));
        f.write(prompt("zebra grown"));
        const QByteArray last = answer("g2", "zebra half line");
        f.write(last.left(last.size() / 2));
        f.close();
        QCOMPARE(kept.update(targetsIn(dir)).grown, 1);
        QCOMPARE(sessionsOf(kept.search("zebra")), QStringList{"g"});
        QVERIFY(f.open(QIODevice::Append));
        f.write(last.mid(last.size() / 2));
    }
    {
        QFile f(dir + "/r.jsonl");
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(prompt("REPLACED all new yak"));
    }
    QVERIFY(QFile::remove(dir + "/d.jsonl"));
    writeFile(dir + "/n.jsonl", prompt("new one yak"));
    const SearchIndex::Stats stats = kept.update(targetsIn(dir));
    // Grown is g, whose last line was completed. Indexed are r, read again as a whole, and the new
    // n. Removed is d.
    QCOMPARE(stats.grown, 1);
    QCOMPARE(stats.indexed, 2);
    QCOMPARE(stats.removed, 1);
    // With nothing changed on disk, an update adds no messages.
    QCOMPARE(kept.update(targetsIn(dir)).messages, 0);

    SearchIndex fresh;
    QVERIFY(fresh.open(base() + QStringLiteral("/fresh.sqlite")));
    fresh.update(targetsIn(dir));
    // Equal counts show that no rows of the old r or the deleted d are left behind. The queries
    // below, among them words that are gone, then compare the places of the hits.
    QCOMPARE(kept.messageCount(), fresh.messageCount());
    for (const char* q : {"walrus", "zebra", "yak", "replaced", "grows", "half", "answer",
                          "deleted", "kept", "\"zebra half\"", "soon"})
        QCOMPARE(placesOf(kept.search(q)), placesOf(fresh.search(q)));
    // The line finished after the first look is found where it is.
    QCOMPARE(placesOf(kept.search("\"zebra half\"")), QStringList{"g:4"});
    QVERIFY(kept.check());
}

// A file rewritten in place with the same size (a word changed in the
// middle, far from both ends) is read again: only an append grows a file.
void SearchTest::sameSizeRewriteIsReadAgain()
{
    const QString dir = base() + QStringLiteral("/samesize");
    const QString path = dir + "/s.jsonl";
    // The two long prompts keep the word that changes more than 3000 bytes away from either end,
    // so comparing only the head and tail of the file would not notice it.
    QByteArray bytes = prompt(QString(3000, u'a')) + prompt("middle kestrel word") +
                       prompt(QString(3000, u'b'));
    writeFile(path, bytes);
    SearchIndex index;
    QVERIFY(index.open(base() + QStringLiteral("/samesize.sqlite")));
    index.update(targetsIn(dir));
    QCOMPARE(sessionsOf(index.search("kestrel")), QStringList{"s"});

    // Both words have seven letters, so the size of the file does not change.
    bytes.replace("kestrel", "plovers");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(bytes), bytes.size());
        // Closing writes out what is buffered. Were that to happen after setFileTime(), the write
        // would set the time back to now.
        f.close();
        // Five seconds ahead makes the times differ even when the rewrite follows the first update
        // within the clock's resolution.
        const QDateTime later = QDateTime::currentDateTime().addSecs(5);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(later, QFileDevice::FileModificationTime));
    }
    index.update(targetsIn(dir));
    QCOMPARE(sessionsOf(index.search("plovers")), QStringList{"s"});
    QCOMPARE(sessionsOf(index.search("kestrel")), QStringList{});
}

void SearchTest::damagedIndexIsRebuilt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("garbage") << QByteArray("this is not a database at all").repeated(200);
    QByteArray header("SQLite format 3");
    // The magic string of SQLite is 16 bytes and ends in a NUL, which QByteArray does not take
    // over from the literal. 15 + 1 + 4080 gives 4096 bytes that begin like a database and hold
    // nonsense after that.
    header.append('\0');
    header.append(QByteArray(4080, '\xff'));
    QTest::newRow("header and garbage") << header;
}

void SearchTest::damagedIndexIsRebuilt()
{
    QFETCH(QByteArray, bytes);
    const QString path = base() + QStringLiteral("/damaged/search.sqlite");
    // Both rows use the same path, so the file set aside by the row before must go first.
    // Otherwise the comparison below could look at the wrong bytes.
    QFile::remove(path + QStringLiteral(".damaged"));
    writeFile(path, bytes);
    SearchIndex index;
    QString note;
    QVERIFY(index.open(path, &note));
    QVERIFY(note.contains(QStringLiteral("set aside")));
    // Setting aside is a move: the damaged file is kept byte for byte under the new name.
    QCOMPARE(cobaltrow::test::readFile(path + QStringLiteral(".damaged")), bytes);
    index.update(targetsIn(base() + QStringLiteral("/fixture")));
    QCOMPARE(sessionsOf(index.search("parser")), QStringList{"a"});
    index.close();
    // Once rebuilt it opens without a word.
    note.clear();
    QVERIFY(index.open(path, &note));
    QVERIFY(note.isEmpty());
    QCOMPARE(sessionsOf(index.search("parser")), QStringList{"a"});
}

void SearchTest::oldLayoutIsRebuilt()
{
    // An index as the first version laid it out, holding a word no
    // transcript has.
    const QString path = base() + QStringLiteral("/old/search.sqlite");
    QDir().mkpath(QFileInfo(path).path());
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "PRAGMA journal_mode = WAL;"
                          "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                          "INSERT INTO meta VALUES('version', 1);"
                          "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, "
                          "project TEXT, session TEXT, start REAL, prompt TEXT, dev INTEGER, ino "
                          "INTEGER, indexed INTEGER, mtime INTEGER, lines INTEGER, seq INTEGER, "
                          "head BLOB, tail BLOB);"
                          "CREATE VIRTUAL TABLE messages USING fts5(text, line UNINDEXED, "
                          "tokenize = 'unicode61 remove_diacritics 2');"
                          "INSERT INTO files(id, path, project, session) VALUES(1, 'x', '/w/x', "
                          "'x');"
                          "INSERT INTO messages(rowid, text, line) VALUES(4294967296, "
                          "'stalemate', 1);",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);

    SearchIndex reader;
    // A reader refuses another layout and leaves it alone; only open() may replace it.
    QVERIFY(!reader.openForReading(path));
    SearchIndex index;
    QString note;
    QVERIFY(index.open(path, &note));
    QVERIFY(note.contains(QStringLiteral("another version")));
    // An old layout is not damage. It is replaced without keeping a .damaged copy, since an update
    // can fill the index again from the transcripts.
    QVERIFY(!note.contains(QStringLiteral("set aside")));
    QVERIFY(!QFile::exists(path + QStringLiteral(".damaged")));
    // Nothing is carried over from the old tables, so "stalemate", which no transcript holds, must
    // not be found later.
    QCOMPARE(index.messageCount(), 0);
    index.update(targetsIn(base() + QStringLiteral("/fixture")));
    QCOMPARE(sessionsOf(index.search("parser")), QStringList{"a"});
    QCOMPARE(sessionsOf(index.search("stalemate")), QStringList{});
    QVERIFY(index.check());
    index.close();
    note.clear();
    QVERIFY(index.open(path, &note));
    QVERIFY(note.isEmpty());
}

void SearchTest::damagedBodyIsRebuilt()
{
    const QString dir = base() + QStringLiteral("/bodies");
    // The 300 extra letters make the text long enough to be stored packed, which damageLastBody()
    // needs. The files are indexed in name order, so the last body is that of b.
    writeFile(dir + "/a.jsonl", prompt("an intact prompt about the crane " + QString(300, u'c')));
    writeFile(dir + "/b.jsonl", prompt("a long prompt about the pelican " + QString(300, u'p')));
    const QString path = base() + QStringLiteral("/bodies.sqlite");
    {
        SearchIndex index;
        QVERIFY(index.open(path));
        index.update(targetsIn(dir));
        QCOMPARE(sessionsOf(index.search("pelican")), QStringList{"b"});
    }
    // The packed text of b's message no longer unpacks.
    damageLastBody(path);

    SearchIndex index;
    QString note;
    QVERIFY(index.open(path, &note));
    // Opening does not unpack every text, so this damage goes unnoticed until check() or a search
    // reads the body.
    QVERIFY(note.isEmpty());
    QVERIFY(!index.check());
    // A hit whose text cannot be read is damage: left out, and said.
    bool damaged = false;
    QCOMPARE(index.search("pelican", {}, 50, &damaged).size(), 0);
    QVERIFY(damaged);
    // Each search sets the flag anew: it was true after the pelican query and must be false after
    // one that reads only the intact text of a.
    QCOMPARE(sessionsOf(index.search("crane", {}, 50, &damaged)), QStringList{"a"});
    QVERIFY(!damaged);
    // The writer checks what the query read, sets the index aside and
    // builds it again.
    QCOMPARE(index.recheck("crane"), SearchIndex::Health::Sound);
    QCOMPARE(index.recheck("pelican"), SearchIndex::Health::Damaged);
    QVERIFY(index.setAside(&note));
    QVERIFY(note.contains(QStringLiteral("set aside")));
    QVERIFY(QFile::exists(path + QStringLiteral(".damaged")));
    index.update(targetsIn(dir));
    QCOMPARE(placesOf(index.search("pelican", {}, 50, &damaged)), QStringList{"b:1"});
    QVERIFY(!damaged);
    QVERIFY(index.check());

    // Damage met by an update (a rewritten file whose old words cannot be
    // taken out) is told as such.
    damageLastBody(path);
    writeFile(dir + "/b.jsonl", prompt("now about a heron"));
    QVERIFY(index.open(path));
    QVERIFY(index.update(targetsIn(dir)).damaged);
    QVERIFY(index.setAside(&note));
    index.update(targetsIn(dir));
    QCOMPARE(sessionsOf(index.search("heron")), QStringList{"b"});
    QCOMPARE(sessionsOf(index.search("pelican")), QStringList{});
    QVERIFY(index.check());
}

void SearchTest::writerKilledMidBatch()
{
    const QString dir = base() + QStringLiteral("/many");
    writeHistory(dir, 200);
    const QString db = base() + QStringLiteral("/killed.sqlite");
    const QString half = base() + QStringLiteral("/half");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The parts are in the order in which ChildIndexer splits them: transcripts, index, report
    // file.
    env.insert(QStringLiteral("COBALTROW_SEARCH_CHILD"), dir + u'|' + db + u'|' + half);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(half); }, 60000));
    QThread::msleep(50); // inside the next batch
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    // SIGKILL shows as a crash. A child that had finished by itself would have exited normally,
    // and then nothing would have been interrupted.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    SearchIndex index;
    QString note;
    QVERIFY(index.open(db, &note));
    // A batch cut short is not damage: SQLite ignores what was never committed, so the index opens
    // without a note.
    QVERIFY(note.isEmpty());
    QVERIFY(index.check());
    // Whole batches of ten files made it, nothing of the one cut short.
    const qint64 before = index.messageCount();
    QVERIFY(before > 0);
    // Ten files of 40 messages make 400 a batch, so the count must be a multiple of 400. A
    // remainder would mean that part of a batch was kept.
    QCOMPARE(before % (10 * 40), 0);
    // Fewer than all 8000 messages shows that the kill came before the end. The update below has
    // to add just the rest.
    QVERIFY(before < 200 * 40);
    index.update(targetsIn(dir));
    QCOMPARE(index.messageCount(), 200 * 40);
    SearchIndex fresh;
    QVERIFY(fresh.open(base() + QStringLiteral("/killed-fresh.sqlite")));
    fresh.update(targetsIn(dir));
    // "parsing" is in all 200 sessions, so the limit of 500 keeps the lists from being cut off,
    // where ranking could make them differ.
    for (const char* q : {"session7", "session150", "parsing", "\"answer of session199\""})
        QCOMPARE(placesOf(index.search(q, {}, 500)), placesOf(fresh.search(q, {}, 500)));
}

void SearchTest::defaultPathFollowsXdg()
{
    qputenv("XDG_CACHE_HOME", (base() + QStringLiteral("/cache")).toUtf8());
    QCOMPARE(SearchIndex::defaultPath(), base() + QStringLiteral("/cache/Cobaltrow/search.sqlite"));
    // The XDG specification asks for an absolute path and has a relative one ignored, so the
    // default below the home folder is used.
    qputenv("XDG_CACHE_HOME", "relative/path");
    QCOMPARE(SearchIndex::defaultPath(),
             cobaltrow::test::homeDir() + QStringLiteral("/.cache/Cobaltrow/search.sqlite"));
    qunsetenv("XDG_CACHE_HOME");
}

void SearchTest::everyMatchIsRanked()
{
    // 4,800 messages with the word once in a long text, spread over six
    // projects, and the best one (the word six times, nothing else) in the
    // project first by name, whose files have the lowest ids.
    const QString dir = base() + QStringLiteral("/ranked");
    // The filler makes the 4,800 other messages long, so that "best", which is nothing but the
    // word, has to rank above them.
    const QString filler = QStringLiteral(" and more words about the module").repeated(8);
    QList<SearchIndex::Target> targets;
    for (const char p : QByteArray("abcdef")) {
        const QString project = QStringLiteral("/w/") + QLatin1Char(p);
        if (p == 'a') {
            writeFile(dir + "/a/best.jsonl", prompt(QStringLiteral("rename ").repeated(6)));
            targets.append({dir + "/a/best.jsonl", project, "best", 0, "best"});
        }
        for (int f = 0; f < 4; ++f) {
            QByteArray bytes;
            for (int m = 0; m < 200; ++m)
                bytes += prompt(QStringLiteral("rename number %1%2").arg(m).arg(filler));
            const QString file = dir + QStringLiteral("/%1/s%2.jsonl").arg(QLatin1Char(p)).arg(f);
            writeFile(file, bytes);
            targets.append(
                {file, project, QStringLiteral("%1%2").arg(QLatin1Char(p)).arg(f), 0, "s"});
        }
    }
    SearchIndex index;
    QVERIFY(index.open(base() + QStringLiteral("/ranked.sqlite")));
    index.update(targets);
    // 6 projects with 4 files of 200 messages are 4800, and the best one makes 4801.
    QCOMPARE(index.messageCount(), 4801);
    // The limit must cut the list after ranking. Stopping at the first ten or at some number of
    // matches could miss the best or get the counts wrong.
    const QList<SearchIndex::Hit> hits = index.search("rename", {}, 10);
    QCOMPARE(hits.size(), 10);
    QCOMPARE(hits[0].session, QStringLiteral("best"));
    // Every other session is listed once, with the count of its other hits.
    QCOMPARE(hits[1].more, 199);
    // value(0) gives a default hit for an empty list, so the comparison fails cleanly where
    // operator[] would assert.
    QCOMPARE(index.search("rename", QStringLiteral("/w/a"), 1).value(0).session,
             QStringLiteral("best"));
    // 24 sessions of filler and the best one are 25, which is below the limit, so every session
    // with a match is listed.
    QCOMPARE(index.search("rename", {}, 100).size(), 25);
}

void SearchTest::typedQueryFirst_data()
{
    // The messages, one session each (s0, s1, ...); the one that holds the
    // query as typed is long, so that the words alone would rank it last.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("first");
    const QString filler = QStringLiteral("unrelated words follow here ").repeated(40);
    // As separate words, parse and config match all of these texts, and the shorter ones would
    // come first. Only s3 has them joined by the underscore as typed.
    QTest::newRow("identifier") << "parse_config"
                                << QStringList{"parse config", "we parse config files",
                                               "to parse the config",
                                               filler + "then call parse_config on it " + filler}
                                << "s3";
    // The characters between the words count too: "fix: parser" and "fix-parser" have the words in
    // order, but not the text as typed.
    QTest::newRow("words in order") << "fix parser"
                                    << QStringList{"parser fix", "fix: parser", "fix-parser now",
                                                   filler + "fix parser " + filler}
                                    << "s3";
    QTest::newRow("case aside") << "Parse_Config"
                                << QStringList{"parse config", filler + "PARSE_CONFIG = 1"} << "s1";
    // In s1 the query is only a part of longer names, with letters or an underscore attached. In
    // s2 a space comes before it and a bracket after it, so it stands on its own.
    QTest::newRow("the identifier itself")
        << "parse_config"
        << QStringList{"parse config", "reparse_config_file or parse_config_files",
                       filler + "see parse_config(path)." + filler}
        << "s2";
    // A dot before the name is a boundary, so a member written as self.parse_config still counts
    // as the identifier itself.
    QTest::newRow("identifier in a longer name")
        << "parse_config"
        << QStringList{"parse config", "parse config file",
                       filler + "self.parse_config(x) " + filler}
        << "s2";
    QTest::newRow("path") << "src/main.cpp"
                          << QStringList{"src main cpp", "the src of main.cpp",
                                         filler + "edit ./src/main.cpp:12 " + filler}
                          << "s2";
    // Folding makes all three words of s0 match, but only s1 has the word without the accent, as
    // it was typed.
    QTest::newRow("accents as typed")
        << "cafe" << QStringList{"café café café", filler + "the cafe " + filler} << "s1";
    // Quotes in the query do not lift the long s2. s0 has the same words in the same order, is
    // shorter, and comes first.
    QTest::newRow("phrase in quotes")
        << "\"parser crash\" log"
        << QStringList{"parser crash log", "log of a parser crash", filler + "parser crash log"}
        << "s0";
}

void SearchTest::typedQueryFirst()
{
    QFETCH(QString, query);
    QFETCH(QStringList, texts);
    QFETCH(QString, first);
    // The row's name is part of the folder, so each row has its own transcripts and index and sees
    // nothing of the others.
    const QString dir = base() + QStringLiteral("/typed/") + QTest::currentDataTag();
    QList<SearchIndex::Target> targets;
    for (int i = 0; i < texts.size(); ++i) {
        const QString file = dir + QStringLiteral("/s%1.jsonl").arg(i);
        writeFile(file, prompt(texts[i]));
        targets.append({file, "/w", QStringLiteral("s%1").arg(i), 0, "s"});
    }
    SearchIndex index;
    QVERIFY(index.open(dir + QStringLiteral("/index.sqlite")));
    index.update(targets);
    const QList<SearchIndex::Hit> hits = index.search(query);
    QVERIFY(!hits.isEmpty());
    QCOMPARE(hits[0].session, first);
}

void SearchTest::progressCountsSessions()
{
    // Two sessions, one of them in two files.
    const QString dir = base() + QStringLiteral("/progress");
    writeFile(dir + "/a.jsonl", prompt("first"));
    writeFile(dir + "/a/subagents/agent-1.jsonl", prompt("second"));
    writeFile(dir + "/b.jsonl", prompt("third"));
    const QList<SearchIndex::Target> targets{
        {dir + "/a.jsonl", "/w", "a", 0, "a"},
        {dir + "/a/subagents/agent-1.jsonl", "/w", "a", 0, "a"},
        {dir + "/b.jsonl", "/w", "b", 0, "b"}};
    SearchIndex index;
    QVERIFY(index.open(dir + QStringLiteral("/index.sqlite")));
    QList<QPair<int, int>> seen;
    index.update(targets, [&](int done, int total) { seen.append({done, total}); });
    QVERIFY(!seen.isEmpty());
    // Three files are indexed, but the total is 2, because the sub-agent file belongs to session
    // a. The last report must reach the total.
    QCOMPARE(seen.last(), (QPair<int, int>{2, 2}));
    for (const auto& [done, total] : seen)
        QVERIFY(total == 2 && done <= 2);
}

void SearchTest::filesArePrivate()
{
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", (base() + QStringLiteral("/private-cache")).toUtf8());
    // The guard also runs when a failed check returns early, so later tests do not go on with this
    // cache folder.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", cacheHome); });
    const QString path = SearchIndex::defaultPath();
    const QString folder = QFileInfo(path).path();
    {
        QVERIFY(QDir().mkpath(folder));
        // The folder exists beforehand and is open to others, so the first open() has to tighten
        // it and cannot rely on creating it with the right mode.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        SearchIndex index;
        QVERIFY(index.open(path));
        index.update(targetsIn(base() + QStringLiteral("/fixture")));
        for (const char* suffix : {"", "-wal", "-shm"})
            QCOMPARE(modeOf(path + QLatin1String(suffix)), 0600);
        QCOMPARE(modeOf(folder), 0700);
    }
    // Files and folder made readable by others are tightened when opened.
    for (const char* suffix : {"", "-wal", "-shm"})
        QVERIFY(::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    // The first index is closed by now, and chmod fails on a missing file. The checks above
    // therefore also need -wal and -shm to outlast a close.
    SearchIndex index;
    QVERIFY(index.open(path));
    for (const char* suffix : {"", "-wal", "-shm"})
        QCOMPARE(modeOf(path + QLatin1String(suffix)), 0600);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(sessionsOf(index.search("parser")), QStringList{"a"});

    // A folder chosen by the caller is not the index's to change.
    const QString shared = base() + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
    SearchIndex elsewhere;
    QVERIFY(elsewhere.open(shared + QStringLiteral("/index.sqlite")));
    QCOMPARE(modeOf(shared), 0755);
    QCOMPARE(modeOf(shared + QStringLiteral("/index.sqlite")), 0600);
}

void SearchTest::stopCutsStatementsShort()
{
    // Set while a writer is at work (the app leaving), a check ends at once
    // and finds nothing.
    const QString dir = base() + QStringLiteral("/stopped");
    writeHistory(dir, 50);
    // The index is given the address of the flag. Declared before the index, the flag is destroyed
    // after it, so the pointer stays valid for the index's whole life.
    std::atomic<bool> stop = false;
    SearchIndex index;
    index.setStop(&stop);
    QVERIFY(index.open(base() + QStringLiteral("/stopped.sqlite")));
    index.update(targetsIn(dir));
    QCOMPARE(index.quickCheck(), SearchIndex::Health::Sound);
    stop = true;
    // An interrupted check must answer Unknown. Taken for Damaged, it would have a good index set
    // aside just because the app was leaving.
    QCOMPARE(index.quickCheck(), SearchIndex::Health::Unknown);
    stop = false;
    // The flag is looked at anew in each call, so once it is cleared the same index can be checked
    // again.
    QCOMPARE(index.quickCheck(), SearchIndex::Health::Sound);
}

void SearchTest::longLinesAreLeftOutAndNamed_data()
{
    // A line over the bound in the middle of a transcript, and one that is
    // three gigabytes of a sparse file (read, never held).
    QTest::addColumn<qint64>("limit"); // 0: the catalogue's
    QTest::addColumn<qint64>("longLine");
    QTest::newRow("over a small bound") << qint64(4096) << qint64(10000);
    // 3 << 30 is 3221225472 bytes, more than a signed 32-bit number holds, so sizes and offsets
    // must be 64-bit throughout. The qint64 keeps the shift itself from overflowing.
    QTest::newRow("3 GB line") << qint64(0) << (qint64(3) << 30);
}

void SearchTest::longLinesAreLeftOutAndNamed()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, longLine);
    const QString dir = base() + QStringLiteral("/long/") + QTest::currentDataTag();
    const QString file = dir + QStringLiteral("/l.jsonl");
    writeFile(file, prompt("before the long line"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 at = f.size();
        // A hole reads as zeros: one line of `longLine` bytes.
        QVERIFY(f.resize(at + longLine));
        QVERIFY(f.seek(at + longLine));
        f.write("\n" + prompt("after it a zebu"));
    }
    SearchIndex index;
    // A limit of 0 leaves the index's own bound in place, which the second row is meant to exceed.
    if (limit > 0)
        index.setLineLimit(size_t(limit));
    QVERIFY(index.open(dir + QStringLiteral("/index.sqlite")));
    const SearchIndex::Stats stats = index.update({{file, "/w", "l", 0, "l"}});
    QCOMPARE(placesOf(index.search("zebu")), QStringList{"l:3"});
    QCOMPARE(placesOf(index.search("before")), QStringList{"l:1"});
    QCOMPARE(stats.problems.size(), 1);
    QCOMPARE(stats.problems[0].file, file);
    QVERIFY2(stats.problems[0].reason.contains(QStringLiteral("longer than")),
             qPrintable(stats.problems[0].reason));
    // Still named when nothing changed.
    QCOMPARE(index.update({{file, "/w", "l", 0, "l"}}).problems.size(), 1);
}

void SearchTest::fullDiskIsNamed()
{
    const QString dir = base() + QStringLiteral("/full");
    writeFile(dir + "/a.jsonl", prompt("already in the index"));
    const QString path = base() + QStringLiteral("/full.sqlite");
    SearchIndex index;
    QVERIFY(index.open(path));
    index.update(targetsIn(dir));
    // Three more sessions, too large for what may still be written.
    for (const char* name : {"b", "c", "d"}) {
        QByteArray bytes;
        // Each message gets a long word of its own: i = 1 gives 7919, which is 63z in base 36,
        // repeated to 180 characters. Three hundred of them make a session too big for the room
        // left.
        for (int i = 0; i < 300; ++i)
            bytes += prompt(QStringLiteral("words %1 of %2 %3")
                                .arg(i)
                                .arg(name)
                                .arg(QString::number(i * 7919, 36).repeated(60)));
        writeFile(dir + QStringLiteral("/%1.jsonl").arg(QLatin1String(name)), bytes);
    }
    // By default, writing past the limit ends the process with SIGXFSZ. Ignored, the signal
    // becomes a failed write, which SQLite reports as an error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    rlimit small = before;
    // RLIMIT_FSIZE bounds the size of each file, not the sum. Taking the larger of the two plus 8
    // KiB lets either file grow only a little. The hard limit stays the same, so the soft one can
    // be raised again.
    small.rlim_cur =
        rlim_t(std::max(QFileInfo(path).size(), QFileInfo(path + "-wal").size()) + 8192);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    const SearchIndex::Stats stats = index.update(targetsIn(dir));
    // The limit holds for the whole process, so it is lifted before any check on the result can
    // return early and leave it to later tests.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
    QStringList named;
    for (const SearchIndex::Problem& p : stats.problems) {
        named << QFileInfo(p.file).completeBaseName();
        QVERIFY(!p.reason.isEmpty());
    }
    named.sort();
    QCOMPARE(named, (QStringList{"b", "c", "d"}));
    // A failed write is not damage. Treating it as such would have a good index set aside whenever
    // the disk is full.
    QVERIFY(!stats.damaged);
    QCOMPARE(sessionsOf(index.search("already")), QStringList{"a"});
    // Once there is room they are indexed, and nothing is named.
    const SearchIndex::Stats again = index.update(targetsIn(dir));
    QVERIFY(again.problems.isEmpty());
    QCOMPARE(sessionsOf(index.search("words")), (QStringList{"b", "c", "d"}));
    QVERIFY(index.check());
}

void SearchTest::readerLeavesDamageAlone()
{
    const QString path = base() + QStringLiteral("/unreadable/search.sqlite");
    const QByteArray bytes = QByteArray("not an index at all").repeated(300);
    writeFile(path, bytes);
    SearchIndex reader;
    QVERIFY(!reader.openForReading(path));
    QVERIFY(reader.foundDamage());
    QVERIFY(!reader.errorText().isEmpty());
    QCOMPARE(cobaltrow::test::readFile(path), bytes);
    // The file is alone in its folder: the reader has neither renamed it nor left a -wal, -shm or
    // .damaged file beside it.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{"search.sqlite"});
}

void SearchTest::setAsideKeepsOthersFiles()
{
    // A reader in another process holds the index open while a writer finds
    // it damaged and sets it aside: the three files are renamed together,
    // the new index's -wal and -shm outlive the reader's close, and nothing
    // is deleted.
    const QString path = base() + QStringLiteral("/aside/search.sqlite");
    {
        SearchIndex index;
        QVERIFY(index.open(path));
        index.update(targetsIn(base() + QStringLiteral("/fixture")));
    }
    const QString ready = base() + QStringLiteral("/aside/ready");
    const QString go = base() + QStringLiteral("/aside/go");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("COBALTROW_SEARCH_READER"),
               QStringList{path, ready, go, "parser"}.join(u'|'));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // Only when the child has written this file does it hold a connection. Damaging the index
    // earlier could make its first search fail, and it would exit with 3.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(ready); }, 60000));

    // Damage that the open sees: the first page of the stored texts.
    zeroPage(path, rootPage(path, "bodies"));
    // Taken before the writer opens the index, so that the file can be recognised under its new
    // name below.
    const quint64 oldWal = inodeOf(path + "-wal");
    QVERIFY(oldWal != 0);
    SearchIndex writer;
    QString note;
    QVERIFY(writer.open(path, &note));
    QVERIFY2(note.contains(QStringLiteral("set aside")), qPrintable(note + writer.errorText()));
    // The same inode under the new name shows that the -wal was renamed, not copied or made anew.
    // The reader's open files thus remain one matching set.
    QCOMPARE(inodeOf(path + ".damaged-wal"), oldWal);
    QVERIFY(QFile::exists(path + ".damaged-shm"));
    const quint64 wal = inodeOf(path + "-wal");
    const quint64 shm = inodeOf(path + "-shm");
    QVERIFY(wal != 0 && shm != 0 && wal != oldWal);

    // The child now searches once more and closes its connection, while the new index already
    // stands under the old names.
    writeFile(go, "go");
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    // Unchanged inodes show that the reader's close did not remove or replace, by name, the files
    // that now belong to the writer.
    QCOMPARE(inodeOf(path + "-wal"), wal);
    QCOMPARE(inodeOf(path + "-shm"), shm);
    writer.update(targetsIn(base() + QStringLiteral("/fixture")));
    QCOMPARE(sessionsOf(writer.search("parser")), QStringList{"a"});
    QVERIFY(writer.check());
}

// The messages of a session whose files are gone stay while it is archived
// (its sub-agent files too, which no target names any more), and leave with
// it when it is forgotten.
void SearchTest::archivedSessionsKeepTheirMessages()
{
    const QString dir = base() + QStringLiteral("/archived");
    const QString main = dir + QStringLiteral("/a1.jsonl");
    const QString sub = dir + QStringLiteral("/a1/subagents/agent-x.jsonl");
    writeFile(main, prompt(QStringLiteral("keep the lighthouse")) +
                        answer(QStringLiteral("m1"), QStringLiteral("the beacon turns")));
    writeFile(sub, prompt(QStringLiteral("look at the harbour")));
    writeFile(dir + QStringLiteral("/b1.jsonl"), prompt(QStringLiteral("another lighthouse")));
    SearchIndex index;
    QVERIFY(index.open(dir + QStringLiteral("/index.sqlite")));
    SearchIndex::Target a = target(main);
    // The copy differs only in its file, so both files belong to the same project and session.
    SearchIndex::Target aSub = a;
    aSub.file = sub;
    const SearchIndex::Target b = target(dir + QStringLiteral("/b1.jsonl"));
    index.update({a, aSub, b});
    // Two messages from the main file and one from the sub-agent's.
    QCOMPARE(index.messagesOf(a.project, QString(), a.session).size(), 3);

    QFile::remove(main);
    QDir(dir + QStringLiteral("/a1")).removeRecursively();
    a.archived = true;
    // The main file is still named although it no longer exists, and the sub-agent file is not
    // named at all. The archived mark on the session's one target has to keep the messages of
    // both.
    const SearchIndex::Stats stats = index.update({a, b});
    QCOMPARE(stats.removed, 0);
    const QList<SearchIndex::Kept> kept =
        index.messagesOf(a.project, QStringLiteral("claude"), a.session);
    QStringList texts;
    for (const SearchIndex::Kept& k : kept)
        texts
            << QStringLiteral("%1:%2:%3").arg(QFileInfo(k.file).fileName()).arg(k.line).arg(k.text);
    // Text, file and line all come from the index, as the files are gone. The main transcript is
    // expected first, then the sub-agent's.
    QCOMPARE(texts, (QStringList{"a1.jsonl:1:keep the lighthouse", "a1.jsonl:2:the beacon turns",
                                 "agent-x.jsonl:1:look at the harbour"}));
    QCOMPARE(sessionsOf(index.search(QStringLiteral("harbour"))), QStringList{"a1"});
    QCOMPARE(sessionsOf(index.search(QStringLiteral("lighthouse"))), (QStringList{"a1", "b1"}));

    // Forgotten: no target names the session, and its messages leave.
    QCOMPARE(index.update({b}).removed, 2);
    QVERIFY(index.messagesOf(a.project, QString(), a.session).isEmpty());
    QCOMPARE(sessionsOf(index.search(QStringLiteral("lighthouse"))), QStringList{"b1"});
    QVERIFY(index.check());
}

// Q_OBJECT is used in a .cpp file here, so the generated SearchTest.moc has to be included after
// the class; without it the meta-object code would be missing at link time.
COBALTROW_TEST_MAIN(SearchTest)
#include "SearchTest.moc"
