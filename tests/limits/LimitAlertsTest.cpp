/*
 * Checks when a limit turns into a message to the user and when it stays quiet. Each test writes a
 * reading or a transcript into the test home, has LimitsModel or Store load it, and counts the
 * alert signals LimitAlerts emits. The spy is attached before the step under test, because it
 * records only what is emitted afterwards. Time comes from a clock handed to the model, so periods
 * end when a test says so. Since what was told outlives a LimitAlerts object, the files are
 * cleared before each test.
 */
#include "limits/LimitAlerts.h"
#include "catalogue/Store.h"
#include "limits/LimitsModel.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using cobaltrow::test::writeFile;

namespace {

constexpr double T0 = 1735689600; // 2025-01-01T00:00:00Z
constexpr double H = 3600;

// Writes a reading with only the 5-hour window. The reading time stays at T0, so successive
// readings differ just in percentage and reset time.
void official(double used, double resetsAt)
{
    writeFile(
        LimitWindows::officialFile(),
        "{\"readAt\":" + QByteArray::number(qint64(T0)) +
            ",\"rate_limits\":{\"five_hour\":{\"used_percentage\":" + QByteArray::number(used) +
            ",\"resets_at\":" + QByteArray::number(qint64(resetsAt)) + "}}}");
}

// The title is the signal's first argument; the tests compare titles because they name both the
// window and the percentage.
QStringList titles(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

class LimitAlertsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function. Without it, a period already warned about or the thresholds
    // saved by thresholdsFollowTheSettings would carry over and change the counts.
    void init()
    {
        QDir(LimitWindows::stateDir()).removeRecursively();
        QDir(cobaltrow::test::homeDir() + u"/.claude"_s).removeRecursively();
        QFile::remove(LimitsSettings::path());
    }

    // Each threshold once per window period, the reset once after the first.
    void thresholdsOncePerPeriod()
    {
        Store store;
        double now = T0;
        LimitsModel model(&store);
        // The clock captures now by reference, so assigning to the variable later moves the
        // model's time.
        model.setClock([&now] { return now; });
        LimitAlerts alerts(&model);
        QSignalSpy spy(&alerts, &LimitAlerts::alert);

        official(50, T0 + 4 * H);
        model.reloadOfficial();
        QCOMPARE(spy.count(), 0);
        official(81, T0 + 4 * H);
        model.reloadOfficial();
        // The reset time is 20 seconds later than before. Such a small shift must not count as a
        // new period, or 85 % would warn a second time.
        official(85, T0 + 4 * H + 20); // the same period, read again
        model.reloadOfficial();
        QCOMPARE(titles(spy), QStringList{u"Claude 5-hour limit at 81 %"_s});
        // 96 % passes the second threshold, which has its own alert in the same period; 99 %
        // passes no further one, so the count stays at 2.
        official(96, T0 + 4 * H);
        model.reloadOfficial();
        official(99, T0 + 4 * H);
        model.reloadOfficial();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(titles(spy).last(), u"Claude 5-hour limit at 96 %"_s);

        // One second past the reset. No new reading arrives, so the passing of time alone has to
        // bring the message.
        now = T0 + 4 * H + 1;
        model.refresh();
        QCOMPARE(titles(spy).last(), u"Claude 5-hour limit has reset"_s);
        model.refresh();
        QCOMPARE(spy.count(), 3);

        // The next period warns anew.
        official(82, T0 + 9 * H);
        // This window resets five hours after the previous one, at T0 + 9 h, so 82 % is the first
        // warning of a new period.
        model.reloadOfficial();
        QCOMPARE(spy.count(), 4);
    }

    // What was told is remembered across runs; switched off, nothing is told.
    void rememberedAndSwitchedOff()
    {
        official(90, T0 + 4 * H);
        Store store;
        LimitsModel model(&store);
        model.setClock([] { return T0; });
        {
            LimitAlerts first(&model);
            QSignalSpy spy(&first, &LimitAlerts::alert);
            first.evaluate();
            QCOMPARE(spy.count(), 1);
        }
        // A new object on the same model stands for the next run: its silence cannot come from a
        // member of the first one.
        LimitAlerts second(&model);
        QSignalSpy spy(&second, &LimitAlerts::alert);
        second.evaluate();
        QCOMPARE(spy.count(), 0);

        LimitsSettings off;
        off.notify = false;
        second.setSettings(off);
        // 97 % would be the first alarm of this period, as only 90 % was told before. The silence
        // therefore comes from the setting, not from the memory of earlier alerts.
        official(97, T0 + 4 * H);
        model.reloadOfficial();
        QCOMPARE(spy.count(), 0);
    }

    void thresholdsFollowTheSettings()
    {
        Store store;
        LimitsModel model(&store);
        model.setClock([] { return T0; });
        LimitAlerts alerts(&model);
        LimitsSettings s;
        s.warnAt = 50;
        s.alarmAt = 60;
        alerts.setSettings(s);
        QSignalSpy spy(&alerts, &LimitAlerts::alert);
        // 55 % lies between the two thresholds of 50 and 60, so exactly one alert is due.
        official(55, T0 + H);
        model.reloadOfficial();
        QCOMPARE(titles(spy), QStringList{u"Claude 5-hour limit at 55 %"_s});
        QVERIFY(s.save());
        QCOMPARE(LimitsSettings::load(), s);
    }

    // A notice written after the first run is news, once; older ones are not.
    void newNotices()
    {
        // Builds notices with 0 tokens, which open no block; they still have to be found as the
        // last notice.
        const QString file = cobaltrow::test::homeDir() + u"/.claude/projects/-w/s.jsonl"_s;
        auto notice = [](const char* ts, const char* id) {
            return QByteArray("{\"type\":\"assistant\",\"cwd\":\"/w\",\"timestamp\":\"") + ts +
                   "\",\"message\":{\"id\":\"" + id +
                   "\",\"model\":\"<synthetic>\",\"content\":[{\"type\":\"text\",\"text\":\"5-hour "
                   "limit reached\"}],\"usage\":{\"input_tokens\":0}}}\n";
        };
        writeFile(file, notice("2024-12-31T20:00:00Z", "old"));
        Store store;
        LimitsModel model(&store);
        model.setClock([] { return T0; });
        LimitAlerts alerts(&model);
        QSignalSpy spy(&alerts, &LimitAlerts::alert);
        const QFuture<void> first = store.reload();
        QTRY_VERIFY(first.isFinished());
        // Proves the old notice was loaded, so that the missing alert below means it was judged
        // old and not that it was overlooked.
        QVERIFY(model.claude().lastNotice());
        QCOMPARE(spy.count(), 0);
        // The old notice stays in the file beside the new one. One title in total shows that
        // reading it again does not announce it.
        writeFile(file,
                  notice("2024-12-31T20:00:00Z", "old") + notice("2025-01-01T00:30:00Z", "new"));
        const QFuture<void> f = store.reload();
        QTRY_VERIFY(f.isFinished());
        QCOMPARE(titles(spy), QStringList{u"Claude usage limit reached"_s});
        model.refresh();
        QCOMPARE(spy.count(), 1);
    }
};

COBALTROW_TEST_MAIN(LimitAlertsTest)
#include "LimitAlertsTest.moc"
