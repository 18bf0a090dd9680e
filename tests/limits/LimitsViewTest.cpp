/*
 * Drives the Limits window through real widgets, from the toolbar meter to the dialogs, and reads
 * back texts, chart points, table cells and saved files. Test data goes in as files under the
 * test's home and state folders; a store or the hub's model then loads them, and the view shows
 * the result. Tests build their own store and hub, so what they share is on disk, and init()
 * clears transcripts, settings and saved status line before a test runs. Figures that depend on
 * the clock are built relative to the current second, so the expected texts hold whenever the test
 * runs.
 */
#include "limits/LimitsView.h"
#include "app/MainWindow.h"
#include "catalogue/Store.h"
#include "limits/BlockChart.h"
#include "limits/BlockTableModel.h"
#include "limits/LimitAlerts.h"
#include "limits/LimitsHub.h"
#include "limits/LimitsMeter.h"
#include "limits/LimitsModel.h"
#include "limits/LimitsPreferences.h"
#include "limits/StatusLineDialog.h"
#include "limits/StatusLineSwitch.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolBar>

using namespace Qt::StringLiterals;
using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// Builds one transcript line, ending in a newline, with `at` as a UTC time in whole seconds. The
// id and the text go in unescaped, so a quote or a backslash in them would break the JSON.
QByteArray assistant(qint64 at, const char* id, qint64 input, const char* text = "ok")
{
    const QByteArray ts =
        QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate).toLatin1();
    return "{\"type\":\"assistant\",\"cwd\":\"/w/app\",\"timestamp\":\"" + ts +
           "\",\"message\":{\"id\":\"" + id +
           "\",\"model\":\"claude-test\",\"content\":[{\"type\":\"text\",\"text\":\"" + text +
           "\"}],\"usage\":{\"input_tokens\":" + QByteArray::number(input) + "}}}\n";
}

} // namespace

class LimitsViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // These folders outlive a test function, so a transcript or limits file left by one test
        // would change the figures of the next.
        QDir(cobaltrow::test::homeDir() + u"/.claude"_s).removeRecursively();
        QDir(LimitWindows::stateDir()).removeRecursively();
        QFile::remove(StatusLineSwitch::savedPath());
    }

    // The main window's toolbar holds the meter; it opens the Limits window.
    void meterInTheToolbar()
    {
        Store store;
        MainWindow window(&store);
        auto* meter = window.findChild<LimitsMeter*>(u"limitsMeter"_s);
        QVERIFY(meter);
        QVERIFY(qobject_cast<QToolBar*>(meter->parentWidget()));
        QCOMPARE(meter->text(), u"Limits"_s);

        // Taken once, so that the read time and the reset time written below are relative to the
        // same second.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The limits count as read 120 seconds ago, which the window later shows as "read 2 min
        // ago", and reset an hour from now.
        writeFile(LimitWindows::officialFile(),
                  "{\"readAt\":" + QByteArray::number(now - 120) +
                      ",\"rate_limits\":{\"five_hour\":{\"used_percentage\":42,\"resets_at\":" +
                      QByteArray::number(now + 3600) + "}}}");
        // The file was written after the window and its model were made, so the model is told to
        // read it again before the meter is checked.
        window.limits()->model()->reloadOfficial();
        // Compared only up to "resets", because the time that follows depends on the clock.
        QVERIFY2(meter->text().startsWith(u"Claude 5h 42 % · resets "_s),
                 qPrintable(meter->text()));
        QVERIFY(meter->toolTip().contains(u"Claude 5h 42 %"_s));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        meter->click();
        // Asked for after the click, since it is the click that opens the window.
        LimitsView* view = window.limits()->view();
        QVERIFY(view && view->isVisible());
        QVERIFY(view->windowTexts().contains(u"5-hour"_s));
        QVERIFY(view->windowTexts().contains(u"42 %"_s));
        // Kept in one variable because std::any_of needs both iterators from the same list; two
        // calls of windowTexts() could return two lists.
        const QStringList texts = view->windowTexts();
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                             [](const QString& t) { return t.startsWith(u"read 2 min ago"_s); }),
                 qPrintable(texts.join(u" | "_s)));
        // Closing the main window does not wait for the Limits window.
        QVERIFY(!view->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(!window.limits()->keepsRunning()); // no tray here
    }

    // The active block's figures, chart and table.
    void blockFiguresChartAndTable()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QByteArray lines;
        // Six hours between records is more than a 5-hour block, so no two share one. The oldest,
        // i = 0, lies 144 hours before the newest and has 1000 tokens; the newest, i = 24, is a
        // minute old and has 25000.
        for (int i = 0; i < 25; ++i) // one record every 6 hours: 25 blocks
            lines += assistant(now - (24 - i) * 6 * 3600 - 60,
                               QByteArray("m") + QByteArray::number(i), 1000 * (i + 1));
        // The notice falls in the newest block, 30 seconds after its record. Its input is 0, so
        // that block's total stays at 25000.
        lines += assistant(now - 30, "n1", 0, "5-hour limit reached");
        writeFile(cobaltrow::test::homeDir() + u"/.claude/projects/-w-app/s.jsonl"_s, lines);
        Store store;
        QWidget window;
        LimitsHub hub(&store, &window);
        const QFuture<void> f = store.reload();
        // The reload finishes in its own time; this keeps the event loop turning until it has, so
        // that the hub finds the blocks loaded.
        QTRY_VERIFY(f.isFinished());
        hub.showLimits();
        LimitsView* view = hub.view();
        QVERIFY(view);
        QVERIFY(hub.model()->claude().active);
        QVERIFY(view->chart()->isVisibleTo(view));
        QVERIFY(view->chart()->used()->count() >= 3);
        QCOMPARE(view->chart()->projection()->count(), 2);
        QAbstractItemModel* table = view->blockTable()->model();
        // The expected count is the table's own constant, so the data above must supply enough
        // blocks to fill that many rows.
        QCOMPARE(table->rowCount(), BlockTableModel::shown);
        QVERIFY(table->index(0, BlockTableModel::Start).data().toString().endsWith(u"(now)"_s));
        // Rows run from the newest block back: row 0 is i = 24 with 1000 * 25 = 25000 tokens, and
        // row 1 is i = 23 with 24000.
        QCOMPARE(table->index(0, BlockTableModel::Tokens).data().toString(), u"25.0 k"_s);
        QCOMPARE(table->index(0, BlockTableModel::Notice).data().toString(),
                 u"5-hour limit reached"_s);
        QCOMPARE(table->index(1, BlockTableModel::Tokens).data().toString(), u"24.0 k"_s);
        // Claude's meter entry turns red after a notice in the active block.
        QCOMPARE(int(hub.model()->meter().value(0).level), int(LimitsModel::MeterEntry::Alarm));
    }

    // The bridge's switch, through its dialog, both ways.
    void bridgeDialog()
    {
        // These exact bytes, with the space after the colon, are what the file must hold again at
        // the end of the test.
        writeFile(cobaltrow::test::homeDir() + u"/.claude/settings.json"_s,
                  "{\"model\": \"opus\"}");
        Store store;
        QWidget window;
        LimitsHub hub(&store, &window);
        hub.showLimits();
        LimitsView* view = hub.view();
        QCOMPARE(view->bridgeButton()->text(), u"Show Claude's official limits…"_s);
        view->bridgeButton()->click();
        auto* dialog = view->findChild<StatusLineDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        dialog->confirmButton()->click();
        QVERIFY2(dialog->outcome().contains(u"settings.json"_s), qPrintable(dialog->outcome()));
        QVERIFY(StatusLineSwitch::status().on);
        QCOMPARE(view->bridgeButton()->text(), u"Stop showing official limits"_s);
        dialog->close();

        view->bridgeButton()->click();
        // The closed dialog can remain a child of the view until the event loop deletes it.
        // Waiting for a single one makes sure that findChild() returns the new dialog and not the
        // old.
        QTRY_VERIFY(view->findChildren<StatusLineDialog*>().size() == 1);
        dialog = view->findChild<StatusLineDialog*>();
        dialog->confirmButton()->click();
        QCOMPARE(readFile(cobaltrow::test::homeDir() + u"/.claude/settings.json"_s),
                 QByteArray("{\"model\": \"opus\"}"));
        QCOMPARE(view->bridgeButton()->text(), u"Show Claude's official limits…"_s);
    }

    void preferences()
    {
        Store store;
        QWidget window;
        LimitsHub hub(&store, &window);
        hub.showLimits();
        hub.view()->preferencesButton()->click();
        auto* prefs = hub.view()->findChild<LimitsPreferences*>();
        QVERIFY(prefs);
        // The two boxes are told apart only by their order among the dialog's children, so a
        // change of layout order would swap the indexes used below.
        const QList<QSpinBox*> spins = prefs->findChildren<QSpinBox*>();
        QCOMPARE(spins.size(), 2);
        // The first goes to 70 and then the second to 65: the second keeps its value and pulls the
        // first down to 65, rather than being raised to 70 itself.
        spins[0]->setValue(70);
        spins[1]->setValue(65); // never below the first
        QCOMPARE(spins[0]->value(), 65);
        prefs->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // Ok has to reach both places: the alerts already running and the settings that a later
        // start loads.
        QCOMPARE(hub.alerts()->settings().warnAt, 65);
        QCOMPARE(LimitsSettings::load().alarmAt, 65);
    }
};

COBALTROW_WIDGET_TEST_MAIN(LimitsViewTest)
#include "LimitsViewTest.moc"
