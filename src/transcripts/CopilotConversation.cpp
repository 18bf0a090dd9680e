/*
 * Turns one line of an events log into the messages shown for it, and places token usage on the
 * rows of a whole log. parseLine() parses the line as a DOM document, picks a branch by its type
 * and adds messages through one Pieces object bound to the returned Line; resultText() supplies a
 * tool result's text and its failure flag. usageRows() works on the file instead: CopilotEvents
 * reads the lines the index hands over, and the records go to placeOnAnswers() with the lines of
 * answers and prompts.
 */
#include "transcripts/CopilotConversation.h"

#include "transcripts/ConversationJson.h"
#include "transcripts/CopilotEvents.h"
#include "transcripts/Timestamps.h"

#include <QStringList>

namespace CopilotConversation {
namespace {

using namespace Conversation::json;
using Conversation::Kind;

// A tool's result: its content, else its detailed content; an error's
// message.
QString resultText(dom::object data, bool& error)
{
    // Starts as true so that a missing or non-boolean member is not taken for a failure. The error
    // flag is set here or in the error branch below and otherwise stays as the caller initialized
    // it.
    bool success = true;
    if (data["success"].get_bool().get(success) == simdjson::SUCCESS && !success)
        error = true;
    dom::object result;
    if (data["result"].get_object().get(result) == simdjson::SUCCESS) {
        // An empty content falls through to detailedContent; without either, the error member is
        // tried.
        if (auto c = stringAt(result, "content"); c && !c->empty())
            return str(*c);
        if (auto d = stringAt(result, "detailedContent"))
            return str(*d);
    }
    dom::element e;
    if (data["error"].get(e) == simdjson::SUCCESS) {
        error = true;
        std::string_view s;
        // The error may be a plain string or an object with a message; another shape still marks
        // the failure but yields no text.
        if (e.get_string().get(s) == simdjson::SUCCESS)
            return str(s);
        dom::object o;
        if (e.get_object().get(o) == simdjson::SUCCESS)
            if (auto m = stringAt(o, "message"))
                return str(*m);
    }
    return {};
}

} // namespace

Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber)
{
    // Returned as it is, without messages, for a line that is no object or lacks a data object or
    // a type.
    Conversation::Line out;
    dom::element doc;
    dom::object line, data;
    if (parseDocument(parser(), bytes, doc) != simdjson::SUCCESS ||
        doc.get_object().get(line) != simdjson::SUCCESS ||
        line["data"].get_object().get(data) != simdjson::SUCCESS)
        return out;
    const auto type = stringAt(line, "type");
    if (!type)
        return out;
    std::optional<Instant> time;
    if (auto t = stringAt(line, "timestamp"))
        time = Timestamps::timestamp(*t);
    // A sub-agent's events name it.
    const bool subAgent = stringAt(line, "agentId").has_value();
    Pieces pieces{out, lineNumber, time, str(stringAt(data, "model").value_or(""))};
    auto add = [&](Kind kind, QString text, bool assistant) {
        return pieces.add(kind, std::move(text), assistant);
    };
    if (*type == "user.message") {
        // As the session reader counts prompts: the main agent's; what a
        // sub-agent was asked shows as a note.
        const QString text = str(stringAt(data, "content").value_or("")).trimmed();
        if (!text.isEmpty())
            add(subAgent ? Kind::Meta : Kind::Prompt, text, false);
    } else if (*type == "assistant.message") {
        out.assistant = true;
        out.messageId = str(stringAt(data, "messageId").value_or(""));
        // Reasoning, text and tool calls are added in this order. Reasoning is stored trimmed,
        // while the text is trimmed just for the blank test and keeps its own whitespace.
        if (auto r = stringAt(data, "reasoningText"); r && !str(*r).trimmed().isEmpty())
            add(Kind::Thinking, str(*r).trimmed(), true);
        if (auto c = stringAt(data, "content"); c && !str(*c).trimmed().isEmpty())
            add(Kind::Text, str(*c), true);
        dom::array requests;
        if (data["toolRequests"].get_array().get(requests) == simdjson::SUCCESS) {
            for (dom::element r : requests) {
                dom::object request;
                if (r.get_object().get(request) == simdjson::SUCCESS)
                    pieces.toolUse(request, "arguments", "name");
            }
        }
    } else if (*type == "assistant.reasoning") {
        if (auto c = stringAt(data, "content"); c && !str(*c).trimmed().isEmpty())
            add(Kind::Thinking, str(*c).trimmed(), true);
    } else if (*type == "tool.execution_complete") {
        bool error = false;
        QString text = resultText(data, error);
        // Added even when the text is empty, so a call that printed nothing still has its result
        // and its error flag.
        add(Kind::ToolResult, std::move(text), false)->isError = error;
    } else if (*type == "session.error") {
        const QString text = str(stringAt(data, "message").value_or("")).trimmed();
        if (!text.isEmpty())
            add(Kind::Meta, text, false)->isError = true;
    }
    return out;
}

std::vector<Conversation::PlacedUsage> usageRows(const QString& file, int fd,
                                                 const Conversation::LineIndex& index)
{
    if (fd < 0)
        return {};
    // The lines come from fd by way of the index; lineUsage() uses the file's path just for its
    // folder name.
    const CopilotEvents::LineUsage usage =
        CopilotEvents::lineUsage(file, [&](const auto& line) { index.forEachLine(fd, line); });
    std::vector<std::pair<qsizetype, UsageRecord>> records;
    records.reserve(usage.records.size());
    for (const CopilotEvents::LineRecord& r : usage.records)
        records.emplace_back(r.line, r.record);
    // A run's totals stay on its shutdown's line.
    return Conversation::placeOnAnswers(records,
                                        usage.perRun ? std::vector<qsizetype>() : usage.answers,
                                        usage.prompts, usage.perRun ? 0 : 64);
}

} // namespace CopilotConversation
