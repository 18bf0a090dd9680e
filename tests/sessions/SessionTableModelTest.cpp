/*
 * Checks the cost column of the session table, its tooltip and the summary against transcripts
 * whose token counts are known. initTestCase writes three sessions once; each test then loads them
 * into a Store of its own, builds a model on it and reads cells by index as a view would. The
 * tests rely on the newest session coming first, so the sessions of 9, 8 and 7 March are rows 0, 1
 * and 2.
 */
#include "sessions/SessionTableModel.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"

#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString kProject = u"/w/costs"_s;

// An assistant line of the current form: one-hour writes under
// usage.cache_creation.
QByteArray assistant(const QDateTime& t, const QString& id, const QString& model, qint64 input,
                     qint64 output, qint64 cacheWrite, qint64 cacheWrite1h, qint64 cacheRead)
{
    // cacheWrite is the total and cacheWrite1h the part of it kept for an hour, so the second must
    // not exceed the first. The five-minute part is the rest: 50000 with 40000 for an hour leaves
    // 10000.
    const QJsonObject usage{
        {"input_tokens", input},
        {"output_tokens", output},
        {"cache_creation_input_tokens", cacheWrite},
        {"cache_read_input_tokens", cacheRead},
        {"cache_creation", QJsonObject{{"ephemeral_5m_input_tokens", cacheWrite - cacheWrite1h},
                                       {"ephemeral_1h_input_tokens", cacheWrite1h}}}};
    return fixture::line(
        {{"type", "assistant"},
         {"timestamp", fixture::iso(t)},
         {"message", QJsonObject{{"id", id}, {"model", model}, {"usage", usage}}}});
}

// The text of a rich-text tooltip's table cells, row by row.
QList<QStringList> tableRows(const QString& html)
{
    // Works on the plain pattern of the tooltip's markup: a row needs a bare tr tag and must not
    // contain a line break, which the dot does not match. Entities are left as they are, so
    // expected texts have to be written escaped.
    QList<QStringList> rows;
    static const QRegularExpression row(u"<tr>(.*?)</tr>"_s);
    // Takes header and body cells alike, with or without attributes, so the header counts as a
    // row.
    static const QRegularExpression cell(u"<t[dh][^>]*>(.*?)</t[dh]>"_s);
    for (auto r = row.globalMatch(html); r.hasNext();) {
        QStringList cells;
        const QString inner = r.next().captured(1);
        for (auto c = cell.globalMatch(inner); c.hasNext();)
            cells << c.next().captured(1);
        rows << cells;
    }
    return rows;
}

} // namespace

class SessionTableModelTest : public QObject {
    Q_OBJECT

    bool reload(Store& store)
    {
        // Waits for both signs of completion while the event loop runs. The result is false after
        // 60 seconds, which the callers turn into a failure.
        const QFuture<void> f = store.reload();
        return QTest::qWaitFor([&] { return f.isFinished() && !store.loading(); }, 60000);
    }

private Q_SLOTS:
    // The long request is m3, with 5 + 1000 + 250000 = 251005 tokens of input and cache, against
    // 10 + 50000 + 100000 = 150010 for m1. Both use the same model in the same session, which
    // shows that the tier is chosen for each request and not for the session's total.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        using fixture::at;
        // Two models: Sonnet 4.5 with one long request, then Opus 4.5.
        fixture::writeSession(kProject, "two-models",
                              {fixture::user(at(3, 9, 8, 0), kProject, u"Price this"_s),
                               assistant(at(3, 9, 8, 1), u"m1"_s, u"claude-sonnet-4-5-20250929"_s,
                                         10, 2000, 50000, 40000, 100000),
                               assistant(at(3, 9, 8, 2), u"m2"_s, u"claude-opus-4-5-20251101"_s,
                                         100, 31000, 20000, 20000, 150000),
                               assistant(at(3, 9, 8, 3), u"m3"_s, u"claude-sonnet-4-5-20250929"_s,
                                         5, 1000, 1000, 0, 250000)});
        // A model no row names, beside a placeholder line without tokens.
        fixture::writeSession(
            kProject, "unpriced",
            {fixture::user(at(3, 8, 8, 0), kProject, u"Elsewhere"_s),
             assistant(at(3, 8, 8, 1), u"u1"_s, u"<synthetic>"_s, 0, 0, 0, 0, 0),
             assistant(at(3, 8, 8, 2), u"u2"_s, u"glm-4.6"_s, 1000000, 0, 0, 0, 0)});
        // Only placeholder lines.
        fixture::writeSession(
            kProject, "synthetic",
            {fixture::user(at(3, 7, 8, 0), kProject, u"Nothing"_s),
             assistant(at(3, 7, 8, 1), u"s1"_s, u"<synthetic>"_s, 0, 0, 0, 0, 0)});
    }

    // The cost cell's tooltip lists each model: the row that priced it (and
    // whether its long-context tier did), its tokens by kind and its cost,
    // most expensive first.
    void tooltipPerModel()
    {
        Store store;
        QVERIFY(reload(store));
        SessionTableModel model(&store, kProject);
        QCOMPARE(model.rowCount(), 3);
        const Session& s = model.sessions().at(0);
        QCOMPARE(s.id, u"two-models"_s);

        const QList<ModelCost> rows = SessionTableModel::costRows(s, store.prices());
        // Three answers give two rows, because m1 and m3 share a model.
        QCOMPARE(rows.size(), 2);
        // Opus: (5*100 + 25*31000 + 10*20000 + 0.5*150000) / 1e6.
        QCOMPARE(rows[0].model, u"claude-opus-4-5-20251101"_s);
        // There is no five-minute term, since all 20000 cache writes of m2 are one-hour ones.
        QCOMPARE(rows[0].cost, 1.0505);
        // Sonnet: (3*10 + 15*2000 + 3.75*10000 + 6*40000 + 0.3*100000) / 1e6
        // + the long request, (6*5 + 22.5*1000 + 7.5*1000 + 0.6*250000) / 1e6.
        QCOMPARE(rows[1].model, u"claude-sonnet-4-5-20250929"_s);
        QCOMPARE(rows[1].cost, 0.33753 + 0.18003);
        // Set although only m3 was charged at the tier's rates and m1 was not.
        QVERIFY(rows[1].longContext);

        const QModelIndex cost = model.index(0, SessionTableModel::Cost);
        // The exact costs are added before rounding: 1.0505 + 0.51756 = 1.56806.
        QCOMPARE(cost.data().toString(), u"$1.57"_s);
        QVERIFY(!cost.data(SessionTableModel::EstimateRole).toBool());
        const QString tip = cost.data(Qt::ToolTipRole).toString();
        QCOMPARE(tip, SessionTableModel::costTooltip(s, store.prices()));
        const QList<QStringList> table = tableRows(tip);
        // The header and one row for each model, with no row for the total.
        QCOMPARE(table.size(), 3);
        QCOMPARE(table[0], (QStringList{u"Model"_s, u"Priced by"_s, u"Input"_s, u"Output"_s,
                                        u"Cache write 5m"_s, u"Cache write 1h"_s, u"Cache read"_s,
                                        u"Cost"_s}));
        QCOMPARE(table[1], (QStringList{u"claude-opus-4-5-20251101"_s, u"opus-4-5"_s, u"100"_s,
                                        u"31.0k"_s, u"0"_s, u"20.0k"_s, u"150.0k"_s, u"$1.05"_s}));
        // Tokens are summed over m1 and m3: input 10 + 5, output 2000 + 1000, five-minute writes
        // 10000 + 1000, cache reads 100000 + 250000.
        QCOMPARE(table[2], (QStringList{u"claude-sonnet-4-5-20250929"_s,
                                        u"sonnet-4-5 \u00b7 long context"_s, u"15"_s, u"3,000"_s,
                                        u"11.0k"_s, u"40.0k"_s, u"350.0k"_s, u"$0.52"_s}));
        // The other cells have no such tooltip.
        QVERIFY(model.index(0, SessionTableModel::Input).data(Qt::ToolTipRole).isNull());
    }

    // A session with an unpriced model shows its cost as an estimate; one
    // with placeholder lines alone does not.
    void unpricedMarker()
    {
        Store store;
        QVERIFY(reload(store));
        SessionTableModel model(&store, kProject);
        const QModelIndex unpriced = model.index(1, SessionTableModel::Cost);
        QCOMPARE(model.sessions().at(1).id, u"unpriced"_s);
        // One million input tokens at the default row's price of 3 per million.
        QCOMPARE(unpriced.data().toString(), u"\u2248 $3.00"_s);
        QVERIFY(unpriced.data(SessionTableModel::EstimateRole).toBool());
        const QList<QStringList> table = tableRows(unpriced.data(Qt::ToolTipRole).toString());
        QCOMPARE(table.size(), 3);
        QCOMPARE(table[1].mid(0, 2), (QStringList{u"glm-4.6"_s, u"default \u00b7 unpriced"_s}));
        QCOMPARE(table[1].last(), u"\u2248 $3.00"_s);
        // The placeholder model is listed, but without the unpriced mark, as it has no tokens to
        // price. Its angle brackets are escaped because the tooltip is HTML.
        QCOMPARE(table[2].mid(0, 2), (QStringList{u"&lt;synthetic&gt;"_s, u"default"_s}));

        const QModelIndex synthetic = model.index(2, SessionTableModel::Cost);
        QCOMPARE(synthetic.data().toString(), u"$0.00"_s);
        QVERIFY(!synthetic.data(SessionTableModel::EstimateRole).toBool());
        // The summary keeps its form.
        QCOMPARE(model.summary(), u"3 sessions \u00b7 $4.57 estimated"_s);

        // A row that names the model prices it: no estimate any more.
        PriceTable table2 = store.prices();
        // The copy keeps the rates, so the cost stays at $3.00 and only the estimate sign goes. It
        // gets a new id so that two rows do not share one.
        PriceRow glm = table2.last();
        glm.id = QUuid::createUuid();
        glm.key = u"glm"_s;
        table2.prepend(glm);
        store.setPrices(table2);
        // The model built before the change already answers with the new prices; no reload is
        // needed.
        QCOMPARE(model.index(1, SessionTableModel::Cost).data().toString(), u"$3.00"_s);
        QVERIFY(!model.index(1, SessionTableModel::Cost)
                     .data(SessionTableModel::EstimateRole)
                     .toBool());
    }
};

COBALTROW_TEST_MAIN(SessionTableModelTest)
#include "SessionTableModelTest.moc"
