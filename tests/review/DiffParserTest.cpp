/*
 * Checks how unified diff text becomes side-by-side rows, by turning the parsed rows into short
 * strings and comparing them with a table. Each data row gives a diff and the expected strings,
 * where a hunk header stands alone and other rows read "left|right". The strings carry the line
 * numbers, so a counter that drifts shows up as a text difference. Row ids are not part of the
 * strings and are checked separately.
 */
#include "review/DiffParser.h"
#include "support/TestEnv.h"

namespace {

// One cell as kind letter, number and text: "c1 a", "r2 b", "a7 x", "e".
QString cellText(const DiffCell& c)
{
    // A stray number or text yields "e?", which no expected row contains, so a badly filled empty
    // cell fails the comparison.
    if (c.kind == DiffKind::Empty) {
        // An empty cell never carries a number or text.
        return c.num || !c.text.isEmpty() ? QStringLiteral("e?") : QStringLiteral("e");
    }
    const char letter = c.kind == DiffKind::Context ? 'c' : c.kind == DiffKind::Added ? 'a' : 'r';
    // A missing number prints as "-", which keeps it apart from a real line number 0.
    return QStringLiteral("%1%2 %3").arg(QString(QLatin1Char(letter)),
                                         c.num ? QString::number(*c.num) : QStringLiteral("-"),
                                         c.text);
}

QStringList describe(const QList<DiffRow>& rows)
{
    QStringList out;
    // For a hunk row only the header is shown, so its cells are not checked here.
    for (const DiffRow& r : rows)
        out << (r.isHunk() ? r.hunk : cellText(r.left) + u'|' + cellText(r.right));
    return out;
}

} // namespace

class DiffParserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("diff");
        QTest::addColumn<QStringList>("rows");
        const QString head =
            QStringLiteral("diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n");

        QTest::newRow("empty text") << QString() << QStringList{};
        QTest::newRow("no hunk header")
            << QStringLiteral("diff --git a/f b/f\n--- a/f\n+++ b/f\n+x\n-y\n") << QStringList{};
        // Context advances both counters, while a removed line advances the left one and an added
        // line the right one. After "a" both stand at 2, so b and B share a row and c is 3 on both
        // sides.
        QTest::newRow("context, pair, context")
            << head + "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"
            << QStringList{"@@ -1,3 +1,3 @@", "c1 a|c1 a", "r2 b|a2 B", "c3 c|c3 c"};
        // Removed and added lines pair by position within their run. X joins a, and b and c face
        // empty cells.
        QTest::newRow("three removed, one added")
            << QStringLiteral("@@ -1,3 +1 @@\n-a\n-b\n-c\n+X\n")
            << QStringList{"@@ -1,3 +1 @@", "r1 a|a1 X", "r2 b|e", "r3 c|e"};
        QTest::newRow("one removed, three added")
            << QStringLiteral("@@ -4 +4,3 @@\n-a\n+X\n+Y\n+Z\n")
            << QStringList{"@@ -4 +4,3 @@", "r4 a|a4 X", "e|a5 Y", "e|a6 Z"};
        // The removed lines are numbered 1 and 2, and so are the added ones, which puts x beside y
        // and z beside w.
        QTest::newRow("interleaved runs stay pending")
            << QStringLiteral("@@ -1,2 +1,2 @@\n-x\n+y\n-z\n+w\n")
            << QStringList{"@@ -1,2 +1,2 @@", "r1 x|a1 y", "r2 z|a2 w"};
        QTest::newRow("new file")
            << QStringLiteral("diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n"
                              "@@ -0,0 +1,2 @@\n+one\n+two\n")
            << QStringList{"@@ -0,0 +1,2 @@", "e|a1 one", "e|a2 two"};
        QTest::newRow("deleted file")
            << QStringLiteral("--- a/d\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-one\n-two\n")
            << QStringList{"@@ -1,2 +0,0 @@", "r1 one|e", "r2 two|e"};
        // If the marker ended the run, old and new would land on two rows, each beside an empty
        // cell.
        QTest::newRow("no-newline marker keeps the pair")
            << QStringLiteral("@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n"
                              "\\ No newline at end of file\n")
            << QStringList{"@@ -1 +1 @@", "r1 old|a1 new"};
        // The second header closes the open run, so b gets its row before it. Counting then
        // restarts at 10 and 20: y takes 21 on the right only, and z is 11 on the left but 22 on
        // the right.
        QTest::newRow("two hunks restart numbering")
            << QStringLiteral("@@ -1,2 +1,2 @@\n a\n-b\n@@ -10,2 +20,3 @@ fn main()\n x\n+y\n z\n")
            << QStringList{
                   "@@ -1,2 +1,2 @@", "c1 a|c1 a", "r2 b|e",     "@@ -10,2 +20,3 @@ fn main()",
                   "c10 x|c20 x",     "e|a21 y",   "c11 z|c22 z"};
        // A line holding just the leading space is real context with empty text and uses up a
        // number. A wholly empty line, as in the next case, is skipped.
        QTest::newRow("empty context line")
            << QStringLiteral("@@ -1,2 +1,2 @@\n \n x\n")
            << QStringList{"@@ -1,2 +1,2 @@", "c1 |c1 ", "c2 x|c2 x"};
        QTest::newRow("blank and stray lines are skipped without a flush")
            << QStringLiteral("@@ -1 +1 @@\n-a\n\nstray\n+b\n")
            << QStringList{"@@ -1 +1 @@", "r1 a|a1 b"};
        QTest::newRow("carriage return stays in the text")
            << QStringLiteral("@@ -1 +1 @@\n-a\r\n+b\r\n")
            << QStringList{"@@ -1 +1 @@", "r1 a\r|a1 b\r"};
        // Inside a hunk only the first character decides, so "--- x" is the removal of "-- x".
        QTest::newRow("lines looking like file headers inside a hunk")
            << QStringLiteral("@@ -1 +1 @@\n--- x\n+++ y\n")
            << QStringList{"@@ -1 +1 @@", "r1 -- x|a1 ++ y"};
        QTest::newRow("one range only: both counters from it")
            << QStringLiteral("@@ -5\n k\n") << QStringList{"@@ -5", "c5 k|c5 k"};
        QTest::newRow("no ranges: counters at 0")
            << QStringLiteral("@@\n k\n") << QStringList{"@@", "c0 k|c0 k"};
        // The number must be readable as a whole: "3a" gives 0, not 3.
        QTest::newRow("unreadable start gives 0")
            << QStringLiteral("@@ -x,2 +3a @@\n k\n") << QStringList{"@@ -x,2 +3a @@", "c0 k|c0 k"};
        QTest::newRow("extra spaces between tokens")
            << QStringLiteral("@@  -2,1   +9,1 @@\n k\n")
            << QStringList{"@@  -2,1   +9,1 @@", "c2 k|c9 k"};
        // The announced counts do not limit the hunk. One line is promised, yet all three are kept
        // and numbered.
        QTest::newRow("more lines than announced")
            << QStringLiteral("@@ -1,1 +1,1 @@\n a\n b\n c\n")
            << QStringList{"@@ -1,1 +1,1 @@", "c1 a|c1 a", "c2 b|c2 b", "c3 c|c3 c"};
        // The end of the text must also close an open run, or the last added line would be lost.
        QTest::newRow("no trailing line feed")
            << QStringLiteral("@@ -1 +1 @@\n+tail") << QStringList{"@@ -1 +1 @@", "e|a1 tail"};
    }
    void parse()
    {
        QFETCH(QString, diff);
        QFETCH(QStringList, rows);
        const QList<DiffRow> parsed = DiffParser::parse(diff);
        QCOMPARE(describe(parsed), rows);
        // Ids run from 0 without gaps, equal to the row's position, and hunk rows are counted too.
        for (qsizetype i = 0; i < parsed.size(); ++i)
            QCOMPARE(parsed[i].id, int(i));
    }
};

COBALTROW_TEST_MAIN(DiffParserTest)
#include "DiffParserTest.moc"
