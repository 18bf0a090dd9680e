#include "usage/UsageView.h"
#include "Transcripts.h"
#include "widgets/EmptyState.h"
#include "catalogue/Store.h"
#include "support/TestEnv.h"
#include "usage/UsageModel.h"

#include <QAbstractBarSeries>
#include <QAbstractButton>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>

namespace {

qreal sumOf(QChartView* view)
{
    auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().value(0));
    if (!series || series->barSets().isEmpty())
        return -1;
    QBarSet* set = series->barSets().first();
    qreal sum = 0;
    for (int i = 0; i < set->count(); ++i)
        sum += set->at(i);
    return sum;
}

int barsOf(QChartView* view)
{
    auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().value(0));
    return series && !series->barSets().isEmpty() ? series->barSets().first()->count() : -1;
}

// The per-project bars from the top down (horizontal bars are stored from
// the bottom up).
QList<qreal> rowsOf(QChartView* view)
{
    QList<qreal> out;
    auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().value(0));
    QBarSet* set = series->barSets().first();
    for (int i = set->count() - 1; i >= 0; --i)
        out.append(set->at(i));
    return out;
}

} // namespace

class UsageViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init() { QDir(projectsRoot()).removeRecursively(); }

    void emptyState_data()
    {
        QTest::addColumn<bool>("withOldUsage");
        QTest::newRow("no projects") << false;
        QTest::newRow("a project without usage") << true;
    }
    void emptyState()
    {
        QFETCH(bool, withOldUsage);
        if (withOldUsage)
            writeTranscript(QStringLiteral("/w/quiet"), {0});
        Store store;
        reload(store);
        const Project project{QStringLiteral("/w/quiet"), std::nullopt, false};
        UsageView view(&store, project);
        view.resize(800, 600);
        view.show();

        for (const char* segment : {"scopeProject", "scopeAll"}) {
            if (auto* b = view.findChild<QAbstractButton*>(QLatin1String(segment)))
                b->click();
            auto* empty = view.findChild<EmptyState*>();
            QVERIFY(empty);
            QVERIFY(empty->isVisible());
            QCOMPARE(empty->iconName(), QStringLiteral("chart.bar.xaxis"));
            QCOMPARE(empty->title(), QStringLiteral("No usage in the last 30 days"));
            QCOMPARE(empty->message(),
                     QStringLiteral("Token usage from Claude Code sessions will be charted here."));
            QVERIFY(!view.findChild<QWidget*>(QStringLiteral("scopeControl"))->isVisible());
        }
    }

    // The scope switch redraws the daily charts and their totals only.
    void scopeSwitch()
    {
        writeTranscript(QStringLiteral("/w/alpha"), {1000, 2000});
        writeTranscript(QStringLiteral("/w/beta"), {40000});
        writeTranscript(QStringLiteral("/w/gamma"), {0});
        Store store;
        reload(store);
        QCOMPARE(store.projects().size(), 3);

        const Project gamma = store.projects().at(2);
        QCOMPARE(gamma.path, QStringLiteral("/w/gamma"));
        const Project alpha = store.projects().at(0);
        UsageView view(&store, alpha);
        view.resize(900, 700);
        view.show();

        auto* tokensHeading = view.findChild<QLabel*>(QStringLiteral("tokensHeading"));
        auto* costHeading = view.findChild<QLabel*>(QStringLiteral("costHeading"));
        auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
        auto* costs = view.findChild<QChartView*>(QStringLiteral("costChart"));
        auto* perTokens = view.findChild<QChartView*>(QStringLiteral("projectTokensChart"));
        auto* perCosts = view.findChild<QChartView*>(QStringLiteral("projectCostChart"));
        auto* all = view.findChild<QAbstractButton*>(QStringLiteral("scopeAll"));
        auto* mine = view.findChild<QAbstractButton*>(QStringLiteral("scopeProject"));
        QVERIFY(tokensHeading && costHeading && tokens && costs && perTokens && perCosts && all &&
                mine);
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("scopeControl"))->isVisible());
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("scopeControl"))->width(), 260);
        QCOMPARE(all->text(), QStringLiteral("All projects"));
        QCOMPARE(mine->text(), QStringLiteral("alpha"));
        QVERIFY(all->isChecked());

        // Sonnet input costs $3 per million tokens.
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 43.0k"));
        QCOMPARE(costHeading->text(), QStringLiteral("Estimated cost per day · total $0.13"));
        QCOMPARE(sumOf(tokens), 43000.0);
        QCOMPARE(barsOf(tokens), 30);
        QCOMPARE(barsOf(costs), 30);
        QCOMPARE(tokens->height(), 180);
        QCOMPARE(rowsOf(perTokens), (QList<qreal>{40000, 3000}));
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("projectRow"))->height(), 120);
        QBarSet* perSet = qobject_cast<QAbstractBarSeries*>(perTokens->chart()->series().first())
                              ->barSets()
                              .first();
        const QList<qreal> perCostValues = rowsOf(perCosts);

        mine->click();
        QVERIFY(!view.model()->scopeAll());
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 3,000"));
        QCOMPARE(costHeading->text(), QStringLiteral("Estimated cost per day · total $0.01"));
        QCOMPARE(sumOf(tokens), 3000.0);
        QCOMPARE(barsOf(tokens), 30);
        QCOMPARE(rowsOf(perTokens), (QList<qreal>{40000, 3000}));
        QCOMPARE(rowsOf(perCosts), perCostValues);
        QCOMPARE(qobject_cast<QAbstractBarSeries*>(perTokens->chart()->series().first())
                     ->barSets()
                     .first(),
                 perSet);

        // A project without usage still shows the charts while others have some.
        UsageView quiet(&store, gamma);
        quiet.resize(900, 700);
        quiet.show();
        quiet.findChild<QAbstractButton*>(QStringLiteral("scopeProject"))->click();
        QVERIFY(!quiet.findChild<EmptyState*>()->isVisible());
        QCOMPARE(quiet.findChild<QLabel*>(QStringLiteral("tokensHeading"))->text(),
                 QStringLiteral("Tokens per day · total 0"));
        QCOMPARE(quiet.findChild<QLabel*>(QStringLiteral("costHeading"))->text(),
                 QStringLiteral("Estimated cost per day · total $0.00"));
        QCOMPARE(barsOf(quiet.findChild<QChartView*>(QStringLiteral("costChart"))), 30);

        all->click();
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 43.0k"));

        // A new price table reprices every chart at once; tokens stay.
        PriceTable prices = store.prices();
        for (PriceRow& row : prices)
            if (row.key == QLatin1String("sonnet"))
                row.input = 6;
        store.setPrices(prices);
        QCOMPARE(costHeading->text(), QStringLiteral("Estimated cost per day · total $0.26"));
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 43.0k"));
        QCOMPARE(rowsOf(perCosts).value(0), 0.24);
        QCOMPARE(rowsOf(perCosts).value(1), 0.018);
        QCOMPARE(rowsOf(perTokens), (QList<qreal>{40000, 3000}));
    }

    // The per-project row grows with the number of projects.
    void projectRowHeight_data()
    {
        QTest::addColumn<int>("projects");
        QTest::addColumn<int>("height");
        QTest::newRow("one") << 1 << 120;
        QTest::newRow("ten") << 10 << 350;
    }
    void projectRowHeight()
    {
        QFETCH(int, projects);
        QFETCH(int, height);
        for (int i = 0; i < projects; ++i)
            writeTranscript(QStringLiteral("/w/p%1").arg(i), {100});
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(900, 700);
        view.show();
        QCOMPARE(barsOf(view.findChild<QChartView*>(QStringLiteral("projectCostChart"))), projects);
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("projectRow"))->height(), height);
    }
};

COBALTROW_WIDGET_TEST_MAIN(UsageViewTest)
#include "UsageViewTest.moc"
