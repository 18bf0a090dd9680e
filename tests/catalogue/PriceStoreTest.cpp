/*
 * Checks how price tables and lists of added folders are turned into JSON and back, and how a
 * Store starts from, and saves to, the two settings files that hold them. The early cases hand
 * byte arrays straight to PriceStore; the later ones put real files in the support folder, start a
 * Store on them and compare its state with the bytes on disk. That folder is shared state: it is
 * emptied after each case, and cases count on finding nothing there. Many inputs are built from
 * one valid row priced 1, 2, 3 and 4, from which the expected numbers follow.
 */
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString supportFile(const QString& name)
{
    return PriceStore::dir() + u'/' + name;
}

// Stops the whole run with qFatal when the file can't be written, since a case without its input
// file would test something else. The file is closed, and so flushed, when f goes out of scope,
// before the caller starts a Store on it.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Gives an empty array for a missing file, a folder and an empty file alike, so a case that must
// tell these apart has to check for existence as well.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns 0 when stat fails. stat follows links, so for a link this is the inode of the file it
// names.
ino_t inode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

void removeSupportFiles()
{
    // The two files, and whatever else a case left beside them.
    QDir support(PriceStore::dir());
    // QDir::System makes the listing include links whose target is gone. linkWrittenThrough leaves
    // such a link, because its temporary folder is deleted before cleanup runs.
    for (const QFileInfo& entry : support.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot)) {
        // isDir() follows links, so a link to a folder is told apart here and only the link is
        // removed, not what the folder holds. Real folders need the recursive removal because
        // storeStart puts another folder inside them.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// One valid row with one field replaced.
QByteArray row(const char* field, const char* json)
{
    // The json argument replaces the value as raw text, so it needs its own quotes and may even
    // bring further keys: "\"opus\",\"cacheWrite1h\":-6" yields two members. A null json drops the
    // field altogether. The result ends in "}]", which optionalKeys relies on when it splices text
    // in.
    QByteArray fields[] = {"\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"",
                           "\"key\":\"opus\"",
                           "\"input\":1",
                           "\"output\":2",
                           "\"cacheWrite\":3",
                           "\"cacheRead\":4"};
    QByteArrayList kept;
    for (QByteArray& f : fields) {
        // The closing quote is part of the match, so a field is found only by its full name. A
        // name that matches none of the six leaves the row unchanged.
        if (f.startsWith('"' + QByteArray(field) + '"')) {
            if (json)
                kept << '"' + QByteArray(field) + "\":" + json;
        } else {
            kept << f;
        }
    }
    return "[{" + kept.join(',') + "}]";
}

} // namespace

// Qt Test runs the private slots as test functions and calls each one once for every row its _data
// slot adds. A failed QVERIFY or QCOMPARE returns from the slot at once, so no case can rely on
// its own last lines for tidying up.
class PriceStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function and every data row, also after a failed one, so leftovers
    // never become input for the next.
    void cleanup() { removeSupportFiles(); }

    void folder()
    {
        QCOMPARE(PriceStore::dir(), cobaltrow::test::dataDir() + u"/Cobaltrow"_s);
        // The folder has to exist already, because write() opens files in it without creating it.
        QVERIFY(QFileInfo(PriceStore::dir()).isDir());
    }

    void defaultsAreStable()
    {
        // Other cases rely on these positions: encodeDecode expects a long-context tier at index
        // 5, and storeStart takes the last row for the "default" one. Reordering the built-in rows
        // breaks them too.
        const PriceTable& d = PriceStore::defaults();
        QCOMPARE(d.size(), 38);
        QCOMPARE(d[0].key, u"opus-4-5"_s);
        QCOMPARE(d.back().key, u"default"_s);
        QCOMPARE(d[7].key, u"sonnet"_s);
        QCOMPARE(d[7].cacheRead, 0.3);
        QCOMPARE(d[7].cacheWrite1h, 6.0);
        QCOMPARE(d[5].longAbove, 200000);
        // The rates stand in the order input, output, cacheWrite, cacheWrite1h, cacheRead. The
        // one-hour price of 12 is twice the input price of 6.
        QCOMPARE(d[5].longContext, (PriceRates{6, 22.5, 7.5, 12, 0.6}));
        QCOMPARE(PriceStore::defaults(), d);
        QVERIFY(d[0].id != d[1].id);
    }

    void encodeDecode()
    {
        PriceTable rows = PriceStore::defaults();
        // A small fraction shows that prices survive the trip through text exactly; the comparison
        // with rows below would catch any rounding.
        rows[1].input = 2.5e-3;
        const QByteArray json = PriceStore::encodePrices(rows);
        QVERIFY(!json.contains(' ') && !json.contains('\n'));
        const QJsonArray array = QJsonDocument::fromJson(json).array();
        QCOMPARE(array.size(), PriceStore::defaults().size());
        const QJsonObject first = array.at(0).toObject();
        // QJsonObject returns its keys sorted, so this list is alphabetical whatever order they
        // were written in. It also shows that a row without a tier leaves out longContext instead
        // of writing a null.
        QCOMPARE(first.keys(), (QStringList{u"cacheRead"_s, u"cacheWrite"_s, u"cacheWrite1h"_s,
                                            u"id"_s, u"input"_s, u"key"_s, u"output"_s}));
        // A row with a tier writes it with all five prices.
        const QJsonObject tier = array.at(5).toObject().value(u"longContext"_s).toObject();
        QCOMPARE(tier.keys(), (QStringList{u"above"_s, u"cacheRead"_s, u"cacheWrite"_s,
                                           u"cacheWrite1h"_s, u"input"_s, u"output"_s}));
        QCOMPARE(tier.value(u"above"_s).toInteger(), 200000);
        QCOMPARE(tier.value(u"cacheWrite1h"_s).toDouble(), 12.0);
        // Ids are written in upper case without braces, whereas QUuid's own text form is lower
        // case.
        QCOMPARE(first.value(u"id"_s).toString(),
                 rows[0].id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(PriceStore::decodePrices(json), std::optional<PriceTable>(rows));
        // Lower-case ids read as well; other keys are ignored.
        const auto lower = PriceStore::decodePrices(
            "[{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"key\":\"k\",\"input\":1,"
            "\"output\":2,\"cacheWrite\":3,\"cacheRead\":4,\"extra\":[1]}]");
        QVERIFY(lower);
        QCOMPARE(lower->at(0).id, QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s));
        QCOMPARE(lower->at(0).cacheRead, 4.0);
        // An empty array is a valid table with no rows, distinct from the nullopt that marks
        // rejected input. Falling back to the built-in rows is left to the Store, as storeStart
        // shows.
        QCOMPARE(PriceStore::decodePrices("[]"), std::optional<PriceTable>(PriceTable{}));
    }

    // A table written before one-hour prices and tiers existed reads as it
    // was: one-hour writes at twice the input price, no tier.
    void olderTable()
    {
        const auto rows = PriceStore::decodePrices(row("key", "\"sonnet\""));
        QVERIFY(rows);
        QCOMPARE(rows->size(), 1);
        const PriceRow& r = rows->at(0);
        QCOMPARE(r.key, u"sonnet"_s);
        QCOMPARE(r.input, 1.0);
        QCOMPARE(r.cacheRead, 4.0);
        // The input price is 1 and the five-minute-style cacheWrite price is 3, so a result of 2
        // can only come from doubling the input.
        QCOMPARE(r.cacheWrite1h, 2.0);
        QVERIFY(!r.hasLongTier());
        // Saved again, it gains the derived price and reads back the same.
        QCOMPARE(PriceStore::decodePrices(PriceStore::encodePrices(*rows)), rows);
        QVERIFY(PriceStore::encodePrices(*rows).contains("\"cacheWrite1h\":2"));
    }

    // What a row makes of its optional keys: the one-hour price and the
    // tier's above / input / output / cacheWrite / cacheWrite1h / cacheRead.
    void optionalKeys_data()
    {
        // Each extra begins with a comma because it is appended to the members of a complete row.
        // That row has input 1, so a one-hour price of 2.0 means it was derived; in the tier,
        // whose input is 6, the derived price is 12.
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<double>("cacheWrite1h");
        QTest::addColumn<qint64>("above"); // 0: no tier
        QTest::addColumn<double>("tierCacheWrite1h");
        const QByteArray tier = "\"input\":6,\"output\":22.5,\"cacheWrite\":7.5,\"cacheRead\":0.6";
        QTest::newRow("one-hour price")
            << QByteArray(",\"cacheWrite1h\":9") << 9.0 << qint64(0) << 0.0;
        // A one-hour price of the wrong type on the row itself counts as absent, and the derived
        // 2.0 takes its place.
        QTest::newRow("one-hour price not a number")
            << QByteArray(",\"cacheWrite1h\":\"9\"") << 2.0 << qint64(0) << 0.0;
        QTest::newRow("tier") << ",\"longContext\":{\"above\":200000," + tier +
                                     ",\"cacheWrite1h\":12}"
                              << 2.0 << qint64(200000) << 12.0;
        QTest::newRow("tier without one-hour price")
            << ",\"longContext\":{\"above\":1000," + tier + "}" << 2.0 << qint64(1000) << 12.0;
        QTest::newRow("tier without above")
            << ",\"longContext\":{" + tier + "}" << 2.0 << qint64(0) << 0.0;
        QTest::newRow("tier above 0")
            << ",\"longContext\":{\"above\":0," + tier + "}" << 2.0 << qint64(0) << 0.0;
        // The threshold must be a whole number above 0. With 0, 1.5 or a string the tier is
        // dropped, and the row then reads as having none.
        QTest::newRow("tier above a fraction")
            << ",\"longContext\":{\"above\":1.5," + tier + "}" << 2.0 << qint64(0) << 0.0;
        QTest::newRow("tier above a string")
            << ",\"longContext\":{\"above\":\"200000\"," + tier + "}" << 2.0 << qint64(0) << 0.0;
        QTest::newRow("tier without output")
            << QByteArray(",\"longContext\":{\"above\":5,\"input\":6,\"cacheWrite\":7.5,"
                          "\"cacheRead\":0.6}")
            << 2.0 << qint64(0) << 0.0;
        // replace() changes every "6," it finds, but only the input price has one: the 0.6 at the
        // end of tier has no comma after it. The copy is needed because replace() edits in place
        // and tier is const.
        QTest::newRow("tier input null")
            << ",\"longContext\":{\"above\":5," + QByteArray(tier).replace("6,", "null,") + "}"
            << 2.0 << qint64(0) << 0.0;
        // Stricter than on the row itself: here a one-hour price of the wrong type discards the
        // whole tier instead of being derived.
        QTest::newRow("tier one-hour price a string")
            << ",\"longContext\":{\"above\":5," + tier + ",\"cacheWrite1h\":\"x\"}" << 2.0
            << qint64(0) << 0.0;
        QTest::newRow("tier an array")
            << QByteArray(",\"longContext\":[5,6]") << 2.0 << qint64(0) << 0.0;
        QTest::newRow("tier null")
            << QByteArray(",\"longContext\":null") << 2.0 << qint64(0) << 0.0;
    }
    void optionalKeys()
    {
        QFETCH(QByteArray, extra);
        QFETCH(double, cacheWrite1h);
        QFETCH(qint64, above);
        QFETCH(double, tierCacheWrite1h);
        QByteArray json = row("key", "\"sonnet\"");
        // The row ends in "}]", so size - 2 is the position of the closing brace and extra becomes
        // its last members. The next insert goes before the "]", with the second row stripped of
        // its own brackets, giving [{...},{...}]. Both rows carry the same id, which decodePrices
        // accepts.
        json.insert(json.size() - 2, extra);
        // A second, plain row: a damaged tier never costs the file its rows.
        json.insert(json.size() - 1, "," + row("key", "\"default\"").mid(1).chopped(1));
        const auto rows = PriceStore::decodePrices(json);
        QVERIFY2(rows, json.constData());
        QCOMPARE(rows->size(), 2);
        const PriceRow& r = rows->at(0);
        QCOMPARE(r.input, 1.0);
        QCOMPARE(r.cacheWrite1h, cacheWrite1h);
        QCOMPARE(r.longAbove, above);
        if (above > 0) {
            QCOMPARE(r.longContext, (PriceRates{6, 22.5, 7.5, tierCacheWrite1h, 0.6}));
        }
        // Whatever was derived or dropped while reading must be settled by then: encoding the
        // result and decoding it again may not change it.
        QCOMPARE(PriceStore::decodePrices(PriceStore::encodePrices(*rows)), rows);
    }

    // decodePrices is all or nothing: one bad row makes it return nullopt for the entire input.
    // The Store is more lenient with a file and keeps the rows it can read, as
    // damagedKeptBeforeFirstSave shows.
    void rejectedRows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("missing cacheRead") << row("cacheRead", nullptr);
        QTest::newRow("missing id") << row("id", nullptr);
        QTest::newRow("id number") << row("id", "5");
        // QUuid::fromString accepts braces, so the decoder has to check the form of the text
        // itself and not just whether an id comes out.
        QTest::newRow("id with braces") << row("id", "\"{0f8fad5b-d9cb-469f-a165-70867728950e}\"");
        QTest::newRow("id too short") << row("id", "\"0f8fad5b-d9cb-469f-a165-70867728950\"");
        QTest::newRow("key number") << row("key", "1");
        QTest::newRow("input string") << row("input", "\"1\"");
        QTest::newRow("output bool") << row("output", "true");
        QTest::newRow("cacheWrite null") << row("cacheWrite", "null");
        QTest::newRow("output negative") << row("output", "-1000");
        QTest::newRow("one-hour write negative") << row("key", "\"opus\",\"cacheWrite1h\":-6");
        // A tier with a missing or mistyped price is merely dropped, but a negative price in it
        // rejects the row.
        QTest::newRow("tier price negative")
            << row("key", "\"opus\",\"longContext\":{\"above\":200000,\"input\":6,"
                          "\"output\":-22.5,\"cacheWrite\":7.5,\"cacheRead\":0.6}");
        QTest::newRow("not an array") << QByteArray("{\"id\":1}");
        QTest::newRow("array of numbers") << QByteArray("[1,2]");
        // Cutting three bytes removes "4}]", so the text stops right after "cacheRead": and is no
        // longer valid JSON.
        QTest::newRow("truncated") << row("key", "\"opus\"").chopped(3);
        QTest::newRow("empty") << QByteArray();
    }
    void rejectedRows()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!PriceStore::decodePrices(json));
    }

    // Paths are written as plain UTF-8, so the accented letter is the two bytes c3 a9 and not an
    // escape. On reading, one element that is not a string rejects the whole list.
    void added()
    {
        const QStringList list{u"/Users/jo/site"_s, u"/Users/jo/tools \u00e9"_s};
        const QByteArray json = PriceStore::encodeAdded(list);
        QCOMPARE(json, QByteArray("[\"/Users/jo/site\",\"/Users/jo/tools \xc3\xa9\"]"));
        QCOMPARE(PriceStore::decodeAdded(json), std::optional<QStringList>(list));
        QVERIFY(!PriceStore::decodeAdded("[{\"path\":\"/a\"}]"));
        QVERIFY(!PriceStore::decodeAdded("[\"/a\",1]"));
        QVERIFY(!PriceStore::decodeAdded("\"/a\""));
    }

    // What a starting Store makes of the files on disk.
    void storeStart_data()
    {
        // An empty array in these two columns means that no file is made, so a file of zero bytes
        // needs the marker "(empty)".
        QTest::addColumn<QByteArray>("prices"); // "(folder)" makes a folder
        QTest::addColumn<QByteArray>("projects");
        QTest::addColumn<bool>("customPrices");
        QTest::addColumn<QStringList>("added");
        const QByteArray custom = row("key", "\"mine\"");
        QTest::newRow("no files") << QByteArray() << QByteArray() << false << QStringList();
        QTest::newRow("custom table and folders")
            << custom << QByteArray("[\"/a\",\"/b\"]") << true << QStringList{u"/a"_s, u"/b"_s};
        QTest::newRow("empty table")
            << QByteArray("[]") << QByteArray("[]") << false << QStringList();
        QTest::newRow("bad row") << row("cacheRead", nullptr) << QByteArray("[{}]") << false
                                 << QStringList();
        QTest::newRow("empty files")
            << QByteArray("(empty)") << QByteArray("(empty)") << false << QStringList();
        QTest::newRow("truncated")
            << custom.left(custom.size() / 2) << QByteArray("[\"/a\"") << false << QStringList();
        QTest::newRow("folders") << QByteArray("(folder)") << QByteArray("(folder)") << false
                                 << QStringList();
        // Written as maxFileBytes spaces between brackets: valid JSON that is two bytes longer
        // than maxFileBytes.
        QTest::newRow("huge") << QByteArray("(huge)") << QByteArray("(huge)") << false
                              << QStringList();
    }
    void storeStart()
    {
        QFETCH(QByteArray, prices);
        QFETCH(QByteArray, projects);
        QFETCH(bool, customPrices);
        QFETCH(QStringList, added);
        const QList<std::pair<QString, QByteArray>> files{{u"prices.json"_s, prices},
                                                          {u"projects.json"_s, projects}};
        for (const auto& [name, content] : files) {
            const QString path = supportFile(name);
            if (content == "(folder)")
                QVERIFY(QDir().mkpath(path + u"/inner"_s));
            else if (content == "(empty)")
                write(path, {});
            else if (content == "(huge)")
                write(path, "[" + QByteArray(PriceStore::maxFileBytes, ' ') + "]");
            else if (!content.isEmpty())
                write(path, content);
        }
        const QByteArray before = read(supportFile(u"prices.json"_s));

        Store store;
        QCOMPARE(store.added(), added);
        if (customPrices) {
            // A table without a "default" row gets the built-in one back.
            QCOMPARE(store.prices().size(), 2);
            QCOMPARE(store.prices()[0].key, u"mine"_s);
            QCOMPARE(store.prices()[1], PriceStore::defaults().back());
        } else {
            QCOMPARE(store.prices(), PriceStore::defaults());
        }
        // Starting reads the settings only: projects() is empty and loading() false even when
        // added folders were found.
        QVERIFY(store.projects().isEmpty());
        QVERIFY(!store.loading());
        // Reading never writes.
        QCOMPARE(read(supportFile(u"prices.json"_s)), before);
        // Needed besides the comparison above, because read() gives the same empty result for a
        // missing file and an empty one.
        if (prices.isEmpty())
            QVERIFY(!QFile::exists(supportFile(u"prices.json"_s)));
    }

    // A saved table is the user's: starting, even with a table older than the
    // built-in rows, reads it as it is and never writes it.
    void savedTableKept()
    {
        const QByteArray old =
            "[{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"key\":\"opus\",\"input\":15,"
            "\"output\":75,\"cacheWrite\":18.75,\"cacheRead\":1.5},"
            "{\"id\":\"1F8FAD5B-D9CB-469F-A165-70867728950E\",\"key\":\"default\",\"input\":3,"
            "\"output\":15,\"cacheWrite\":3.75,\"cacheRead\":0.3}]";
        write(supportFile(u"prices.json"_s), old);
        Store store;
        QCOMPARE(store.prices().size(), 2);
        QCOMPARE(store.prices()[0].key, u"opus"_s);
        QCOMPARE(store.prices()[0].input, 15.0);
        // Derived in memory as twice the input price of 15. The file must keep its old bytes all
        // the same, so the derived price may not be written back on start.
        QCOMPARE(store.prices()[0].cacheWrite1h, 30.0);
        QCOMPARE(read(supportFile(u"prices.json"_s)), old);
    }

    void assigningPricesPersists()
    {
        Store store;
        PriceTable rows = store.prices();
        rows[0].output = 70;
        // A saved table may have fewer rows than the built-in one, and the second Store below must
        // not put the removed row back.
        rows.removeAt(1);
        int published = 0;
        connect(&store, &Store::pricesChanged, this, [&] { ++published; });
        store.setPrices(rows);
        // The signal arrives during setPrices, exactly once, and the file is already written when
        // the call returns; nothing here runs an event loop.
        QCOMPARE(published, 1);
        QCOMPARE(store.prices(), rows);
        QCOMPARE(read(supportFile(u"prices.json"_s)), PriceStore::encodePrices(rows));
        Store again;
        QCOMPARE(again.prices(), rows);
    }

    // A file that could not be read whole is copied aside before the first
    // save replaces it; what could be read of it is used meanwhile.
    void damagedKeptBeforeFirstSave_data()
    {
        // Two kinds of damage behave differently. A stray byte makes the whole text invalid JSON,
        // so nothing is recovered; a bad entry in a valid array costs only itself. Of
        // ["/w/a",7,"relative/b","","/w/c"] the two absolute paths remain. Recovered price tables
        // also gain the built-in "default" row at the end, and an empty keys list stands for the
        // full built-in table.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("added"); // for projects.json
        QTest::addColumn<QStringList>("keys");  // for prices.json
        const QByteArray a = "{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"key\":\"a\","
                             "\"input\":1,\"output\":2,\"cacheWrite\":3,\"cacheRead\":4}";
        const QByteArray b = "{\"id\":\"1F8FAD5B-D9CB-469F-A165-70867728950E\",\"key\":\"b\","
                             "\"input\":1,\"output\":2,\"cacheWrite\":3,\"cacheRead\":4}";
        const QByteArray bad = "{\"id\":\"2F8FAD5B-D9CB-469F-A165-70867728950E\",\"key\":\"bad\","
                               "\"input\":1,\"output\":2,\"cacheWrite\":3}";
        QTest::newRow("projects: a stray byte at the end")
            << u"projects.json"_s << QByteArray("[\"/w/a\",\"/w/b\"]x") << QStringList()
            << QStringList();
        QTest::newRow("projects: an invalid entry")
            << u"projects.json"_s << QByteArray("[\"/w/a\",7,\"relative/b\",\"\",\"/w/c\"]")
            << QStringList{u"/w/a"_s, u"/w/c"_s} << QStringList();
        QTest::newRow("prices: a malformed row")
            << u"prices.json"_s << "[" + a + "," + bad + "," + b + "]" << QStringList()
            << QStringList{u"a"_s, u"b"_s, u"default"_s};
        const QByteArray negative =
            "{\"id\":\"3F8FAD5B-D9CB-469F-A165-70867728950E\",\"key\":\"opus\","
            "\"input\":1,\"output\":-1000,\"cacheWrite\":3,\"cacheRead\":4}";
        QTest::newRow("prices: a negative price")
            << u"prices.json"_s << "[" + a + "," + negative + "]" << QStringList()
            << QStringList{u"a"_s, u"default"_s};
        QTest::newRow("prices: a stray byte at the end")
            << u"prices.json"_s << "[" + a + "]}" << QStringList() << QStringList();
    }
    void damagedKeptBeforeFirstSave()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, added);
        QFETCH(QStringList, keys);
        const bool projects = name == u"projects.json"_s;
        write(supportFile(name), content);
        Store store;
        QSignalSpy kept(&store, &Store::settingsKept);
        if (projects) {
            QCOMPARE(store.added(), added);
        } else if (keys.isEmpty()) {
            QCOMPARE(store.prices(), PriceStore::defaults());
        } else {
            QStringList got;
            for (const PriceRow& r : store.prices())
                got << r.key;
            QCOMPARE(got, keys);
        }
        // Starting alone makes no copy: the damaged file is still the only one there. The spy
        // could not show this, as it is attached after the constructor has run.
        QCOMPARE(QDir(PriceStore::dir()).entryList(QDir::Files | QDir::Hidden), QStringList{name});

        // The first save keeps the file aside, then replaces it; later saves
        // only replace.
        auto change = [&](int n) {
            // In the tables recovered from row "a" the input price is already 1, so change(1)
            // assigns an equal table. The save must happen even then, because the file on disk
            // still differs from what is in memory; skipping equal tables would break the count
            // below.
            if (projects) {
                store.addProject(u"/w/new%1"_s.arg(n));
            } else {
                PriceTable rows = store.prices();
                rows[0].input = n;
                store.setPrices(rows);
            }
        };
        change(1);
        QCOMPARE(kept.count(), 1);
        // The signal carries which settings were affected and then the path of the copy.
        QCOMPARE(kept.at(0).at(0).value<Store::Settings>(),
                 projects ? Store::Settings::Projects : Store::Settings::Prices);
        const QString copy = kept.at(0).at(1).toString();
        QCOMPARE(QFileInfo(copy).path(), PriceStore::dir());
        QVERIFY2(QFileInfo(copy).fileName().startsWith(name + u".damaged-"_s), qPrintable(copy));
        QCOMPARE(read(copy), content);
        change(2);
        QCOMPARE(kept.count(), 1);
        // The settings file and its one copy; a second save must not add another.
        QCOMPARE(QDir(PriceStore::dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QCOMPARE(store.saveFailure(projects ? Store::Settings::Projects : Store::Settings::Prices),
                 std::nullopt);
        // A fresh Store reads the replaced file, which must hold both the entries recovered at the
        // start and the later changes.
        Store again;
        if (projects)
            QCOMPARE(again.added(), added + QStringList({u"/w/new1"_s, u"/w/new2"_s}));
        else
            QCOMPARE(again.prices(), store.prices());
    }

    // A settings file that is a link stays one: the file it names is written.
    void linkWrittenThrough_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("projects.json") << u"projects.json"_s;
        QTest::newRow("prices.json") << u"prices.json"_s;
    }
    void linkWrittenThrough()
    {
        QFETCH(QString, name);
        // The real file lives outside the support folder, so a temporary file or copy made beside
        // either of them is easy to tell apart.
        QTemporaryDir dotfiles(cobaltrow::test::tmpDir() + u"/dotfiles-XXXXXX"_s);
        const QString real = dotfiles.filePath(name);
        write(real, name == u"projects.json"_s ? QByteArray("[\"/w/a\"]") : row("key", "\"mine\""));
        QVERIFY(QFile::link(real, supportFile(name)));
        Store store;
        if (name == u"projects.json"_s) {
            QCOMPARE(store.added(), QStringList{u"/w/a"_s});
            store.addProject(u"/w/b"_s);
            QCOMPARE(read(real), PriceStore::encodeAdded({u"/w/a"_s, u"/w/b"_s}));
        } else {
            PriceTable rows = store.prices();
            // The row "mine" from the file plus the built-in "default" row, which the save below
            // then writes to the file too.
            QCOMPARE(rows.size(), 2);
            rows[0].output = 42;
            store.setPrices(rows);
            QCOMPARE(read(real), PriceStore::encodePrices(rows));
        }
        // Renaming a new file onto the link's own path would turn it into a plain file, so an
        // atomic write has to resolve the link first and replace its target.
        QVERIFY(QFileInfo(supportFile(name)).isSymLink());
        QCOMPARE(QFileInfo(supportFile(name)).symLinkTarget(), real);
        QCOMPARE(
            QDir(PriceStore::dir())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{name});
    }

    void atomicWrites()
    {
        const QString path = supportFile(u"prices.json"_s);
        QVERIFY(PriceStore::writeFileAtomically(path, "one"));
        // Taken while the first file still exists. A new file written beside it can't have the
        // same inode number, so a changed number shows that a second file took its place.
        const ino_t first = inode(path);
        QVERIFY(PriceStore::writeFileAtomically(path, "two"));
        QCOMPARE(read(path), QByteArray("two"));
        QVERIFY(inode(path) != first); // replaced, not rewritten in place
        QCOMPARE(QDir(PriceStore::dir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"prices.json"_s});

        // A folder in the way, or a parent that is a file: false, nothing left behind.
        QFile::remove(path);
        // A file can't be renamed over a folder, so the write has to fail, and its temporary file
        // must be gone afterwards.
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!PriceStore::writeFileAtomically(path, "x"));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QDir(PriceStore::dir()).entryList(QDir::Files | QDir::Hidden), QStringList{});
        QVERIFY(!PriceStore::writeFileAtomically(supportFile(u"prices.json/x/y"_s), "x"));

        // An unwritable support folder leaves the Store working in memory.
        QDir(path).removeRecursively();
        Store store;
        PriceTable rows = store.prices();
        rows[0].key = u"changed"_s;
        // The folder is put in the way only after the Store has started with no prices.json, so
        // the start is normal and just the save fails. setPrices must still take over the new
        // rows.
        QVERIFY(QDir().mkpath(path)); // writes will fail
        store.setPrices(rows);
        QCOMPARE(store.prices(), rows);
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a source file
// needs its generated code compiled in the same file.
COBALTROW_TEST_MAIN(PriceStoreTest)
#include "PriceStoreTest.moc"
