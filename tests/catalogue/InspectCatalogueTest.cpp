/*
 * Runs the inspect tool as a separate process on transcripts written for each test and checks the
 * JSON it prints. Both test methods write sessions under a cwd of their own, start the tool with
 * the argument catalogue and read the list under sessions and that cwd, so neither sees the
 * other's sessions. The first checks token sums and costs against figures worked out by hand. The
 * second starts the tool three times around the deletion of a transcript, and the order of those
 * runs matters.
 */
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// cacheWrite is the total and cacheWrite1h a part of it, so 1000 and 400 mean 600 short-lived and
// 400 one-hour writes.
QByteArray assistant(const QDateTime& t, const QString& id, const QString& model, qint64 input,
                     qint64 output, qint64 cacheWrite, qint64 cacheWrite1h, qint64 cacheRead)
{
    const QJsonObject usage{
        {"input_tokens", input},
        {"output_tokens", output},
        {"cache_creation_input_tokens", cacheWrite},
        {"cache_read_input_tokens", cacheRead},
        {"cache_creation", QJsonObject{{"ephemeral_1h_input_tokens", cacheWrite1h}}}};
    return fixture::line(
        {{"type", "assistant"},
         {"timestamp", fixture::iso(t)},
         {"message", QJsonObject{{"id", id}, {"model", model}, {"usage", usage}}}});
}

} // namespace

// The cost part of `cobaltrow-inspect catalogue`: each session's one-hour
// cache writes and its cost per model.
class InspectCatalogueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionModels()
    {
        const QString tool = qEnvironmentVariable("COBALTROW_INSPECT");
        QVERIFY(QFileInfo(tool).isExecutable());
        const QString cwd = u"/w/inspect"_s;
        using fixture::at;
        fixture::writeSession(cwd, "s1",
                              {fixture::user(at(3, 9, 8, 0), cwd, u"go"_s),
                               assistant(at(3, 9, 8, 1), u"a"_s, u"claude-sonnet-4-5-20250929"_s,
                                         10, 100, 1000, 400, 250000),
                               assistant(at(3, 9, 8, 2), u"b"_s, u"glm-4.6"_s, 1000, 0, 0, 0, 0),
                               assistant(at(3, 9, 8, 3), u"c"_s, u"claude-sonnet-4-5-20250929"_s,
                                         10, 100, 1000, 0, 1000)});

        QProcess p;
        p.start(tool, {u"catalogue"_s});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        const QJsonArray sessions = doc.value(u"sessions"_s).toObject().value(cwd).toArray();
        // A key missing on the way gives an empty array, so this check also keeps sessions[0]
        // below within range.
        QCOMPARE(sessions.size(), 1);
        const QJsonObject s = sessions[0].toObject();
        QCOMPARE(s.value(u"cacheWrite1h"_s).toInteger(), 400);
        // Writes and reads together: 1000 + 250000 + 1000 + 1000. The one-hour writes are already
        // part of the first 1000.
        QCOMPARE(s.value(u"cache"_s).toInteger(), 253000);
        // The first reply has 10 + 1000 + 250000 = 251010 tokens on the input side and takes the
        // higher rates. Its cache writes are split, 600 at 7.5 and 400 at 12.0, and the sum is
        // 161610 / 1e6 = 0.16161.
        const double longCost =
            (6.0 * 10 + 22.5 * 100 + 7.5 * 600 + 12.0 * 400 + 0.6 * 250000) / 1e6;
        // The third reply is of the same model but has only 2010 input-side tokens, so it takes
        // the lower rates: the choice is made for each reply.
        const double shortCost = (3.0 * 10 + 15.0 * 100 + 3.75 * 1000 + 0.3 * 1000) / 1e6;
        const double other = 3.0 * 1000 / 1e6;
        QCOMPARE(s.value(u"cost"_s).toDouble(), longCost + other + shortCost);

        const QJsonArray models = s.value(u"models"_s).toArray();
        QCOMPARE(models.size(), 2);
        // Both sonnet replies are summed into one entry; long is true although only one of them
        // took the higher rates.
        const QJsonObject sonnet{{"model", "claude-sonnet-4-5-20250929"},
                                 {"row", "sonnet-4-5"},
                                 {"long", true},
                                 {"unpriced", false},
                                 {"records", 2},
                                 {"input", 20},
                                 {"output", 200},
                                 {"cacheWrite", 2000},
                                 {"cacheWrite1h", 400},
                                 {"cacheRead", 251000},
                                 {"cost", longCost + shortCost}};
        QCOMPARE(models[0].toObject().keys(), sonnet.keys());
        for (const QString& key : sonnet.keys())
            QCOMPARE(models[0].toObject().value(key).toVariant(), sonnet.value(key).toVariant());
        QCOMPARE(models[1].toObject().value(u"model"_s).toString(), u"glm-4.6"_s);
        // A model without a row of its own is costed by the default row and marked unpriced.
        QCOMPARE(models[1].toObject().value(u"row"_s).toString(), u"default"_s);
        QVERIFY(models[1].toObject().value(u"unpriced"_s).toBool());
        QVERIFY(!models[1].toObject().value(u"long"_s).toBool());
    }

    // As the app does, the tool keeps the history: a transcript deleted
    // since the last run stays, marked archived; --no-store reads the files
    // alone and leaves the store as it is.
    void archivedAndNoStore()
    {
        const QString tool = qEnvironmentVariable("COBALTROW_INSPECT");
        const QString cwd = u"/w/kept"_s;
        using fixture::at;
        const QString file = fixture::writeSession(
            cwd, "k1",
            {fixture::user(at(3, 9, 8, 0), cwd, u"go"_s),
             assistant(at(3, 9, 8, 1), u"a"_s, u"claude-sonnet-4"_s, 10, 100, 0, 0, 0)});
        fixture::writeSession(cwd, "k2", {fixture::user(at(3, 9, 9, 0), cwd, u"stay"_s)});
        // QCOMPARE cannot be used in a lambda that returns a value, because it leaves with a plain
        // return. A failed run gives an empty array instead, which the caller's comparison
        // reports.
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.start(tool, QStringList{u"catalogue"_s} + args);
            if (!p.waitForFinished(60000) || p.exitCode() != 0)
                return QJsonArray();
            const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
            return doc.value(u"sessions"_s).toObject().value(cwd).toArray();
        };
        auto archived = [](const QJsonArray& sessions) {
            QStringList out;
            for (const QJsonValue& v : sessions)
                out << v[u"id"_s].toString() + (v[u"archived"_s].toBool() ? u"*"_s : u""_s);
            out.sort();
            return out;
        };
        // This run has to come before the deletion, as it puts k1 into the store.
        QCOMPARE(archived(run({})), (QStringList{u"k1"_s, u"k2"_s}));
        QVERIFY(QFile::remove(file));
        QCOMPARE(archived(run({u"--no-store"_s})), QStringList{u"k2"_s});
        // k1 coming back here also shows that the --no-store run did not drop it.
        const QJsonArray kept = run({});
        QCOMPARE(archived(kept), (QStringList{u"k1*"_s, u"k2"_s}));
        for (const QJsonValue& v : kept)
            if (v[u"id"_s].toString() == u"k1"_s)
                QCOMPARE(v[u"input"_s].toInteger(), 10);
    }
};

COBALTROW_TEST_MAIN(InspectCatalogueTest)
#include "InspectCatalogueTest.moc"
