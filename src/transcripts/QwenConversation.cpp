/*
 * Turns the lines of a Qwen log into conversation messages, and places token usage on the rows of
 * the answers. parseLine() cuts a line into its records and hands each to addObject(), which
 * parses the JSON; addRecord() then appends the messages to the one Line they share. usageRows()
 * takes a separate path: it reads the whole file through QwenChat::lineUsage(), places the records
 * that have a log line first, and then fits the others in by time.
 */
#include "transcripts/QwenConversation.h"

#include "transcripts/ConversationJson.h"
#include "transcripts/QwenChat.h"
#include "transcripts/Timestamps.h"

#include <QStringList>

#include <algorithm>

namespace QwenConversation {
namespace {

using namespace Conversation::json;
using Conversation::Kind;

// A function response's text: its output, else its error, else the whole
// response as JSON.
QString responseText(dom::object functionResponse, bool& error)
{
    dom::element response;
    // A missing response gives empty text and leaves `error` as the caller set it, so a failure
    // known from the record's status is kept.
    if (functionResponse["response"].get(response) != simdjson::SUCCESS)
        return {};
    dom::object o;
    // A response may also be a bare string, which is taken as it is; another kind of value, such
    // as a number or an array, gives empty text.
    if (response.get_object().get(o) != simdjson::SUCCESS) {
        std::string_view s;
        return response.get_string().get(s) == simdjson::SUCCESS ? str(s) : QString();
    }
    if (auto out = stringAt(o, "output"))
        return str(*out);
    if (auto e = stringAt(o, "error")) {
        error = true;
        return str(*e);
    }
    return str(simdjson::minify(o));
}

// Appends to `out` and never clears it, so that glued records add up in one Line. A record without
// a type, or of a type not handled below, adds nothing.
void addRecord(Conversation::Line& out, dom::object record, qint64 lineNumber)
{
    const auto type = stringAt(record, "type");
    if (!type)
        return;
    // Stays none when the timestamp is missing or not understood; the messages are added all the
    // same.
    std::optional<Instant> time;
    if (auto t = stringAt(record, "timestamp"))
        time = Timestamps::timestamp(*t);
    Pieces pieces{out, lineNumber, time, str(stringAt(record, "model").value_or(""))};
    auto add = [&](Kind kind, QString text, bool assistant) {
        return pieces.add(kind, std::move(text), assistant);
    };
    dom::object message;
    dom::element partsValue;
    dom::array parts;
    // The steps run in order and stop at the first failure, so `parts` and `partsValue` may be
    // used only where hasParts is true. A user record can do without them, as its text may come
    // from the payload.
    const bool hasParts = record["message"].get_object().get(message) == simdjson::SUCCESS &&
                          message["parts"].get(partsValue) == simdjson::SUCCESS &&
                          partsValue.get_array().get(parts) == simdjson::SUCCESS;
    if (*type == "user") {
        // As the session reader takes a prompt: the shown text, else the
        // text parts, one a line. A user record with a subtype is a note.
        QString text;
        dom::object payload;
        if (record["systemPayload"].get_object().get(payload) == simdjson::SUCCESS)
            if (auto d = stringAt(payload, "displayText"))
                text = str(*d);
        // An empty displayText counts as a missing one.
        if (text.isEmpty() && hasParts)
            text = joinedTexts(partsValue, QStringView(u"\n"),
                               [](dom::object, std::string_view) { return true; });
        text = text.trimmed();
        if (!text.isEmpty())
            add(stringAt(record, "subtype") ? Kind::Meta : Kind::Prompt, text, false);
        return;
    }
    if (!hasParts)
        return;
    if (*type == "assistant") {
        // Only messages added from here on make this record an answer; those of an earlier record
        // glued to the same line must not count.
        const size_t first = out.messages.size();
        for (dom::element p : parts) {
            dom::object part;
            if (p.get_object().get(part) != simdjson::SUCCESS)
                continue;
            dom::object call;
            // A part with a function call becomes a tool use, and a text in the same part is not
            // looked at.
            if (part["functionCall"].get_object().get(call) == simdjson::SUCCESS) {
                pieces.toolUse(call, "args", "name");
                continue;
            }
            const auto text = stringAt(part, "text");
            // Text of white space alone is dropped. Otherwise a thought is trimmed, while answer
            // text keeps its own spaces and line breaks.
            if (!text || str(*text).trimmed().isEmpty())
                continue;
            bool thought = false;
            if (part["thought"].get_bool().get(thought) != simdjson::SUCCESS)
                thought = false;
            add(thought ? Kind::Thinking : Kind::Text, thought ? str(*text).trimmed() : str(*text),
                true);
        }
        // An answer whose parts were all skipped leaves the line unmarked. With two answers on one
        // line, the later record's uuid replaces the earlier one's.
        if (out.messages.size() > first) {
            out.assistant = true;
            out.messageId = str(stringAt(record, "uuid").value_or(""));
        }
    } else if (*type == "tool_result") {
        // The record's status is the starting value for each of its responses; responseText() can
        // set the flag but not clear it.
        bool failed = false;
        dom::object result;
        if (record["toolCallResult"].get_object().get(result) == simdjson::SUCCESS)
            failed = isString(stringAt(result, "status"), "error");
        for (dom::element p : parts) {
            dom::object part, response;
            if (p.get_object().get(part) != simdjson::SUCCESS ||
                part["functionResponse"].get_object().get(response) != simdjson::SUCCESS)
                continue;
            bool error = failed;
            QString text = responseText(response, error);
            add(Kind::ToolResult, std::move(text), false)->isError = error;
        }
    }
}

// Bytes that do not parse, or whose top value is not an object, add nothing, so a broken piece
// does not stop the pieces after it.
void addObject(Conversation::Line& out, std::string_view bytes, qint64 lineNumber)
{
    dom::element doc;
    dom::object record;
    if (parseDocument(parser(), bytes, doc) == simdjson::SUCCESS &&
        doc.get_object().get(record) == simdjson::SUCCESS)
        addRecord(out, record, lineNumber);
}

} // namespace

Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber)
{
    Conversation::Line out;
    // An empty list means the line is handled whole, as one record; otherwise only the pieces are
    // parsed.
    const std::vector<std::string_view> pieces = QwenChat::splitGlued(bytes);
    if (pieces.empty())
        addObject(out, bytes, lineNumber);
    for (std::string_view piece : pieces)
        addObject(out, piece, lineNumber);
    return out;
}

std::vector<Conversation::PlacedUsage>
usageRows(const QString& file, int fd, const Conversation::LineIndex& index, bool* telemetry)
{
    // Cleared before the check of `fd`, so the caller reads false on the early return too.
    if (telemetry)
        *telemetry = false;
    if (fd < 0)
        return {};
    const QwenChat::LineUsage usage =
        QwenChat::lineUsage(file, [&](const auto& line) { index.forEachLine(fd, line); });
    if (telemetry)
        *telemetry = usage.telemetry;
    std::vector<std::pair<qsizetype, UsageRecord>> inLog;
    // These point into usage.records, which is const and lives to the end of the function, so they
    // stay valid.
    std::vector<const UsageRecord*> aside; // the telemetry file's, in its order
    for (const QwenChat::LineRecord& r : usage.records) {
        // A negative line marks a record that has no place in the log itself.
        if (r.line >= 0)
            inLog.emplace_back(r.line, r.record);
        else
            aside.push_back(&r.record);
    }
    std::vector<qsizetype> answerLines;
    for (const auto& a : usage.answers)
        answerLines.push_back(a.first);
    std::vector<Conversation::PlacedUsage> out =
        Conversation::placeOnAnswers(inLog, answerLines, usage.prompts);

    // A record of the telemetry file is of the call whose answer was written
    // next: the first answer at or after its time that has none yet and
    // comes before the next record's time. A call with no answer of its own
    // (a title, a sub-agent's) shows on the last answer before it.
    std::vector<bool> taken(usage.answers.size(), false);
    for (const auto& p : out)
        for (size_t a = 0; a < usage.answers.size(); ++a)
            if (usage.answers[a].first == p.row)
                taken[a] = true;
    for (size_t i = 0; i < aside.size(); ++i) {
        const Instant date = aside[i]->date;
        // The last record has no next one, so its window is given an end that no real time
        // reaches.
        const Instant next = i + 1 < aside.size() ? aside[i + 1]->date : 1e300;
        qsizetype row = -1;
        for (size_t a = 0; a < usage.answers.size() && row < 0; ++a) {
            const Instant t = usage.answers[a].second;
            // Where the next record is not later, the window would be empty, so its end is
            // ignored. With two records at 100 and free answers at 101 and 105, the first record
            // takes 101 and the second 105.
            if (!taken[a] && t >= date && (t < next || next <= date)) {
                taken[a] = true;
                row = usage.answers[a].first;
            }
        }
        // Walks back from the end and neither reads nor sets `taken`, so several records can share
        // one answer.
        for (size_t a = usage.answers.size(); a-- > 0 && row < 0;)
            if (usage.answers[a].second <= date)
                row = usage.answers[a].first;
        // No answer is early enough either: the first answer's row is used, or row 0 when there
        // are no answers.
        if (row < 0)
            row = usage.answers.empty() ? 0 : usage.answers.front().first;
        out.push_back({row, *aside[i]});
    }
    // The sort must be stable: on a shared row, records from the log stay before those placed by
    // time, and each kind keeps its order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.row < b.row; });
    return out;
}

} // namespace QwenConversation
