#pragma once

// Small helpers of the conversation readers over simdjson DOM values.

#include "transcripts/Conversation.h"
#include "transcripts/JsonValues.h"

#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <cmath>
#include <optional>
#include <string_view>

namespace Conversation::json {

namespace dom = simdjson::dom;

inline QString str(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline std::optional<std::string_view> stringAt(dom::object o, std::string_view key)
{
    std::string_view s;
    if (o[key].get_string().get(s) != simdjson::SUCCESS)
        return std::nullopt;
    return s;
}

inline bool isString(std::optional<std::string_view> s, std::string_view value)
{
    return s && *s == value;
}

// A token count the way the session readers take it: a whole number, else 0.
inline qint64 countAt(dom::object o, std::string_view key)
{
    dom::element e;
    if (o[key].get(e) != simdjson::SUCCESS)
        return 0;
    int64_t i;
    if (e.is_int64() && e.get_int64().get(i) == simdjson::SUCCESS)
        return i;
    double d;
    if (e.is_double() && e.get_double().get(d) == simdjson::SUCCESS && d == std::floor(d) &&
        d >= -9.2e18 && d <= 9.2e18)
        return qint64(d);
    return 0;
}

// A "content" value's text: a string as it is, or the "text" strings of the
// objects of an array that `keep(object, text)` accepts, joined by `joiner`.
template <typename Joiner, typename Keep>
QString joinedTexts(dom::element content, Joiner joiner, Keep keep)
{
    std::string_view s;
    if (content.get_string().get(s) == simdjson::SUCCESS)
        return str(s);
    dom::array blocks;
    if (content.get_array().get(blocks) != simdjson::SUCCESS)
        return {};
    QStringList parts;
    for (dom::element b : blocks) {
        dom::object o;
        if (b.get_object().get(o) != simdjson::SUCCESS)
            continue;
        if (auto t = stringAt(o, "text"); t && keep(o, *t))
            parts << str(*t);
    }
    return parts.join(joiner);
}

// Parses one document. simdjson refuses a whole document for one string with
// a lone surrogate escape: such text is parsed again with U+FFFD in those
// escapes' places, so that the rest of it still reads.
inline simdjson::error_code parseDocument(dom::parser& p, std::string_view bytes, dom::element& doc)
{
    const simdjson::error_code error = p.parse(bytes.data(), bytes.size(), true).get(doc);
    std::string repaired;
    if (error != simdjson::STRING_ERROR || !JsonValues::withLoneSurrogatesReplaced(bytes, repaired))
        return error;
    return p.parse(repaired).get(doc);
}

// Adds the pieces of one record to a line, each with the record's line
// number and time, and the answer's model on the assistant's.
struct Pieces {
    Conversation::Line& out;
    qint64 line = 0;
    std::optional<Instant> time;
    QString model;

    Conversation::Message* add(Conversation::Kind kind, QString text, bool assistant)
    {
        Conversation::Message m;
        m.line = line;
        m.assistant = assistant;
        m.kind = kind;
        m.text = std::move(text);
        m.time = time;
        if (assistant)
            m.model = model;
        out.messages.push_back(std::move(m));
        return &out.messages.back();
    }

    // A tool call: its input as JSON text ("{}" when there is none), the
    // tool's name and what the input is about.
    Conversation::Message* toolUse(dom::object call, std::string_view inputKey,
                                   std::string_view nameKey)
    {
        dom::element input;
        std::string json = "{}";
        if (call[inputKey].get(input) == simdjson::SUCCESS)
            json = simdjson::minify(input);
        Conversation::Message* use = add(Conversation::Kind::ToolUse, str(json), true);
        use->tool = str(stringAt(call, nameKey).value_or(""));
        use->summary = Conversation::inputSummary(json);
        return use;
    }
};

// One parser per thread, kept between documents.
inline dom::parser& parser()
{
    thread_local dom::parser p;
    return p;
}

} // namespace Conversation::json
