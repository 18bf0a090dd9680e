/*
 * Drives the usage tab through its widgets and checks what its charts, headings, table, tooltips
 * and exported files show. A test first writes transcripts to disk, then reloads a Store from
 * them, then builds a UsageView on that store and finds its parts by object name. The helpers at
 * the top read numbers, colours and tooltip texts back out of the Qt Charts objects, so that
 * expectations can be given as plain values. The tests share folders, saved prices and saved
 * settings under the test home, which are cleared before each run.
 */
#include "usage/UsageView.h"
#include "Transcripts.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/Format.h"
#include "support/TestEnv.h"
#include "usage/UsageExport.h"
#include "usage/UsageModel.h"
#include "usage/UsageTableModel.h"
#include "widgets/EmptyState.h"

#include <QAbstractBarSeries>
#include <QAbstractButton>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLocale>
#include <QStackedWidget>
#include <QTableView>
#include <QTimeZone>
#include <QToolTip>

namespace {

// Adds up the first bar set only, which is the whole chart as long as a single agent or model
// occurs. A chart without series or sets gives -1, which no sum of token counts can equal, so it
// cannot pass for a chart of zeros.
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

// Counts categories rather than visible bars: a bucket with the value 0 still has its entry, so 30
// days with usage on one of them give 30. As in sumOf, -1 stands for a chart without sets.
int barsOf(QChartView* view)
{
    auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().value(0));
    return series && !series->barSets().isEmpty() ? series->barSets().first()->count() : -1;
}

// The per-project bars from the top down (horizontal bars are stored from
// the bottom up).
QList<qreal> rowsOf(QChartView* view)
{
    // Needs a chart that has a series with at least one bar set. Stored values 3000, 40000 come
    // back as 40000, 3000.
    QList<qreal> out;
    auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().value(0));
    QBarSet* set = series->barSets().first();
    for (int i = set->count() - 1; i >= 0; --i)
        out.append(set->at(i));
    return out;
}

// The centre of bar `i` (category i, drawn up to `value`), in viewport coordinates.
QPoint barCentre(QChartView* view, int i, qreal value, bool horizontal = false)
{
    QChart* chart = view->chart();
    QAbstractSeries* series = chart->series().first();
    // A category is centred on its index and half the value is halfway along the bar, so bar 29
    // with the value 3000 gives the point (29, 1500). Horizontal bars have the value on the x
    // axis, so the two coordinates swap.
    const QPointF p = horizontal ? chart->mapToPosition(QPointF(value / 2, i), series)
                                 : chart->mapToPosition(QPointF(i, value / 2), series);
    // mapToPosition answers in the chart item's coordinates; the way to the pixels that mouse and
    // help events use leads through the scene.
    return view->mapFromScene(chart->mapToScene(p));
}

// Asks the chart for the tooltip at `pos` as the desktop would, after a pause
// of the pointer there; returns the text shown (empty when none).
QString tipAt(QChartView* view, const QPoint& pos)
{
    // A help event carries both the local and the global position. sendEvent delivers it before it
    // returns, so the tooltip can be read on the line after.
    QHelpEvent help(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view->viewport(), &help);
    // Visibility is asked first, so that the text of a tip already hidden does not count as an
    // answer.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// QToolTip gives no access to its widget, so the tip is searched for among the top-level windows
// by the name of Qt's private label class. Returns null when no tip is on screen.
QWidget* shownTip()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    return nullptr;
}

// The colour most pixels of an image have.
QColor commonColour(const QImage& image)
{
    // Counts each distinct pixel value. In a tooltip the background covers more pixels than the
    // text and its smoothed edges, so the winner is the colour of the box.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    // Starting below zero lets the first entry win whatever its count. An image without pixels
    // leaves best at 0, which is fully transparent.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    // fromRgba keeps the alpha channel, where the plain QRgb constructor would make the colour
    // opaque; barTooltips checks that alpha.
    return QColor::fromRgba(best);
}

// A hidden legend counts as empty even if it still has markers, since the tests ask what the user
// sees. Labels come in marker order, which the tests compare as well.
QStringList legendOf(QChartView* view)
{
    QStringList out;
    if (!view->chart()->legend()->isVisible())
        return out;
    for (QLegendMarker* m : view->chart()->legend()->markers())
        out.append(m->label());
    return out;
}

} // namespace

// Qt Test runs the private slots: initTestCase once at the start, init before each test function
// and again before each of its data rows, and a slot ending in _data to supply those rows.
class UsageViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected texts hold grouped numbers such as 3,000 and long dates, which would differ
    // under the locale of the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init()
    {
        // Transcripts left by the test before would add projects and tokens to the next one's
        // totals.
        QDir(projectsRoot()).removeRecursively();
        QDir(cobaltrow::test::homeDir() + QStringLiteral("/.codex")).removeRecursively();
        // The expected costs rest on the default price table, so no saved prices may carry over.
        QFile::remove(PriceStore::dir() + QStringLiteral("/prices.json"));
        // Holds the chosen period and bucket size. Without this, the choice made last in
        // periodsAndBuckets would carry over to tests that expect 30 daily buckets.
        QFile::remove(PriceStore::dir() + QStringLiteral("/usage.json"));
    }

    void emptyState_data()
    {
        QTest::addColumn<bool>("withOldUsage");
        QTest::newRow("no projects") << false;
        QTest::newRow("a project without usage") << true;
    }
    void emptyState()
    {
        QFETCH(bool, withOldUsage);
        // A record with 0 tokens makes the project exist without any usage, which must look the
        // same as having no project at all.
        if (withOldUsage)
            writeTranscript(QStringLiteral("/w/quiet"), {0});
        Store store;
        reload(store);
        // Built by hand, since in the first data row the store has no project to hand out.
        const Project project{QStringLiteral("/w/quiet"), std::nullopt, false};
        UsageView view(&store, project);
        view.resize(800, 600);
        view.show();

        // Tries both scopes, as neither has usage to show. click() also works on a hidden button,
        // which matters because the scope control is not shown here.
        for (const char* segment : {"scopeProject", "scopeAll"}) {
            if (auto* b = view.findChild<QAbstractButton*>(QLatin1String(segment)))
                b->click();
            // No name is given, so the first EmptyState found is taken; scopeSwitch looks up
            // another use of the same class by the name daysEmpty.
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
        // Alpha has 1,000 + 2,000 = 3,000 tokens and beta 40,000, so all projects come to 43,000.
        // Gamma counts as a project but adds nothing.
        writeTranscript(QStringLiteral("/w/alpha"), {1000, 2000});
        writeTranscript(QStringLiteral("/w/beta"), {40000});
        writeTranscript(QStringLiteral("/w/gamma"), {0});
        Store store;
        reload(store);
        QCOMPARE(store.projects().size(), 3);

        // The projects are taken by position, so the path is checked to pin the order; alpha is
        // confirmed further down by the text on its scope button.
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
        // The pointers are looked up once and used across all the scope and price changes below,
        // so the view has to update these widgets in place rather than replace them.
        QVERIFY(tokensHeading && costHeading && tokens && costs && perTokens && perCosts && all &&
                mine);
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("scopeControl"))->isVisible());
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("scopeControl"))->width(), 260);
        QCOMPARE(all->text(), QStringLiteral("All projects"));
        QCOMPARE(mine->text(), QStringLiteral("alpha"));
        QVERIFY(all->isChecked());

        // Sonnet input costs $3 per million tokens.
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 43.0k"));
        // 43,000 tokens at $3 per million are $0.129, shown rounded to $0.13.
        QCOMPARE(costHeading->text(), QStringLiteral("Estimated cost per day · total $0.13"));
        QCOMPARE(sumOf(tokens), 43000.0);
        // All the usage lies on one day, yet each of the 30 days has its entry.
        QCOMPARE(barsOf(tokens), 30);
        QCOMPARE(barsOf(costs), 30);
        QCOMPARE(tokens->height(), 180);
        // The largest project is at the top, and gamma has no row because it has no usage.
        QCOMPARE(rowsOf(perTokens), (QList<qreal>{40000, 3000}));
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("projectRow"))->height(), 120);
        // Kept to compare by address after the switch: equal values could also come from a rebuilt
        // chart, while the same set means that the chart was left alone.
        QBarSet* perSet = qobject_cast<QAbstractBarSeries*>(perTokens->chart()->series().first())
                              ->barSets()
                              .first();
        const QList<qreal> perCostValues = rowsOf(perCosts);

        mine->click();
        QVERIFY(!view.model()->scopeAll());
        // Alpha alone is left. A total of 3,000 is written out, where 43,000 was shortened to
        // 43.0k.
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 3,000"));
        // 3,000 tokens at $3 per million are $0.009, which rounds up to a cent.
        QCOMPARE(costHeading->text(), QStringLiteral("Estimated cost per day · total $0.01"));
        QCOMPARE(sumOf(tokens), 3000.0);
        QCOMPARE(barsOf(tokens), 30);
        QCOMPARE(rowsOf(perTokens), (QList<qreal>{40000, 3000}));
        QCOMPARE(rowsOf(perCosts), perCostValues);
        QCOMPARE(qobject_cast<QAbstractBarSeries*>(perTokens->chart()->series().first())
                     ->barSets()
                     .first(),
                 perSet);

        // A project without usage says so in place of the daily charts while
        // others have some; the per-project charts stay.
        UsageView quiet(&store, gamma);
        quiet.resize(900, 700);
        quiet.show();
        auto* daysEmpty = quiet.findChild<EmptyState*>(QStringLiteral("daysEmpty"));
        // Hidden at first because a new view starts with all projects, and those have usage.
        QVERIFY(daysEmpty && !daysEmpty->isVisible());
        quiet.findChild<QAbstractButton*>(QStringLiteral("scopeProject"))->click();
        // The page staying visible sets this state apart from the one in emptyState, where no
        // project has usage and the scope control goes away too.
        QVERIFY(quiet.findChild<QWidget*>(QStringLiteral("usagePage"))->isVisible());
        QVERIFY(daysEmpty->isVisible());
        QCOMPARE(daysEmpty->title(), QStringLiteral("No usage in the last 30 days"));
        QVERIFY(!quiet.findChild<QChartView*>(QStringLiteral("tokensChart"))->isVisible());
        QVERIFY(!quiet.findChild<QChartView*>(QStringLiteral("costChart"))->isVisible());
        QVERIFY(!quiet.findChild<QLabel*>(QStringLiteral("tokensHeading"))->isVisible());
        QVERIFY(quiet.findChild<QChartView*>(QStringLiteral("projectCostChart"))->isVisible());
        // Alpha and beta, even though this view belongs to gamma.
        QCOMPARE(barsOf(quiet.findChild<QChartView*>(QStringLiteral("projectCostChart"))), 2);
        quiet.findChild<QAbstractButton*>(QStringLiteral("scopeAll"))->click();
        QVERIFY(!daysEmpty->isVisible());
        QVERIFY(quiet.findChild<QChartView*>(QStringLiteral("costChart"))->isVisible());

        // Returns to the first view, which was left on alpha's scope, so that the price change
        // below is checked against the full total.
        all->click();
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 43.0k"));

        // A new price table reprices every chart at once; tokens stay.
        PriceTable prices = store.prices();
        // Works on a copy of the table; the store changes only when the copy is handed back.
        for (PriceRow& row : prices)
            if (row.key == QLatin1String("sonnet"))
                row.input = 6;
        // The headings are read straight after this call, with no reload and no wait, so the new
        // costs must have reached the view by the time it returns.
        store.setPrices(prices);
        // Double the price, double the cost: 43,000 tokens at $6 per million are $0.258.
        QCOMPARE(costHeading->text(), QStringLiteral("Estimated cost per day · total $0.26"));
        QCOMPARE(tokensHeading->text(), QStringLiteral("Tokens per day · total 43.0k"));
        // Beta's 40,000 tokens at $6 per million; alpha's 3,000 give the 0.018 below. QCOMPARE
        // compares floating-point values with a tolerance, so rounding in the sum does no harm.
        QCOMPARE(rowsOf(perCosts).value(0), 0.24);
        QCOMPARE(rowsOf(perCosts).value(1), 0.018);
        QCOMPARE(rowsOf(perTokens), (QList<qreal>{40000, 3000}));
    }

    // A bar's tooltip shows its day, tokens and cost on a readable box, and
    // stays while the pointer stays on the bar.
    void barTooltips()
    {
        writeTranscript(QStringLiteral("/w/alpha"), {1000, 2000});
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(900, 700);
        view.show();
        // Bar positions come from the laid-out chart, and the mouse move needs a window that is
        // really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
        auto* costs = view.findChild<QChartView*>(QStringLiteral("costChart"));
        // Uses the default locale set in initTestCase, so the date is spelled as the view spells
        // it.
        const QString today = QLocale().toString(QDate::currentDate(), QLocale::LongFormat);
        const QString expected = today + QStringLiteral("\n3,000 tokens \u00b7 $0.01");

        // The buckets run from the oldest day at 0 to today at 29. The value 3000 is the height of
        // the whole bar, so the point lies in its middle.
        const QPoint onBar = barCentre(tokens, 29, 3000);
        QCOMPARE(tipAt(tokens, onBar), expected);
        QWidget* tip = shownTip();
        QVERIFY(tip);
        // Grabs the tip as painted, since a right palette alone would not show that the box is
        // filled with it.
        const QColor box = commonColour(tip->grab().toImage());
        QCOMPARE(box, QToolTip::palette().color(QPalette::ToolTipBase));
        QVERIFY(box.alpha() == 255);

        // The scene's own tooltip handling does not take it away, nor does
        // moving on the bar.
        QTest::qWait(50);
        // The wait before this ran the event loop, so any queued event that would close the tip
        // has been handled.
        QVERIFY(QToolTip::isVisible());
        QTest::mouseMove(tokens->viewport(), onBar + QPoint(1, 1));
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(tipAt(tokens, onBar + QPoint(0, -2)), expected);

        // The cost chart's bar says the same; an empty day says it has nothing.
        QCOMPARE(tipAt(costs, barCentre(costs, 29, 0.009)), expected);
        // Yesterday has no bar to point at, so the position is on the baseline; the tip must come
        // from the day's column, not from a drawn bar. Only the end is compared, as the text
        // before it is yesterday's date.
        const QString empty = tipAt(tokens, barCentre(tokens, 28, 0));
        QVERIFY2(empty.endsWith(QStringLiteral("\n0 tokens \u00b7 $0.00")), qPrintable(empty));

        // Per-project bars name their project, its folder and its figures.
        auto* perTokens = view.findChild<QChartView*>(QStringLiteral("projectTokensChart"));
        // Category 0 is the lowest row, here the only one, and the last argument swaps the axes
        // for a horizontal bar.
        QCOMPARE(tipAt(perTokens, barCentre(perTokens, 0, 3000, true)),
                 QStringLiteral("alpha\n/w/alpha\n3,000 tokens \u00b7 $0.01"));
        // The tooltip belongs to the whole application, so one left open could be read by tipAt in
        // a later test.
        QToolTip::hideText();
    }

    // Projects that share a folder name are told apart by their parents.
    void sameNamedProjects()
    {
        // The differing token counts fix the order of the rows: 3,000 at the top, 1,000 at the
        // bottom. Only the two api.v2 folders clash, so solo keeps its plain name.
        writeTranscript(QStringLiteral("/w/build_21/api.v2"), {3000});
        writeTranscript(QStringLiteral("/w/build_22/api.v2"), {2000});
        writeTranscript(QStringLiteral("/w/solo"), {1000});
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(900, 700);
        view.show();
        for (const char* name : {"projectTokensChart", "projectCostChart"}) {
            auto* chart = view.findChild<QChartView*>(QLatin1String(name));
            // The bars are horizontal, so the project names are on the vertical axis. A missing
            // axis or one of another type turns into null and fails the check below.
            auto* axis = qobject_cast<QBarCategoryAxis*>(
                chart->chart()->axes(Qt::Vertical).value(0));
            QVERIFY(axis);
            // From the bottom up, whole: few rows must not turn them into "…".
            QCOMPARE(axis->categories(), (QStringList{"solo", "api.v2 (build_22)",
                                                      "api.v2 (build_21)"}));
            // The categories hold the full names even if the chart draws them shortened, so the
            // drawing has to be asked separately.
            QVERIFY(!axis->labelsTruncated());
        }
    }

    // The daily bars are stacked by agent, with a legend of the agents that
    // occur; the per-project charts keep one bar per project.
    void stackedByAgent()
    {
        writeTranscript(QStringLiteral("/w/alpha"), {1000, 2000});
        Store store;
        reload(store);
        {
            // The block ends this view before the second agent's files are added, so the view
            // below starts afresh.
            UsageView view(&store, store.projects().first());
            view.resize(900, 700);
            view.show();
            auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
            QCOMPARE(legendOf(tokens), QStringList{"Claude Code"});
            QCOMPARE(legendOf(view.findChild<QChartView*>(QStringLiteral("costChart"))),
                     QStringList{"Claude Code"});
            // One bar per project has nothing to tell apart, so the legend is hidden and legendOf
            // returns an empty list.
            QVERIFY(legendOf(view.findChild<QChartView*>(QStringLiteral("projectTokensChart")))
                        .isEmpty());
        }

        // The two amounts add up to the 6,000 tokens expected for Codex CLI below.
        writeRollout(QStringLiteral("/w/alpha"), 5000, 1000);
        reload(store);
        // Whether rollouts are read is seen from the sessions loaded. If none is from Codex, the
        // rest is skipped rather than failed; the checks for a single agent have run by then.
        bool codex = false;
        for (const Session& s : store.sessionsFor(QStringLiteral("/w/alpha")))
            codex = codex || s.agent == QLatin1String("codex");
        if (!codex)
            QSKIP("Codex rollouts are not read by this build");
        UsageView view(&store, store.projects().first());
        view.resize(900, 700);
        view.show();
        auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
        QCOMPARE(legendOf(tokens), (QStringList{"Claude Code", "Codex CLI"}));
        auto* series = qobject_cast<QAbstractBarSeries*>(tokens->chart()->series().first());
        QCOMPARE(series->barSets().size(), 2);
        // Each set holds its own agent's tokens, not a running total, in the order of the legend.
        QCOMPARE(series->barSets()[0]->at(29), 3000.0);
        QCOMPARE(series->barSets()[1]->at(29), 6000.0);
        QVERIFY(series->barSets()[0]->color() != series->barSets()[1]->color());
        // The stack is 9,000 high, so its middle at 4,500 lies in the Codex part, from 3,000 to
        // 9,000. The tip must name both agents all the same.
        const QString tip = tipAt(tokens, barCentre(tokens, 29, 9000));
        QVERIFY2(tip.contains(QStringLiteral("\nClaude Code: 3,000 tokens")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("\nCodex CLI: 6,000 tokens")), qPrintable(tip));
        QToolTip::hideText();
    }

    // A record dated days ahead sits after the empty days between, as on a
    // calendar.
    void calendarAxis()
    {
        writeTranscript(QStringLiteral("/w/alpha"), {1000});
        writeTranscript(QStringLiteral("/w/alpha"), {4000}, QStringLiteral("claude-sonnet-4"),
                        QDateTime::currentDateTimeUtc().addDays(3), QStringLiteral("ahead"));
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(900, 700);
        view.show();
        auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
        // The 30 days up to today plus the 3 days to the record ahead. Today keeps index 29, and
        // the record is at 32.
        QCOMPARE(barsOf(tokens), 33);
        auto* set =
            qobject_cast<QAbstractBarSeries*>(tokens->chart()->series().first())->barSets().first();
        QCOMPARE(set->at(29), 1000.0);
        QCOMPARE(set->at(30), 0.0);
        QCOMPARE(set->at(31), 0.0);
        QCOMPARE(set->at(32), 4000.0);
        // Index 31 is two days after today, so an empty day must show its own date rather than
        // that of the next record.
        const QString between = tipAt(tokens, barCentre(tokens, 31, 0));
        QVERIFY2(between.startsWith(
                     QLocale().toString(QDate::currentDate().addDays(2), QLocale::LongFormat)),
                 qPrintable(between));
        QToolTip::hideText();
    }

    // When local midnight passes with the tab open, the window moves on by
    // itself.
    void windowFollowsTheClock()
    {
        writeTranscript(QStringLiteral("/w/alpha"), {1000});
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        UsageModel* model = view.model();
        const QDate today = QDate::currentDate();
        // About a quarter of a second before local midnight, in seconds, so the real timer fires
        // soon after.
        Instant now = double(today.endOfDay().toMSecsSinceEpoch()) / 1000.0 - 0.25;
        // Captures now by reference: changing the variable later moves the model's clock without
        // setting it again.
        model->setClock([&now] { return now; });
        QCOMPARE(UsageAggregation::localDate(model->days().last().day), today);
        QCOMPARE(model->days().value(29).tokens, 1000);
        QVERIFY(model->midnightTimer().isActive());
        // The timer must have been set anew for the clock just given, since under the real time
        // midnight is usually hours away.
        QVERIFY(model->midnightTimer().remainingTime() <= 1000);

        now += 1.0; // just past midnight
        // Nothing here asks the model to refresh; the wait only runs the event loop until the
        // timer fires. By then the clock reads about 0.75 seconds past midnight, so the day has
        // changed.
        QTRY_COMPARE_WITH_TIMEOUT(UsageAggregation::localDate(model->days().value(29).day),
                                  today.addDays(1), 3000);
        // The window keeps its length: the oldest day drops out, yesterday's 1,000 tokens move
        // from 29 to 28, and the new day starts empty.
        QCOMPARE(model->days().size(), 30);
        QCOMPARE(model->days().value(28).tokens, 1000);
        QCOMPARE(model->days().value(29).tokens, 0);
        QVERIFY(model->midnightTimer().isActive());
        // Set again for the following midnight. A short remaining time would mean that it still
        // aims at the one that has passed.
        QVERIFY(model->midnightTimer().remainingTime() > 1000);
        auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
        auto* set =
            qobject_cast<QAbstractBarSeries*>(tokens->chart()->series().first())->barSets().first();
        QCOMPARE(set->at(28), 1000.0);
    }

    // The period and the bucket size: chosen in the header, the bucket size
    // following the period until chosen, both kept for the next tab.
    void periodsAndBuckets()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        writeTranscript(QStringLiteral("/w/alpha"), {1000});
        // 200 days back lies outside the last 30 days but inside the last 12 months, so the total
        // tells which period is in use.
        writeTranscript(QStringLiteral("/w/alpha"), {4000}, QStringLiteral("claude-sonnet-4"),
                        now.addDays(-200), QStringLiteral("old"));
        Store store;
        reload(store);
        {
            UsageView view(&store, store.projects().first());
            view.resize(1000, 800);
            view.show();
            auto* period = view.findChild<QComboBox*>(QStringLiteral("period"));
            auto* title = view.findChild<QLabel*>(QStringLiteral("periodTitle"));
            auto* heading = view.findChild<QLabel*>(QStringLiteral("tokensHeading"));
            auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
            QVERIFY(period && title && heading && tokens);
            QCOMPARE(period->currentText(), QStringLiteral("Last 30 days"));
            QCOMPARE(title->text(), QStringLiteral("Last 30 days"));
            QVERIFY(view.findChild<QAbstractButton*>(QStringLiteral("bucketDay"))->isChecked());

            period->setCurrentIndex(period->findText(QStringLiteral("Last 12 months")));
            // QComboBox emits activated only when the user picks an entry, not for
            // setCurrentIndex, so the test emits it itself.
            Q_EMIT period->activated(period->currentIndex());
            QCOMPARE(title->text(), QStringLiteral("Last 12 months"));
            // The bucket size has not been touched yet, so it follows the period from day to week.
            QVERIFY(view.findChild<QAbstractButton*>(QStringLiteral("bucketWeek"))->isChecked());
            QCOMPARE(heading->text(), QStringLiteral("Tokens per week · total 5,000"));
            const UsagePeriod::Range range = view.model()->range();
            QCOMPARE(range.to, QDate::currentDate());
            // The period starts on the first of a month, eleven months back: on 15 June 2024 it
            // would run from 1 July 2023. That makes twelve calendar months, hence the 12 monthly
            // bars further down.
            QCOMPARE(range.from, QDate(range.to.year(), range.to.month(), 1).addMonths(-11));
            // How many weeks the period touches depends on today's date, so the count is taken
            // from the report.
            QCOMPARE(barsOf(tokens), int(view.model()->report().buckets.size()));
            QCOMPARE(sumOf(tokens), 5000.0);

            view.findChild<QAbstractButton*>(QStringLiteral("bucketMonth"))->click();
            QCOMPARE(barsOf(tokens), 12);
            QCOMPARE(heading->text(), QStringLiteral("Tokens per month · total 5,000"));
            // Leaves the scope changed, so that the next tab can show that it does not take it
            // over.
            view.findChild<QAbstractButton*>(QStringLiteral("scopeProject"))->click();
        }
        QVERIFY(QFile::exists(PriceStore::dir() + QStringLiteral("/usage.json")));
        // Another tab, as after a restart: the same period and bucket size
        // (the scope is the tab's own).
        UsageView again(&store, store.projects().first());
        again.resize(1000, 800);
        again.show();
        QCOMPARE(again.findChild<QLabel*>(QStringLiteral("periodTitle"))->text(),
                 QStringLiteral("Last 12 months"));
        // Week is the default for this period, so a checked month button can only come from the
        // saved choice.
        QVERIFY(again.findChild<QAbstractButton*>(QStringLiteral("bucketMonth"))->isChecked());
        QVERIFY(again.model()->scopeAll());
        // A new period goes back to its own default bucket size.
        auto* period = again.findChild<QComboBox*>(QStringLiteral("period"));
        period->setCurrentIndex(period->findText(QStringLiteral("Last 7 days")));
        Q_EMIT period->activated(period->currentIndex());
        // The month chosen by hand is dropped with the new period, or seven days would be drawn as
        // one or two bars.
        QVERIFY(again.findChild<QAbstractButton*>(QStringLiteral("bucketDay"))->isChecked());
        QCOMPARE(barsOf(again.findChild<QChartView*>(QStringLiteral("tokensChart"))), 7);
        QCOMPARE(again.findChild<EmptyState*>(QStringLiteral("daysEmpty"))->isVisible(), false);
    }

    // The table: one row per bucket and a totals row that matches the
    // headings and stays last; sorted by any column; Ctrl+C copies the
    // header and the chosen rows as tab-separated lines.
    void table()
    {
        // Today has 3,000 tokens for alpha and 40,000 for beta, and three days ago beta has 500
        // more: 43,500 in three sessions.
        writeTranscript(QStringLiteral("/w/alpha"), {1000, 2000});
        writeTranscript(QStringLiteral("/w/beta"), {40000}, QStringLiteral("claude-opus-4"));
        writeTranscript(QStringLiteral("/w/beta"), {500}, QStringLiteral("claude-sonnet-4"),
                        QDateTime::currentDateTimeUtc().addDays(-3), QStringLiteral("older"));
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(1000, 800);
        view.show();
        QTableView* table = view.table();
        UsageTableModel* rows = view.tableModel();
        // 30 days and the totals row, which has index 30.
        QCOMPARE(rows->rowCount(), 31);
        // The key column names what a row is split by, and rows by day alone have nothing to put
        // there.
        QVERIFY(table->isColumnHidden(UsageTableModel::Key));
        const int total = 30;
        // Reads from the model, not the view, so row numbers follow the model's own order, which
        // sorting changes.
        auto cell = [&](int row, int column) { return rows->index(row, column).data().toString(); };
        QCOMPARE(cell(total, UsageTableModel::Bucket), QStringLiteral("Total"));
        QCOMPARE(cell(total, UsageTableModel::Tokens), QStringLiteral("43,500"));
        // Takes the text after the last space of the heading, so a heading ending in "total $0.13"
        // gives "$0.13".
        QCOMPARE(cell(total, UsageTableModel::Cost),
                 view.findChild<QLabel*>(QStringLiteral("costHeading"))->text().section(u' ', -1));
        QVERIFY(view.findChild<QLabel*>(QStringLiteral("tokensHeading"))
                    ->text()
                    .endsWith(fmtTokens(43500)));
        QCOMPARE(cell(total, UsageTableModel::Sessions), QStringLiteral("3"));
        // Before any sorting the oldest day comes first, so today is the last row above the
        // totals.
        QCOMPARE(cell(29, UsageTableModel::Bucket), QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(cell(29, UsageTableModel::Tokens), QStringLiteral("43,000"));

        // Largest first; the totals row stays at the bottom.
        table->sortByColumn(UsageTableModel::Tokens, Qt::DescendingOrder);
        QCOMPARE(cell(0, UsageTableModel::Tokens), QStringLiteral("43,000"));
        QCOMPARE(cell(1, UsageTableModel::Tokens), QStringLiteral("500"));
        // With 43,500 tokens the totals row would come first in a plain descending sort, so it has
        // to be kept out of the ordering.
        QCOMPARE(cell(total, UsageTableModel::Bucket), QStringLiteral("Total"));

        table->selectRow(1);
        // The date three days back, despite the variable's name: it belongs to the row with 500
        // tokens, which the sort put at index 1.
        const QString today = QDate::currentDate().addDays(-3).toString(Qt::ISODate);
        // The hidden key column is left out of the header and the row, and the last line ends with
        // a line break too. 500 tokens at $3 per million are $0.0015, shown as $0.00.
        QCOMPARE(view.selectedText(),
                 QStringLiteral("Day\tInput\tOutput\tCache write\tCache read\tTokens\tCost\t"
                                "Sessions\n%1\t500\t0\t0\t0\t500\t$0.00\t1\n")
                     .arg(today));
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The key press is handled by the widget with the focus.
        table->setFocus();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), view.selectedText());

        // By project: a key column, a row per day and project, still sorted
        // by tokens.
        view.findChild<QAbstractButton*>(QStringLiteral("tableProject"))->click();
        QVERIFY(!table->isColumnHidden(UsageTableModel::Key));
        QCOMPARE(rows->headerData(UsageTableModel::Key, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Project"));
        // Three pairs of day and project with usage, plus the totals. Empty days have no row here,
        // unlike in the table by day.
        QCOMPARE(rows->rowCount(), 4);
        QCOMPARE(cell(rows->rowCount() - 1, UsageTableModel::Tokens), QStringLiteral("43,500"));
        QStringList keys;
        // Stops before the totals row, which stands for no project.
        for (int r = 0; r + 1 < rows->rowCount(); ++r)
            keys.append(cell(r, UsageTableModel::Key));
        // Sorted by tokens: 40,000, 3,000 and 500. Beta appears twice because it has usage on two
        // days.
        QCOMPARE(keys, (QStringList{"/w/beta", "/w/alpha", "/w/beta"}));
    }

    // Stacked by model: at most eight models with a colour each, the rest
    // "Other models"; a model has the same colour in both charts.
    void stackedByModel()
    {
        // Model i gets 1000 * (10 - i) tokens, from 10,000 for model-0 down to 1,000 for model-9,
        // so the ranking is clear and the last two fall outside the eight.
        for (int i = 0; i < 10; ++i)
            writeTranscript(QStringLiteral("/w/alpha"), {1000 * (10 - i)},
                            QStringLiteral("model-%1").arg(i), QDateTime::currentDateTimeUtc(),
                            QStringLiteral("s%1").arg(i));
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(1000, 800);
        view.show();
        view.findChild<QAbstractButton*>(QStringLiteral("stackModel"))->click();
        auto* tokens = view.findChild<QChartView*>(QStringLiteral("tokensChart"));
        auto* costs = view.findChild<QChartView*>(QStringLiteral("costChart"));
        const QStringList legend = legendOf(tokens);
        QCOMPARE(legend.size(), 9);
        QCOMPARE(legend.first(), QStringLiteral("model-0"));
        QCOMPARE(legend.last(), QStringLiteral("Other models"));
        QCOMPARE(legendOf(costs), legend);
        auto sets = [](QChartView* v) {
            return qobject_cast<QAbstractBarSeries*>(v->chart()->series().first())->barSets();
        };
        QSet<QRgb> colours;
        for (qsizetype i = 0; i < legend.size(); ++i) {
            // Both charts list the models in the same order, as the legends were just found equal,
            // so sets can be compared by index.
            QCOMPARE(sets(tokens)[i]->color(), sets(costs)[i]->color());
            colours.insert(sets(tokens)[i]->color().rgb());
        }
        // Nine different colours, so "Other models" does not borrow one from a named model.
        QCOMPARE(colours.size(), 9);
        // The rest is summed up, not dropped: 2,000 + 1,000.
        QCOMPARE(sets(tokens).last()->at(29), 3000.0); // model-8 and model-9
        // The colour follows the model, not its place: with this project
        // alone, a model keeps its colour.
        const QColor second = sets(tokens)[1]->color();
        view.findChild<QAbstractButton*>(QStringLiteral("scopeProject"))->click();
        // All transcripts belong to this one project, so index 1 is the same model in both scopes.
        QCOMPARE(sets(tokens)[1]->color(), second);
    }

    // Export writes the table shown, as CSV or JSON, by atomic replacement;
    // a failure says so under the table.
    void exportTable()
    {
        // The comma and the quotes in the folder name make the CSV writer quote the field.
        writeTranscript(QStringLiteral("/w/a,\"b\""), {1000});
        Store store;
        reload(store);
        UsageView view(&store, store.projects().first());
        view.resize(1000, 800);
        view.show();
        // Only the table by project has a column with the path in it.
        view.findChild<QAbstractButton*>(QStringLiteral("tableProject"))->click();
        const QString dir = cobaltrow::test::tmpDir();
        QVERIFY(view.exportTo(dir + QStringLiteral("/usage.csv")));
        QVERIFY(view.exportTo(dir + QStringLiteral("/usage.json")));
        // A file that cannot be opened reads as empty, so a missing export fails the comparison.
        auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // The file must hold exactly what the exporter makes of the report now shown. The two
        // paths differ only in their extension, which therefore decides the format.
        QCOMPARE(read(dir + QStringLiteral("/usage.csv")),
                 UsageExport::csv(view.model()->report()));
        QCOMPARE(read(dir + QStringLiteral("/usage.json")),
                 UsageExport::json(view.model()->report()));
        // Inside a quoted field each quote is doubled. The commas on both sides show that the path
        // is one whole field, not split at its own comma.
        QVERIFY(read(dir + QStringLiteral("/usage.csv")).contains(",\"/w/a,\"\"b\"\"\","));
        auto* error = view.findChild<QLabel*>(QStringLiteral("exportError"));
        QVERIFY(!error->isVisible());
        // The folder in this path does not exist, so the file cannot be created.
        QVERIFY(!view.exportTo(dir + QStringLiteral("/missing/usage.csv")));
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Could not export to ")));
    }

    // The per-project row grows with the number of projects.
    void projectRowHeight_data()
    {
        QTest::addColumn<int>("projects");
        QTest::addColumn<int>("height");
        // Two projects also give 120 in scopeSwitch, so this is a least height and growth begins
        // only with more rows.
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
        // Every project has its own bar, so the taller row is really filled with ten of them.
        QCOMPARE(barsOf(view.findChild<QChartView*>(QStringLiteral("projectCostChart"))), projects);
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("projectRow"))->height(), height);
    }
};

// The class has Q_OBJECT in a .cpp file, so moc's output for it has to be included here, after the
// class definition.
COBALTROW_WIDGET_TEST_MAIN(UsageViewTest)
#include "UsageViewTest.moc"
