#include "transcripts/GeminiConversation.h"

#include "transcripts/ConversationJson.h"
#include "transcripts/Timestamps.h"

#include <QStringList>

#include <algorithm>

namespace GeminiConversation {
namespace {

using namespace Conversation::json;
using Conversation::Kind;
using Conversation::Message;

// A message's "content": a string, or parts of which the text ones count.
QString contentText(dom::object message, QLatin1StringView joiner)
{
    dom::element content;
    if (message["content"].get(content) != simdjson::SUCCESS)
        return {};
    return joinedTexts(content, joiner, [](dom::object, std::string_view) { return true; });
}

// A tool call's result: the output (or error) of its function responses,
// else what was displayed.
QString resultText(dom::object call, bool& error)
{
    QStringList texts;
    dom::array results;
    if (call["result"].get_array().get(results) == simdjson::SUCCESS) {
        for (dom::element r : results) {
            dom::object part, fr, response;
            if (r.get_object().get(part) != simdjson::SUCCESS ||
                part["functionResponse"].get_object().get(fr) != simdjson::SUCCESS ||
                fr["response"].get_object().get(response) != simdjson::SUCCESS)
                continue;
            if (auto out = stringAt(response, "output"))
                texts << str(*out);
            else if (auto e = stringAt(response, "error")) {
                texts << str(*e);
                error = true;
            } else {
                texts << str(simdjson::minify(response));
            }
        }
    }
    if (texts.isEmpty())
        if (auto d = stringAt(call, "resultDisplay"))
            texts << str(*d);
    return texts.join(u'\n');
}

void addMessage(Conversation::Line& out, dom::object o, qint64 lineNumber)
{
    const auto type = stringAt(o, "type");
    if (!type)
        return;
    std::optional<Instant> time;
    if (auto t = stringAt(o, "timestamp"))
        time = Timestamps::timestamp(*t);
    QString model;
    if (auto m = stringAt(o, "model"))
        model = str(*m);
    auto add = [&](Kind kind, QString text, bool assistant) {
        Message m;
        m.line = lineNumber;
        m.assistant = assistant;
        m.kind = kind;
        m.text = std::move(text);
        m.time = time;
        if (assistant)
            m.model = model;
        out.messages.push_back(std::move(m));
        return &out.messages.back();
    };
    if (*type == "user") {
        // As the session reader takes a prompt: the text parts, one a line.
        const QString text = contentText(o, QLatin1StringView("\n")).trimmed();
        if (!text.isEmpty())
            add(Kind::Prompt, text, false);
        return;
    }
    if (*type != "gemini" && *type != "qwen") { // Qwen Code's Gemini-style chats say "qwen"
        // info, warning, error: what the terminal said.
        const QString text = contentText(o, QLatin1StringView("\n")).trimmed();
        if (!text.isEmpty())
            add(Kind::Meta, text, false)->isError = *type == "error";
        return;
    }
    const size_t first = out.messages.size();
    dom::array thoughts;
    if (o["thoughts"].get_array().get(thoughts) == simdjson::SUCCESS) {
        for (dom::element t : thoughts) {
            dom::object thought;
            if (t.get_object().get(thought) != simdjson::SUCCESS)
                continue;
            const QString subject = str(stringAt(thought, "subject").value_or("")).trimmed();
            const QString description =
                str(stringAt(thought, "description").value_or("")).trimmed();
            QString text = subject.isEmpty() ? description
                           : description.isEmpty()
                               ? QStringLiteral("**%1**").arg(subject)
                               : QStringLiteral("**%1**\n\n%2").arg(subject, description);
            if (!text.isEmpty())
                add(Kind::Thinking, text, true);
        }
    }
    const QString text = contentText(o, QLatin1StringView(""));
    if (!text.trimmed().isEmpty())
        add(Kind::Text, text, true);
    dom::array calls;
    if (o["toolCalls"].get_array().get(calls) == simdjson::SUCCESS) {
        for (dom::element c : calls) {
            dom::object call;
            if (c.get_object().get(call) != simdjson::SUCCESS)
                continue;
            dom::element args;
            std::string argsJson = "{}";
            if (call["args"].get(args) == simdjson::SUCCESS)
                argsJson = simdjson::minify(args);
            Message* use = add(Kind::ToolUse, str(argsJson), true);
            use->tool = str(stringAt(call, "name").value_or(""));
            use->summary = Conversation::inputSummary(argsJson);
            bool error = isString(stringAt(call, "status"), "error");
            dom::element result;
            if (call["result"].get(result) == simdjson::SUCCESS ||
                stringAt(call, "resultDisplay")) {
                QString output = resultText(call, error);
                add(Kind::ToolResult, std::move(output), false)->isError = error;
            }
        }
    }
    dom::object tokens;
    if (o["tokens"].get_object().get(tokens) == simdjson::SUCCESS) {
        // The session reader's record of the message, on the last piece the
        // assistant wrote (or an empty answer when it shows nothing).
        const qint64 input = countAt(tokens, "input"), cached = countAt(tokens, "cached");
        UsageRecord usage;
        usage.date = time.value_or(0);
        usage.model = model;
        usage.input = std::max<qint64>(0, input - cached) + countAt(tokens, "tool");
        usage.cacheRead = cached;
        usage.output = countAt(tokens, "output") + countAt(tokens, "thoughts");
        if (out.messages.size() == first)
            add(Kind::Text, QString(), true);
        for (size_t i = out.messages.size(); i-- > first;)
            if (out.messages[i].assistant) {
                out.messages[i].hasUsage = true;
                out.messages[i].usage = std::move(usage);
                break;
            }
    }
    if (out.messages.size() > first)
        out.assistant = out.assistant || *type == "gemini" || *type == "qwen";
}

bool isMessage(dom::object o)
{
    return stringAt(o, "type").has_value();
}

} // namespace

Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber, const Keep& keep)
{
    Conversation::Line out;
    dom::element doc;
    dom::object o;
    if (parseDocument(parser(), bytes, doc) != simdjson::SUCCESS ||
        doc.get_object().get(o) != simdjson::SUCCESS)
        return out;
    auto shown = [&](dom::object m) { return !keep || keep(str(stringAt(m, "id").value_or(""))); };
    if (isMessage(o)) {
        if (shown(o))
            addMessage(out, o, lineNumber);
        return out;
    }
    // {"$set":{"messages":[…]}}: a rewrite of the list.
    dom::object set;
    dom::array list;
    if (o["$set"].get_object().get(set) != simdjson::SUCCESS ||
        set["messages"].get_array().get(list) != simdjson::SUCCESS)
        return out;
    for (dom::element e : list) {
        dom::object m;
        if (e.get_object().get(m) == simdjson::SUCCESS && isMessage(m) && shown(m))
            addMessage(out, m, lineNumber);
    }
    return out;
}

std::vector<QString> messageIds(std::string_view bytes)
{
    std::vector<QString> ids;
    // The common layout, {"id":"…", read without parsing.
    constexpr std::string_view open = "{\"id\":\"";
    if (bytes.substr(0, open.size()) == open) {
        const size_t end = bytes.find('"', open.size());
        if (end != std::string_view::npos && end - open.size() < 256) {
            const std::string_view id = bytes.substr(open.size(), end - open.size());
            if (id.find('\\') == std::string_view::npos) {
                ids.push_back(str(id));
                return ids;
            }
        }
    }
    dom::element doc;
    dom::object o;
    if (parseDocument(parser(), bytes, doc) != simdjson::SUCCESS ||
        doc.get_object().get(o) != simdjson::SUCCESS)
        return ids;
    if (isMessage(o)) {
        if (auto id = stringAt(o, "id"))
            ids.push_back(str(*id));
        return ids;
    }
    dom::object set;
    dom::array list;
    if (o["$set"].get_object().get(set) == simdjson::SUCCESS &&
        set["messages"].get_array().get(list) == simdjson::SUCCESS)
        for (dom::element e : list) {
            dom::object m;
            if (e.get_object().get(m) == simdjson::SUCCESS && isMessage(m))
                if (auto id = stringAt(m, "id"))
                    ids.push_back(str(*id));
        }
    return ids;
}

std::vector<Range> messageRanges(std::string_view document, size_t capacity)
{
    std::vector<Range> out;
    namespace ondemand = simdjson::ondemand;
    thread_local ondemand::parser parser;
    // The parser reads up to SIMDJSON_PADDING bytes past the end.
    simdjson::padded_string copy;
    simdjson::padded_string_view padded;
    if (capacity >= document.size() + simdjson::SIMDJSON_PADDING) {
        padded = simdjson::padded_string_view(document.data(), document.size(), capacity);
    } else {
        copy = simdjson::padded_string(document);
        padded = copy;
    }
    ondemand::document doc;
    ondemand::object top;
    if (JsonValues::iterate(parser, padded.data(), padded.length(), padded.capacity()).get(doc) !=
            simdjson::SUCCESS ||
        doc.get_object().get(top) != simdjson::SUCCESS)
        return out;
    const char* base = padded.data();
    qint64 line = 1;
    size_t counted = 0;
    for (auto f : top) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) != simdjson::SUCCESS || !JsonValues::keyOf(field, key))
            return out;
        if (key != "messages")
            continue;
        // Of repeated keys the last counts, as for the session reader.
        out.clear();
        line = 1;
        counted = 0;
        ondemand::array list;
        if (field.value().get_array().get(list) != simdjson::SUCCESS)
            return out;
        for (auto e : list) {
            ondemand::value v;
            ondemand::object m;
            std::string_view raw;
            if (std::move(e).get(v) != simdjson::SUCCESS)
                return out;
            if (v.get_object().get(m) != simdjson::SUCCESS)
                continue; // skipped: the parser moves on to the next element
            if (m.raw_json().get(raw) != simdjson::SUCCESS)
                return out;
            const size_t offset = size_t(raw.data() - base);
            line += std::count(document.begin() + qsizetype(counted),
                               document.begin() + qsizetype(offset), '\n');
            counted = offset;
            out.push_back({qint64(offset), qint64(raw.size()), line});
        }
    }
    return out;
}

} // namespace GeminiConversation
