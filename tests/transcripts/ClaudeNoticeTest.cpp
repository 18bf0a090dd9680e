/*
 * Checks how usage-limit notices are recognised in Claude transcripts, at two levels. A table of
 * texts goes straight to ClaudeTranscript::limitNotice() to pin down wording and reset times. A
 * synthetic transcript that mixes notices with ordinary messages then goes through the full
 * parser, once whole, once in small chunks and once as a growing file with its state carried
 * along. All three reads must give the same notices.
 */
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"

#include <QDateTime>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

// JSON written with ' for " keeps the test data readable.
QByteArray j(const char* text)
{
    // Every single quote is replaced, so text passed through here cannot contain an apostrophe of
    // its own.
    QByteArray b(text);
    b.replace('\'', '"');
    return b;
}

// Seconds since the epoch as a double, the unit of LimitNotice::at. For example,
// 2025-09-28T10:01:00Z gives 1759053660.
double at(const char* iso)
{
    return double(
               QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()) /
           1000.0;
}

const QByteArray zeros = j("{'input_tokens':0,'output_tokens':0}");

// An assistant line with `content` (JSON text) and `usage`.
QByteArray assistant(const QByteArray& ts, const QByteArray& id, const QByteArray& content,
                     const QByteArray& usage = zeros, const QByteArray& model = "<synthetic>")
{
    // Only the fixed pieces go through j(). The content and usage are inserted as they are and
    // must already be valid JSON; the closing braces end the message and then the line.
    return j("{'type':'assistant','timestamp':'") + ts + j("','message':{'id':'") + id +
           j("','model':'") + model + j("','role':'assistant','content':") + content +
           j(",'usage':") + usage + "}}";
}

QByteArray textBlocks(const QByteArray& text)
{
    return j("[{'type':'text','text':'") + text + j("'}]");
}

// The last line gets its newline too, so the parser sees no unfinished line at the end.
QByteArray lines(const QList<QByteArray>& list)
{
    QByteArray out;
    for (const QByteArray& l : list)
        out += l + '\n';
    return out;
}

// Writes into the sandbox's temporary folder and returns the path; the same name overwrites the
// earlier file.
QString write(const QString& name, const QByteArray& bytes)
{
    const QString path = cobaltrow::test::tmpDir() + u'/' + name;
    cobaltrow::test::writeFile(path, bytes);
    return path;
}

// A transcript with notices in each form the reader meets, between ordinary
// messages that mention limits without being notices.
QByteArray mixedTranscript()
{
    // Nine lines: one prompt, two ordinary replies m1 and m2, and five notices n1 to n5, with n1
    // written twice. The prompt is no notice because of its role, m1 because the phrase is not at
    // the start, and m2 because its first text block is "Done.".
    return lines({
        j("{'type':'user','timestamp':'2025-09-28T10:00:00Z','message':{'role':'user',"
          "'content':'You have hit your limit, said nobody'}}"),
        assistant("2025-09-28T10:00:05Z", "m1",
                  textBlocks("Let us look at the 5-hour limit reached"),
                  j("{'input_tokens':10,'output_tokens':20}"), "claude-opus-4"),
        assistant("2025-09-28T10:01:00Z", "n1",
                  textBlocks("Claude AI usage limit reached|1759100000")),
        assistant("2025-09-28T10:02:00Z", "n2", "\"5-hour limit reached \xE2\x88\x99 resets 3pm\""),
        // "message" before "type": the content is read whole.
        j("{'timestamp':'2025-09-28T10:03:00Z','message':{'id':'n3','model':'<synthetic>',"
          "'content':[{'type':'text','text':'Weekly limit reached'}],'usage':{'input_tokens':0}},"
          "'type':'assistant'}"),
        // An escape inside the first words.
        assistant("2025-09-28T10:04:00Z", "n4",
                  textBlocks("  You\\u0027ve hit your session limit \xC2\xB7 resets 3:40pm (UTC)")),
        // The first text block decides.
        assistant("2025-09-28T10:05:00Z", "n5",
                  j("[{'type':'thinking','thinking':'hm'},{'text':'Opus limit reached',"
                    "'type':'text'},{'type':'text','text':'more'}]")),
        assistant(
            "2025-09-28T10:06:00Z", "m2",
            j("[{'type':'text','text':'Done.'},{'type':'text','text':'Sonnet limit reached'}]"),
            j("{'input_tokens':1,'output_tokens':2}"), "claude-opus-4"),
        // A resume writes n1 again at its own time.
        assistant("2025-09-28T12:00:00Z", "n1",
                  textBlocks("Claude AI usage limit reached|1759100000")),
    });
}

} // namespace

class ClaudeNoticeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The phrase must open the text, apart from leading white space, and letter case does not
    // matter. An unusable reset time never cancels a notice; it only leaves the time unset.
    void limitNotice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<qint64>("resetsAt"); // -1: none

        QTest::newRow("epoch suffix")
            << u"Claude AI usage limit reached|1759100000"_s << true << qint64(1759100000);
        QTest::newRow("any case") << u"claude ai USAGE limit reached"_s << true << qint64(-1);
        QTest::newRow("5-hour") << u"5-hour limit reached ∙ resets 3pm"_s << true << qint64(-1);
        QTest::newRow("weekly") << u"Weekly limit reached ∙ resets Oct 6, 4pm"_s << true
                                << qint64(-1);
        QTest::newRow("opus") << u"Opus limit reached"_s << true << qint64(-1);
        QTest::newRow("sonnet") << u"sonnet limit reached ∙ resets 5pm"_s << true << qint64(-1);
        QTest::newRow("you've") << u"You've hit your session limit · resets 3:40pm (UTC)"_s << true
                                << qint64(-1);
        // This apostrophe takes three bytes in UTF-8 where the plain one takes one, so matching
        // cannot rely on a fixed length.
        QTest::newRow("typographic apostrophe")
            << u"You’ve hit your weekly limit"_s << true << qint64(-1);
        QTest::newRow("you have") << u"You have hit your limit"_s << true << qint64(-1);
        QTest::newRow("leading space") << u" \n 5-hour limit reached"_s << true << qint64(-1);
        QTest::newRow("11 digits")
            << u"Claude AI usage limit reached|17591000000"_s << true << qint64(17591000000);
        // With this row and the next, 8 and 12 digits are refused as a time while 10 and 11 are
        // read. The text is still a notice.
        QTest::newRow("8 digits") << u"Claude AI usage limit reached|17591000"_s << true
                                  << qint64(-1);
        QTest::newRow("12 digits")
            << u"Claude AI usage limit reached|175910000000"_s << true << qint64(-1);
        // Digits count as a time only right after the bar.
        QTest::newRow("digits without bar")
            << u"Claude AI usage limit reached 1759100000"_s << true << qint64(-1);
        // The known phrase appears, but after another word, so this is ordinary prose.
        QTest::newRow("in a sentence")
            << u"The 5-hour limit reached 80 % yesterday"_s << false << qint64(-1);
        QTest::newRow("not at the start")
            << u"Your Claude AI usage limit reached its cap"_s << false << qint64(-1);
        QTest::newRow("other window") << u"hourly limit reached"_s << false << qint64(-1);
        QTest::newRow("no 'reached'") << u"5-hour limit"_s << false << qint64(-1);
        QTest::newRow("empty") << QString() << false << qint64(-1);
    }
    void limitNotice()
    {
        QFETCH(QString, text);
        QFETCH(bool, notice);
        QFETCH(qint64, resetsAt);
        // Kept in a variable because the string_view below only points into it.
        const QByteArray utf8 = text.toUtf8();
        const auto n =
            ClaudeTranscript::limitNotice(std::string_view(utf8.data(), size_t(utf8.size())), 42.5);
        QCOMPARE(bool(n), notice);
        // Nothing more to compare when no notice is expected; the line above has already checked
        // that.
        if (!n)
            return;
        // The time is the caller's own value handed through, while the text comes back trimmed. In
        // the data, -1 stands for a missing reset time.
        QCOMPARE(n->at, 42.5);
        QCOMPARE(n->text, text.trimmed());
        QCOMPARE(n->resetsAt.value_or(-1), resetsAt);
    }

    // Notices come from assistant lines only, from a string content or the
    // first text block, once per message, and add no usage.
    void noticesOfATranscript()
    {
        const auto s = ClaudeTranscript::parse(write(u"mixed.jsonl"_s, mixedTranscript()));
        QVERIFY(s);
        // In transcript order. n1 appears once, with its first time of 10:01 and not the 12:00 of
        // the repeat.
        QList<LimitNotice> want = {
            {at("2025-09-28T10:01:00Z"), u"Claude AI usage limit reached|1759100000"_s, 1759100000},
            {at("2025-09-28T10:02:00Z"), u"5-hour limit reached ∙ resets 3pm"_s, std::nullopt},
            {at("2025-09-28T10:03:00Z"), u"Weekly limit reached"_s, std::nullopt},
            {at("2025-09-28T10:04:00Z"), u"You've hit your session limit · resets 3:40pm (UTC)"_s,
             std::nullopt},
            {at("2025-09-28T10:05:00Z"), u"Opus limit reached"_s, std::nullopt},
        };
        QCOMPARE(s->notices, want);
        // Only the user's line counts as a turn.
        QCOMPARE(s->turns, 1);
        // The notices' zero usage stays as records (nothing else changed).
        QCOMPARE(s->records.size(), 7);
        // 20 from m1 and 2 from m2; the notices add zero. The seven records are m1, m2 and the
        // five notices, with the repeated n1 counted once.
        qint64 output = 0;
        for (const UsageRecord& r : s->records)
            output += r.output;
        QCOMPARE(output, 22);
    }

    // Read in small chunks, and resumed after each line, the notices are
    // those of one whole read.
    void piecewiseReadsGiveTheSameNotices()
    {
        const QByteArray bytes = mixedTranscript();
        const QString whole = write(u"whole.jsonl"_s, bytes);
        const auto once = ClaudeTranscript::parse(whole);
        QVERIFY(once);
        const auto chunked = ClaudeTranscript::detail::parse(whole, 1 << 20, 7);
        QVERIFY(chunked);
        QCOMPARE(chunked->notices, once->notices);

        const QString grown = cobaltrow::test::tmpDir() + u"/grown.jsonl"_s;
        // Empty for the first pass, which therefore starts at the beginning of the file. Each
        // later pass hands over the state the previous one returned.
        std::shared_ptr<const ClaudeTranscript::ParseState> state;
        ClaudeTranscript::Resumed r;
        // `cut` moves forward inside the loop and is capped at the full size, so the last pass
        // reads the complete transcript and the loop then ends.
        for (qsizetype cut = 0; cut < bytes.size();) {
            // Cut in the middle of lines as well as at their ends.
            cut = std::min(bytes.size(), cut + 97);
            // The file is rewritten with a longer prefix of the same bytes, which looks to the
            // parser like a transcript that has grown.
            cobaltrow::test::writeFile(grown, bytes.left(cut));
            r = ClaudeTranscript::parseFrom(grown, std::move(state));
            state = r.state;
        }
        // Only the result of the last pass is compared. The records must match as well, so a line
        // cut in two is neither lost nor counted twice.
        QVERIFY(r.session);
        QCOMPARE(r.session->notices, once->notices);
        QCOMPARE(r.session->records, once->records);
    }
};

// These tests need no widgets, so the main() made here uses a QCoreApplication, again after the
// sandbox is set up.
COBALTROW_TEST_MAIN(ClaudeNoticeTest)
#include "ClaudeNoticeTest.moc"
