/*
 * Turns single lines of a Codex transcript into conversation messages, and finds the lines where
 * usage records belong. parseLine chooses a branch by the line's outer type and then by the
 * payload's type, handing nested values to the helpers of the unnamed namespace; what it cannot
 * parse gives an empty result. The usage side goes over a whole indexed file instead: tokenLines
 * compares the running token totals line by line, so it depends on seeing the lines in file order,
 * and placeRecords pairs the lines it found with records made elsewhere.
 */
#include "transcripts/CodexConversation.h"

#include "transcripts/ConversationJson.h"
#include "transcripts/Timestamps.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <string>

namespace CodexConversation {
namespace {

using namespace Conversation::json;
using Conversation::Kind;
using Conversation::Message;

// The texts of a message's content blocks ("input_text", "output_text",
// "summary_text", "reasoning_text"), joined by blank lines.
QString blockTexts(dom::element content)
{
    // The block object is ignored, so no block type is checked here; the filter only turns down
    // texts that are blank.
    return joinedTexts(content, QStringView(u"\n\n"), [](dom::object, std::string_view text) {
        return !str(text).trimmed().isEmpty();
    });
}

// A tool's output: a string, or an object of "content"/"output" with a
// "success" flag or an exit code in its metadata. Outputs that are JSON text
// of such an object (custom tools) are read through.
QString outputText(dom::element output, bool& error)
{
    std::string_view s;
    if (output.get_string().get(s) == simdjson::SUCCESS) {
        // A second parser is needed because `output` and `s` still point into the caller's
        // document, which parsing again with the same parser would invalidate. Being thread_local,
        // it keeps its buffers from one call to the next.
        thread_local dom::parser inner;
        dom::element doc;
        dom::object o;
        // The look at the first character spares ordinary command output a parse attempt. Text
        // that starts with a brace but is no such object falls through and is treated as plain
        // text.
        if (!s.empty() && s.front() == '{' && parseDocument(inner, s, doc) == simdjson::SUCCESS &&
            doc.get_object().get(o) == simdjson::SUCCESS) {
            dom::element nested;
            if (o["output"].get(nested) == simdjson::SUCCESS ||
                o["content"].get(nested) == simdjson::SUCCESS) {
                dom::object meta;
                if (o["metadata"].get_object().get(meta) == simdjson::SUCCESS &&
                    countAt(meta, "exit_code") != 0)
                    error = true;
                bool ok = true;
                if (o["success"].get_bool().get(ok) == simdjson::SUCCESS && !ok)
                    error = true;
                std::string_view text;
                if (nested.get_string().get(text) == simdjson::SUCCESS)
                    return str(text);
                return blockTexts(nested);
            }
        }
        const QString text = str(s);
        // exec_command's output names the exit code of the process.
        static const QLatin1String exited("Process exited with code ");
        // Only a phrase that starts within the first 512 characters counts, so the same words
        // further down in what a command printed do not mark the result as failed.
        if (const qsizetype at = text.indexOf(exited); at >= 0 && at < 512) {
            const qsizetype from = at + exited.size();
            qsizetype to = from;
            // Takes digits, with a minus sign allowed only in first place: "code -1" gives "-1"
            // and "code 0" gives "0". When no number follows, toInt fails and the output does not
            // count as an error.
            while (to < text.size() && (text[to].isDigit() || (to == from && text[to] == u'-')))
                ++to;
            bool ok = false;
            const int code = text.mid(from, to - from).toInt(&ok);
            error = ok && code != 0;
        }
        return text;
    }
    dom::object o;
    // Anything that is neither a string nor an object gives an empty text and leaves `error` as
    // the caller set it.
    if (output.get_object().get(o) != simdjson::SUCCESS)
        return {};
    bool ok = true;
    if (o["success"].get_bool().get(ok) == simdjson::SUCCESS && !ok)
        error = true;
    dom::element content;
    if (o["content"].get(content) == simdjson::SUCCESS ||
        o["output"].get(content) == simdjson::SUCCESS)
        return blockTexts(content);
    return {};
}

// Makes a command readable on one line: ["git", "status"] becomes "git status". Words are joined
// without quoting, so the result is for display and cannot be split back reliably. Array entries
// that are not strings are skipped.
QString commandText(dom::element command)
{
    std::string_view s;
    if (command.get_string().get(s) == simdjson::SUCCESS)
        return str(s);
    dom::array parts;
    if (command.get_array().get(parts) != simdjson::SUCCESS)
        return {};
    QStringList words;
    for (dom::element p : parts)
        if (p.get_string().get(s) == simdjson::SUCCESS)
            words << str(s);
    // ["bash", "-lc", "<script>"]: the script says it.
    if (words.size() == 3 && words[1] == QLatin1String("-lc"))
        return words[2];
    return words.join(u' ');
}

} // namespace

// Names the files a patch touches, in patch order: "*** Update File: a.cpp" followed by "*** Add
// File: b.h" gives "a.cpp, b.h". A file with two headers is listed twice. A patch without such
// headers is summed up by its first line that is not blank.
QString patchSummary(const QString& patch)
{
    QStringList files;
    for (const QString& raw : patch.split(u'\n')) {
        // Trimming also removes the carriage return that splitting at line feeds leaves on CRLF
        // text.
        const QString line = raw.trimmed();
        for (const char* verb : {"*** Add File: ", "*** Update File: ", "*** Delete File: "})
            if (line.startsWith(QLatin1String(verb)))
                files << line.mid(qsizetype(strlen(verb))).trimmed();
    }
    if (files.isEmpty()) {
        const QString first = patch.trimmed().section(u'\n', 0, 0).trimmed();
        return first;
    }
    return files.join(QStringLiteral(", "));
}

// Gives the messages of one line, in most branches one or none. The line must be an object with an
// object "payload" and a string "type"; otherwise the result stays empty. Texts are copied into
// QStrings, since the views taken from the document do not outlive the next parse.
Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber)
{
    Conversation::Line out;
    dom::element doc;
    if (parseDocument(parser(), bytes, doc) != simdjson::SUCCESS)
        return out;
    dom::object line;
    dom::object payload;
    if (doc.get_object().get(line) != simdjson::SUCCESS ||
        line["payload"].get_object().get(payload) != simdjson::SUCCESS)
        return out;
    const auto type = stringAt(line, "type");
    if (!type)
        return out;
    std::optional<Instant> time;
    if (auto t = stringAt(line, "timestamp"))
        time = Timestamps::timestamp(*t);
    // The returned pointer goes into the vector and is valid only until the next add, so callers
    // finish setting fields on it at once. One assistant message is enough to mark the whole line
    // as the assistant's.
    auto add = [&](Kind kind, QString text, bool assistant) {
        Message m;
        m.line = lineNumber;
        m.assistant = assistant;
        m.kind = kind;
        m.text = std::move(text);
        m.time = time;
        out.messages.push_back(std::move(m));
        out.assistant = out.assistant || assistant;
        return &out.messages.back();
    };
    const auto kind = stringAt(payload, "type");
    if (*type == "event_msg") {
        // The prompt as typed; the rest of the events repeat response items.
        if (isString(kind, "user_message")) {
            if (auto m = stringAt(payload, "message"); m && !str(*m).trimmed().isEmpty())
                add(Kind::Prompt, str(*m).trimmed(), false);
        } else if (isString(kind, "error")) {
            if (auto m = stringAt(payload, "message"))
                add(Kind::Meta, str(*m), false)->isError = true;
        }
        return out;
    }
    if (*type == "compacted") {
        if (auto m = stringAt(payload, "message"); m && !str(*m).trimmed().isEmpty())
            add(Kind::Meta, str(*m).trimmed(), false);
        return out;
    }
    if (*type != "response_item" || !kind)
        return out;
    if (*kind == "message") {
        dom::element content;
        const QString text =
            payload["content"].get(content) == simdjson::SUCCESS ? blockTexts(content) : QString();
        if (text.trimmed().isEmpty())
            return out;
        // What the model was sent (instructions, context, the prompt
        // again) is meta; its answers are text.
        if (isString(stringAt(payload, "role"), "assistant"))
            add(Kind::Text, text, true);
        else
            add(Kind::Meta, text.trimmed(), false);
    } else if (*kind == "reasoning") {
        dom::element summary;
        QString text =
            payload["summary"].get(summary) == simdjson::SUCCESS ? blockTexts(summary) : QString();
        dom::element content;
        // The full reasoning is read only when the summary has no text, so the two are never shown
        // together.
        if (text.trimmed().isEmpty() && payload["content"].get(content) == simdjson::SUCCESS)
            text = blockTexts(content);
        if (!text.trimmed().isEmpty())
            add(Kind::Thinking, text, true);
    } else if (*kind == "function_call") {
        // The arguments are JSON text of their own.
        const QString args = str(stringAt(payload, "arguments").value_or("{}"));
        Message* m = add(Kind::ToolUse, args, true);
        m->tool = str(stringAt(payload, "name").value_or(""));
        // The bytes need a name of their own because the view passed on refers to them and must
        // not outlive them.
        const QByteArray utf8 = args.toUtf8();
        m->summary =
            Conversation::inputSummary(std::string_view(utf8.constData(), size_t(utf8.size())));
    } else if (*kind == "custom_tool_call") {
        const QString input = str(stringAt(payload, "input").value_or(""));
        Message* m = add(Kind::ToolUse, input, true);
        m->tool = str(stringAt(payload, "name").value_or(""));
        m->summary = m->tool == QLatin1String("apply_patch") ? patchSummary(input)
                                                             : input.trimmed().section(u'\n', 0, 0);
    } else if (*kind == "local_shell_call") {
        dom::object action;
        dom::element command;
        QString text;
        // A call without a readable command is still added below, with empty text, so the tool use
        // does not vanish from the conversation.
        if (payload["action"].get_object().get(action) == simdjson::SUCCESS &&
            action["command"].get(command) == simdjson::SUCCESS)
            text = commandText(command);
        Message* m = add(Kind::ToolUse, text, true);
        m->tool = QStringLiteral("shell");
        m->summary = text.trimmed().section(u'\n', 0, 0);
    } else if (*kind == "web_search_call") {
        dom::object action;
        QString query;
        if (payload["action"].get_object().get(action) == simdjson::SUCCESS)
            query = str(stringAt(action, "query").value_or(""));
        Message* m = add(Kind::ToolUse, query, true);
        m->tool = QStringLiteral("web_search");
        m->summary = query.trimmed().section(u'\n', 0, 0);
    } else if (*kind == "function_call_output" || *kind == "custom_tool_call_output" ||
               *kind == "local_shell_call_output") {
        dom::element output;
        bool error = false;
        QString text;
        // A result is added even when its output is missing or empty; only its text is then empty.
        if (payload["output"].get(output) == simdjson::SUCCESS)
            text = outputText(output, error);
        add(Kind::ToolResult, text, false)->isError = error;
    }
    return out;
}

std::vector<LineUsage> usageLines(int fd, const Conversation::LineIndex& index,
                                  const QList<UsageRecord>& records)
{
    return placeRecords(tokenLines(fd, index), records);
}

// Gives the indexes of the lines where the token totals rose. With totals of 100, 100, 150, 40 and
// 60, the other counts moving alike, the first, third and fifth lines are found: the second is a
// repeat and the fourth only sets a new baseline.
std::vector<qsizetype> tokenLines(int fd, const Conversation::LineIndex& index)
{
    std::vector<qsizetype> found;
    if (fd < 0)
        return found;
    static constexpr std::string_view marker = "\"token_count\"";
    qint64 totals[5] = {}; // input, cached, cache write, output, total
    auto look = [&](qsizetype i, std::string_view bytes) {
        // A cheap search that spares most lines the JSON parse. A hit does not tell where in the
        // line the words stand, so the parsed fields decide below. Lines turned down there leave
        // the totals untouched.
        if (bytes.find(marker) == std::string_view::npos)
            return;
        dom::element doc;
        dom::object line, payload, info, usage;
        if (parseDocument(parser(), bytes, doc) != simdjson::SUCCESS ||
            doc.get_object().get(line) != simdjson::SUCCESS ||
            !isString(stringAt(line, "type"), "event_msg") ||
            line["payload"].get_object().get(payload) != simdjson::SUCCESS ||
            !isString(stringAt(payload, "type"), "token_count") ||
            payload["info"].get_object().get(info) != simdjson::SUCCESS ||
            info["total_token_usage"].get_object().get(usage) != simdjson::SUCCESS)
            return;
        const qint64 now[5] = {countAt(usage, "input_tokens"),
                               countAt(usage, "cached_input_tokens"),
                               countAt(usage, "cache_write_input_tokens"),
                               countAt(usage, "output_tokens"), countAt(usage, "total_tokens")};
        bool lower = false;
        // A fall in any one of the five counts is enough, even if the overall total went up.
        for (int k = 0; k < 5; ++k)
            lower = lower || now[k] < totals[k];
        const bool rose = !lower && now[4] > totals[4];
        // Stored whether or not the totals rose, since the next line is compared with this one and
        // not with the highest seen.
        std::copy(std::begin(now), std::end(now), std::begin(totals));
        // Lower totals start a new baseline; equal ones are a repeat.
        if (rose)
            found.push_back(i);
    };
    index.forEachLine(fd, look);
    return found;
}

std::vector<LineUsage> placeRecords(const std::vector<qsizetype>& lines,
                                    const QList<UsageRecord>& records)
{
    const qsizetype kept = std::min<qsizetype>(qsizetype(lines.size()), records.size());
    std::vector<LineUsage> out;
    out.reserve(size_t(kept));
    for (qsizetype k = 0; k < kept; ++k)
        out.push_back(
            {lines[lines.size() - size_t(kept) + size_t(k)], records[records.size() - kept + k]});
    return out;
}

} // namespace CodexConversation
