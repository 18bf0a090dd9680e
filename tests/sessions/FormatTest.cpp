/*
 * Checks the text the session formatting helpers give for token counts, dollar amounts, counted
 * nouns, durations and start times. Each _data method fills a table, and Qt Test runs the method
 * of the same name once per row, fetching the columns by name. The number helpers take no locale
 * and follow QLocale's default, so their tests share that process-wide setting; startPattern() is
 * handed its locale instead.
 */
#include "sessions/Format.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QLocale>

class FormatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests. Expectations such as "9,999" need US grouping whatever the
    // machine's own locale is.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void tokens_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0");
        // The largest count shown whole; 10,000 is the first to be shortened.
        QTest::newRow("grouped") << qint64(9999) << QStringLiteral("9,999");
        QTest::newRow("10k") << qint64(10000) << QStringLiteral("10.0k");
        QTest::newRow("12.3k") << qint64(12345) << QStringLiteral("12.3k");
        // The unit is chosen before rounding: 999,999 is under a million, so it stays in
        // thousands, and 999.999 rounds to 1000.0.
        QTest::newRow("just below a million") << qint64(999999) << QStringLiteral("1000.0k");
        QTest::newRow("1M") << qint64(1000000) << QStringLiteral("1.00M");
        QTest::newRow("1.23M") << qint64(1234567) << QStringLiteral("1.23M");
        // As a signed number this is below the 10,000 limit, so it is grouped and not shortened.
        QTest::newRow("negative") << qint64(-12345) << QStringLiteral("-12,345");
    }
    void tokens()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(fmtTokens(count), text);
    }

    void decimalPointInEveryLocale()
    {
        // German swaps the two signs: "9.999" below is a grouped 9,999, while the point in "12.3k"
        // is a decimal one.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(fmtTokens(12345), QStringLiteral("12.3k"));
        QCOMPARE(fmtTokens(9999), QStringLiteral("9.999"));
        // Money follows the locale whole: its grouping and its decimal sign.
        QCOMPARE(fmtDollars(10005.2), QStringLiteral("$10.005,20"));
        // The default outlives this test, and the rows that follow expect US grouping.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void dollars_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("$0.00");
        QTest::newRow("cents") << 0.146 << QStringLiteral("$0.15");
        QTest::newRow("grouped") << 10005.2 << QStringLiteral("$10,005.20");
        QTest::newRow("millions") << 1234567.891 << QStringLiteral("$1,234,567.89");
        // An amount below zero shows as zero, not with a minus sign.
        QTest::newRow("negative") << -79.35 << QStringLiteral("$0.00");
        QTest::newRow("minus zero") << -0.0 << QStringLiteral("$0.00");
        // Rounding to cents gives -0.00 here, whose sign must not reach the text.
        QTest::newRow("rounds to minus zero") << -0.001 << QStringLiteral("$0.00");
    }
    void dollars()
    {
        QFETCH(double, amount);
        QFETCH(QString, text);
        QCOMPARE(fmtDollars(amount), text);
    }

    void counts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 sessions");
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 session");
        QTest::newRow("2") << qint64(2) << QStringLiteral("2 sessions");
        QTest::newRow("grouped") << qint64(12345) << QStringLiteral("12,345 sessions");
    }
    void counts()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(fmtCount(count, QStringLiteral("session"), QStringLiteral("sessions")), text);
    }

    void duration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << QStringLiteral("0s");
        // Fractions are cut, not rounded, so 59.9 does not reach the minute.
        QTest::newRow("59.9") << 59.9 << QStringLiteral("59s");
        QTest::newRow("60") << 60.0 << QStringLiteral("1m 0s");
        QTest::newRow("125") << 125.0 << QStringLiteral("2m 5s");
        QTest::newRow("3599") << 3599.0 << QStringLiteral("59m 59s");
        QTest::newRow("3600") << 3600.0 << QStringLiteral("1h 0m");
        // 1 h 2 min 5 s: from one hour up the seconds are dropped.
        QTest::newRow("3725") << 3725.0 << QStringLiteral("1h 2m");
        // Hours keep counting past a day; there is no day unit.
        QTest::newRow("90000") << 90000.0 << QStringLiteral("25h 0m");
    }
    void duration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(fmtDuration(seconds), text);
    }

    // Abbreviated month, day, year, hours and minutes, in the locale's order.
    void startPattern_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << QStringLiteral("Mar 5, 2026 2:07 PM");
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                               << QStringLiteral("5. M\u00e4rz 2026 14:07");
        QTest::newRow("C") << QLocale::c() << QStringLiteral("5 Mar 2026 14:07");
    }
    void startPattern()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        // The 59 seconds show that the minute is not rounded up to 14:08.
        const QDateTime t(QDate(2026, 3, 5), QTime(14, 7, 59));
        // The leading :: is needed because the test method of the same name hides the free
        // function here.
        QCOMPARE(locale.toString(t, ::startPattern(locale)), text);
    }
};

COBALTROW_TEST_MAIN(FormatTest)
#include "FormatTest.moc"
