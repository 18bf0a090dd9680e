/*
 * Checks what LimitsModel shows in the meter and what makes it change. Two sources feed it: the
 * official reading in a file of the state folder, and the usage blocks computed from the
 * transcripts that Store loads. An official reading takes precedence, and the blocks serve as an
 * estimate without one. Tests that depend on the time set the model's clock, and those on
 * transcripts wait for Store::reload before looking. Both folders are emptied before each test, as
 * a leftover reading would hide the estimate.
 */
#include "limits/LimitsModel.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "limits/LimitsText.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using cobaltrow::test::writeFile;

namespace {

constexpr double T0 = 1735689600; // 2025-01-01T00:00:00Z
constexpr double H = 3600;

QString projects()
{
    return cobaltrow::test::homeDir() + u"/.claude/projects"_s;
}

// The time is written in UTC with whole seconds, so it reads back as the same offset from T0
// wherever the test runs. The default text makes an ordinary answer; a limit message with 0 tokens
// makes a notice.
QByteArray assistantLine(double at, const char* id, qint64 input, const char* text = "ok")
{
    QByteArray l("{'type':'assistant','cwd':'/work/app','timestamp':'%1','message':{'id':'%2',"
                 "'model':'claude-test','content':[{'type':'text','text':'%3'}],"
                 "'usage':{'input_tokens':%4}}}\n");
    l.replace('\'', '"');
    const QByteArray ts =
        QDateTime::fromSecsSinceEpoch(qint64(at), Qt::UTC).toString(Qt::ISODate).toLatin1();
    return l.replace("%1", ts)
        .replace("%2", id)
        .replace("%3", text)
        .replace("%4", QByteArray::number(input));
}

// Keeps the event loop running while the load finishes, at most 60 seconds. On a timeout QVERIFY
// marks the test as failed but returns only from this helper.
void waitFor(const QFuture<void>& f)
{
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 60000));
}

// A reading with both windows. The weekly one stays at 10 % and resets 100 hours after the 5-hour
// one, so it remains open even when the 5-hour reset is already past.
QByteArray official(double readAt, double used, double resetsAt)
{
    return QByteArray("{\"readAt\":") + QByteArray::number(qint64(readAt)) +
           ",\"sessionId\":\"s\",\"rate_limits\":{\"five_hour\":{\"used_percentage\":" +
           QByteArray::number(used) + ",\"resets_at\":" + QByteArray::number(qint64(resetsAt)) +
           "},\"seven_day\":{\"used_percentage\":10,\"resets_at\":" +
           QByteArray::number(qint64(resetsAt + 100 * H)) + "}}}";
}

} // namespace

class LimitsModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QDir(cobaltrow::test::homeDir() + u"/.claude"_s).removeRecursively();
        QDir(LimitWindows::stateDir()).removeRecursively();
    }

    void meterOfTheOfficialWindows_data()
    {
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("resetsIn"); // hours from now
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        // The expected clock text comes from LimitsText itself, so the rows test the meter's
        // wording and not the format of a time.
        const QString at = LimitsText::clock(T0 + 2 * H, T0);
        QTest::newRow("normal") << 42.0 << 2.0 << u"Claude 5h 42 % · resets "_s + at
                                << int(LimitsModel::MeterEntry::Normal);
        // Exactly 80 already warns and, in the next row, exactly 95 already alarms: both
        // thresholds are inclusive.
        QTest::newRow("from 80 %") << 80.0 << 2.0 << u"Claude 5h 80 % · resets "_s + at
                                   << int(LimitsModel::MeterEntry::Warning);
        QTest::newRow("from 95 %") << 95.0 << 2.0 << u"Claude 5h 95 % · resets "_s + at
                                   << int(LimitsModel::MeterEntry::Alarm);
        // The 5-hour window reset an hour ago, so its 99 % no longer counts and the meter turns to
        // the weekly window, at a normal level.
        QTest::newRow("reset") << 99.0 << -1.0 << u"Claude weekly 10 %"_s
                               << int(LimitsModel::MeterEntry::Normal);
    }
    void meterOfTheOfficialWindows()
    {
        QFETCH(double, used);
        QFETCH(double, resetsIn);
        QFETCH(QString, text);
        QFETCH(int, level);
        // Written before the model is created, which picks it up without a reload call.
        writeFile(LimitWindows::officialFile(), official(T0 - 60, used, T0 + resetsIn * H));
        Store store;
        LimitsModel model(&store);
        model.setClock([] { return T0; });
        const QList<LimitsModel::MeterEntry> meter = model.meter();
        // One entry for Claude, although the reading has two windows.
        QCOMPARE(meter.size(), 1);
        QCOMPARE(meter[0].text, text);
        QCOMPARE(int(meter[0].level), level);
        QVERIFY(!meter[0].estimate);
    }

    // A window whose reset time has passed shows 0 % and when it reset.
    void resetWindowShowsZero()
    {
        // Read six hours ago at 97 %, with the reset an hour ago: the stored figure is out of date
        // and must not be shown.
        writeFile(LimitWindows::officialFile(), official(T0 - 6 * H, 97, T0 - H));
        Store store;
        LimitsModel model(&store);
        model.setClock([] { return T0; });
        const LimitWindow& w = model.official()->windows[0];
        QCOMPARE(w.kind, u"5-hour"_s);
        QVERIFY(w.hasReset(T0));
        QCOMPARE(w.usedAt(T0), 0.0);
        QCOMPARE(LimitsText::meterLine(w, T0),
                 u"Claude 5h 0 % · reset at "_s + LimitsText::clock(T0 - H, T0));
    }

    // Without an official reading the meter shows the active block as an
    // estimate, red after a notice in it; nothing without data.
    void estimateFromTheBlocks()
    {
        Store store;
        LimitsModel model(&store);
        model.setClock([] { return T0 + 2 * H; });
        QVERIFY(model.meter().isEmpty());

        // 1,200,000 + 3,000 tokens, shown as 1.2 M. The first record at 0:10 puts the block at
        // 0:00 to 5:00, and the clock stands at 2:00.
        writeFile(projects() + u"/-work-app/s.jsonl"_s,
                  assistantLine(T0 + 10 * 60, "m1", 1200000) + assistantLine(T0 + H, "m2", 3000));
        QSignalSpy changed(&model, &LimitsModel::changed);
        waitFor(store.reload());
        QVERIFY(changed.count() > 0);
        QList<LimitsModel::MeterEntry> meter = model.meter();
        QCOMPARE(meter.size(), 1);
        QCOMPARE(meter[0].text, u"≈ Claude 5h block 1.2 M tokens · ends "_s +
                                    LimitsText::clock(T0 + 5 * H, T0 + 2 * H));
        QVERIFY(meter[0].estimate);
        QCOMPARE(int(meter[0].level), int(LimitsModel::MeterEntry::Normal));

        // The same two answers plus a notice at 1:30, inside the block. It adds no tokens, so the
        // change to the alarm level comes from the notice alone.
        writeFile(projects() + u"/-work-app/s.jsonl"_s,
                  assistantLine(T0 + 10 * 60, "m1", 1200000) + assistantLine(T0 + H, "m2", 3000) +
                      assistantLine(T0 + 90 * 60, "m3", 0, "5-hour limit reached"));
        waitFor(store.reload());
        QCOMPARE(int(model.meter()[0].level), int(LimitsModel::MeterEntry::Alarm));

        // After the block's end nothing is shown for Claude.
        model.setClock([] { return T0 + 6 * H; });
        // The clock now stands an hour past the block's end. No reload happens in between, so the
        // meter has to judge the block by the current time on each call.
        QVERIFY(model.meter().isEmpty());
    }

    // The block costs follow the Store's price table.
    void pricesChange()
    {
        writeFile(projects() + u"/-work-app/s.jsonl"_s, assistantLine(T0, "m1", 1000000));
        Store store;
        LimitsModel model(&store);
        waitFor(store.reload());
        PriceRow row;
        row.key = u"claude-test"_s;
        row.input = 2;
        store.setPrices({row});
        // One million tokens at $2 per million. The next price, 5, must show without loading the
        // transcripts again. Reading with value(0) gives a default block instead of an invalid
        // access if the list is empty.
        QCOMPARE(model.claude().blocks.value(0).cost, 2.0);
        row.input = 5;
        store.setPrices({row});
        QCOMPARE(model.claude().blocks.value(0).cost, 5.0);
    }

    // A new reading of the bridge is picked up as the file is replaced, and
    // the 30-second tick keeps the countdowns current.
    void followsTheBridgesFile()
    {
        Store store;
        LimitsModel model(&store);
        // No reading exists yet, so the model must also notice a file that appears after it was
        // created.
        QVERIFY(!model.official());
        QVERIFY(model.tickTimer().isActive());
        QVERIFY(model.tickTimer().interval() <= 30000);
        const QString file = LimitWindows::officialFile();
        // Written under another name and then renamed, so the model never meets a half-written
        // reading.
        writeFile(file + u".tmp"_s, official(T0, 12, T0 + H));
        QVERIFY(QFile::rename(file + u".tmp"_s, file));
        QTRY_VERIFY_WITH_TIMEOUT(model.official().has_value(), 10000);
        QCOMPARE(model.official()->windows[0].usedPercent, 12.0);
        writeFile(file + u".tmp"_s, official(T0 + 1, 13, T0 + H));
        // QFile::rename does not overwrite an existing file, so the old reading has to go first.
        QFile::remove(file);
        QVERIFY(QFile::rename(file + u".tmp"_s, file));
        // The waiting macro keeps processing events, which the model needs to learn of the change;
        // no reload is called here.
        QTRY_COMPARE_WITH_TIMEOUT(model.official()->windows[0].usedPercent, 13.0, 10000);
    }
};

COBALTROW_TEST_MAIN(LimitsModelTest)
#include "LimitsModelTest.moc"
