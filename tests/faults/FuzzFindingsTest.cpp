// Inputs the fuzz targets (fuzz/) found to crash a parser, trip a sanitizer
// or break one of the parser's promises, each kept with the behaviour it
// must have now.

#include "support/TestEnv.h"

#include "live/ProcessScanner.h"
#include "review/DiffParser.h"

#include <limits>

using namespace Qt::StringLiterals;

class FuzzFindingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Line numbers stop at the largest int instead of overflowing.
    void diffLineNumbersAtTheIntLimit_data()
    {
        QTest::addColumn<QString>("diff");
        QTest::addColumn<QList<int>>("left");
        QTest::addColumn<QList<int>>("right");
        constexpr int max = std::numeric_limits<int>::max();
        QTest::newRow("old side") << u"@@ -2147483647 +1 @@\n-a\n-b\n c\n"_s
                                  << QList<int>{max, max, max} << QList<int>{-1, -1, 1};
        QTest::newRow("new side") << u"@@ -1 +2147483646 @@\n+a\n+b\n c\n"_s
                                  << QList<int>{-1, -1, 1} << QList<int>{max - 1, max, max};
    }
    void diffLineNumbersAtTheIntLimit()
    {
        QFETCH(QString, diff);
        const QList<DiffRow> rows = DiffParser::parse(diff);
        QList<int> left, right;
        for (const DiffRow& r : rows.mid(1)) {
            left << r.left.num.value_or(-1);
            right << r.right.num.value_or(-1);
        }
        QTEST(left, "left");
        QTEST(right, "right");
    }

    // A stat line whose state field is a NUL byte is no process record.
    void procStatStateIsALetter()
    {
        const QByteArray text("4242 (claude) \0 0 4242 4242 0 -1 94 0 11 0 987654 4567 89 1 0 0 "
                              "0 17 3 0 0 0 0 0\n",
                              81);
        QVERIFY(text.contains('\0'));
        QVERIFY(
            !ProcessScanner::parseStat(std::string_view(text.constData(), size_t(text.size()))));
        QByteArray letter = text;
        letter[14] = 'S';
        QVERIFY(
            ProcessScanner::parseStat(std::string_view(letter.constData(), size_t(letter.size()))));
    }
};

COBALTROW_TEST_MAIN(FuzzFindingsTest)
#include "FuzzFindingsTest.moc"
