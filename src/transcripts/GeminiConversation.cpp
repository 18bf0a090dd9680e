/*
 * Reads the JSON of Gemini-style chats for display. parseLine() and messageIds() take one message
 * or one "$set" record; addMessage() breaks a message into pieces such as prompt, thinking, text,
 * tool use and tool result, and attaches the usage to one of them. readDocument() and
 * messageRanges() push a whole .json document through DocumentScanner, which finds the top-level
 * members and the elements of a "messages" array block by block and reports them through the
 * DocumentParts callbacks. The scanner delimits these parts without validating their inside, which
 * is left to whoever parses them.
 */
#include "transcripts/GeminiConversation.h"

#include "transcripts/ConversationJson.h"
#include "transcripts/FileRange.h"
#include "transcripts/Timestamps.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace GeminiConversation {
namespace {

using namespace Conversation::json;
using Conversation::Kind;
using Conversation::Message;

// A message's "content": a string, or parts of which the text ones count.
QString contentText(dom::object message, QLatin1StringView joiner)
{
    // A message without content gives an empty text, which the callers take as nothing to show.
    dom::element content;
    if (message["content"].get(content) != simdjson::SUCCESS)
        return {};
    return joinedTexts(content, joiner, [](dom::object, std::string_view) { return true; });
}

// A tool call's result: the output (or error) of its function responses,
// else what was displayed.
QString resultText(dom::object call, bool& error)
{
    // `error` is raised here but not lowered, so a failure the caller already read from the call's
    // status stays.
    QStringList texts;
    dom::array results;
    if (call["result"].get_array().get(results) == simdjson::SUCCESS) {
        for (dom::element r : results) {
            dom::object part, fr, response;
            if (r.get_object().get(part) != simdjson::SUCCESS ||
                part["functionResponse"].get_object().get(fr) != simdjson::SUCCESS ||
                fr["response"].get_object().get(response) != simdjson::SUCCESS)
                continue;
            // "output" wins when a response has both, and then `error` is not raised. A response
            // with neither is shown as its compact JSON, so its content is not lost.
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
    // The fallback depends on the number of entries, not on their text: an empty output still
    // keeps resultDisplay from being used.
    if (texts.isEmpty())
        if (auto d = stringAt(call, "resultDisplay"))
            texts << str(*d);
    return texts.join(u'\n');
}

// Appends the pieces of one message in display order: thoughts, then text, then each tool call
// followed by its result. `out` may already hold pieces of other messages from the same line.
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
        // The pointer is good until the next add(), since a growing list may move its elements;
        // the callers use it at once.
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
    // Marks where this message's pieces begin, so that the usage below does not land on an earlier
    // message of the same "$set". An index stays good while the list grows.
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
            // Subject "Plan" and description "Read it" give "**Plan**", a blank line and "Read
            // it"; with one of them empty there is no blank line. The two-argument arg() fills
            // both places in one pass, so a "%2" inside the subject is left as it is.
            QString text = subject.isEmpty() ? description
                           : description.isEmpty()
                               ? QStringLiteral("**%1**").arg(subject)
                               : QStringLiteral("**%1**\n\n%2").arg(subject, description);
            if (!text.isEmpty())
                add(Kind::Thinking, text, true);
        }
    }
    const QString text = contentText(o, QLatin1StringView(""));
    // Trimmed for the test alone: the piece keeps the white space around the answer.
    if (!text.trimmed().isEmpty())
        add(Kind::Text, text, true);
    dom::array calls;
    if (o["toolCalls"].get_array().get(calls) == simdjson::SUCCESS) {
        for (dom::element c : calls) {
            dom::object call;
            if (c.get_object().get(call) != simdjson::SUCCESS)
                continue;
            dom::element args;
            // Stands when the call has no "args", so that the piece and its summary still get a
            // valid object.
            std::string argsJson = "{}";
            if (call["args"].get(args) == simdjson::SUCCESS)
                argsJson = simdjson::minify(args);
            // `use` is filled in before the result is added, because that add() may move the
            // element it points to.
            Message* use = add(Kind::ToolUse, str(argsJson), true);
            use->tool = str(stringAt(call, "name").value_or(""));
            use->summary = Conversation::inputSummary(argsJson);
            bool error = isString(stringAt(call, "status"), "error");
            dom::element result;
            // A call with neither member gets no ToolResult piece, while a result without any text
            // gets an empty one.
            if (call["result"].get(result) == simdjson::SUCCESS ||
                stringAt(call, "resultDisplay")) {
                // resultText() may raise `error`, so it needs a statement of its own: an
                // assignment evaluates its right side first, and a call inside the add() below
                // would change `error` too late.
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
        // The same sums as in keep() of the session reader, and the two must agree: input 500,
        // cached 600 and tool 20 give max(0, -100) + 20 = 20, with cacheRead 600.
        usage.input = std::max<qint64>(0, input - cached) + countAt(tokens, "tool");
        usage.cacheRead = cached;
        usage.output = countAt(tokens, "output") + countAt(tokens, "thoughts");
        if (out.messages.size() == first)
            add(Kind::Text, QString(), true);
        // Walks back from the last piece. The test comes before the decrement, so `first` itself
        // is included and i does not wrap below 0. After text, tool use and tool result, the usage
        // lands on the tool use, as a result is not the assistant's.
        for (size_t i = out.messages.size(); i-- > first;)
            if (out.messages[i].assistant) {
                out.messages[i].hasUsage = true;
                out.messages[i].usage = std::move(usage);
                break;
            }
    }
    // Holds for the whole line: one answer among the messages of a "$set" is enough, and later
    // messages do not undo it.
    if (out.messages.size() > first)
        out.assistant = out.assistant || *type == "gemini" || *type == "qwen";
}

bool isMessage(dom::object o)
{
    // A "type" that is a string is what tells a message from a header or a "$set" record.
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
    // Without a `keep` every message is shown. A message without an id is put to it as an empty
    // string.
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
        // Each message of the list gets the number of the line that holds the "$set".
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
        // In {"id":"m1","type":… the id starts at 7 and `end` is 9. An id of 256 bytes or more, or
        // one with a backslash, goes to the parser.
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
    // The cases come in the same order as in parseLine(): a message first, then a "$set". A
    // message without an id adds nothing, so there can be fewer ids than messages.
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

namespace {

// What a byte is to the scanner outside of strings.
enum Class : unsigned char { Other, Space, Quote, Open, Close, Comma, Colon };

// Built at compile time; bytes not named below stay 0, which is Other.
constexpr std::array<Class, 256> classes = [] {
    std::array<Class, 256> c{};
    c[' '] = c['\t'] = c['\n'] = c['\r'] = Space;
    c['"'] = Quote;
    c['{'] = c['['] = Open;
    c['}'] = c[']'] = Close;
    c[','] = Comma;
    c[':'] = Colon;
    return c;
}();

// Delimits the parts of a .json chat as its bytes come: the top-level
// object's keys and values and, inside a "messages" array, each element.
// The bytes of the part being read are kept (up to a bound); the rest is
// let go of as soon as it has been looked at.
class DocumentScanner {
public:
    // `parts` is held by reference and must outlive the scanner. `maxPart` bounds the bytes kept
    // of one part, not the size of the document.
    DocumentScanner(const DocumentParts& parts, size_t maxPart) : m_parts(parts), m_max(maxPart) {}

    // Takes the next bytes; false once the text turned out not to be an
    // object.
    bool feed(const char* p, size_t n)
    {
        // Bytes go to scanPart() inside a part and to step() between parts. scanPart() can take 0
        // bytes, when the delimiter of a scalar opens the block, but it then ends the part, so the
        // loop still moves on.
        for (size_t i = 0; i < n && m_state != State::Failed;) {
            if (m_inPart) {
                i += scanPart(p + i, n - i);
                continue;
            }
            const unsigned char c = uchar(p[i]);
            if (c == '\n')
                ++m_line;
            if (classes[c] == Space) {
                ++i;
                ++m_offset;
                continue;
            }
            // If step() opens a part at c, m_offset still names c, and begin() stores it as the
            // start of the part.
            step(c);
            if (m_inPart)
                continue; // the byte starts the part: scanned with it
            ++i;
            ++m_offset;
        }
        return m_state != State::Failed;
    }

    // The end of the text: true when it held one whole object.
    bool finish() const { return m_state == State::Done; }

    // The number of values and elements dropped for being longer than the limit.
    qint64 skipped() const { return m_skipped; }

private:
    enum class State {
        Start,
        KeyOrEnd,
        Key,
        Colon,
        Value,
        AfterValue,
        ElementOrEnd,
        AfterElement,
        Done,
        Failed
    };
    enum class Part { Key, Value, Element };

    // A byte between parts.
    void step(unsigned char c)
    {
        // Follows the top-level object and the "messages" array alone; deeper nesting is left to
        // scanPart().
        const Class k = classes[c];
        switch (m_state) {
        case State::Start:
            m_state = c == '{' ? State::KeyOrEnd : State::Failed;
            break;
        case State::KeyOrEnd:
            // The flag refuses a trailing comma: {} is an object, {"a":1,} is not.
            if (c == '}' && !m_afterComma)
                m_state = State::Done;
            else if (k == Quote)
                begin(Part::Key);
            else
                m_state = State::Failed;
            break;
        case State::Colon:
            m_state = k == Colon ? State::Value : State::Failed;
            break;
        case State::Value:
            // The array is entered and not taken as one value, so the limit applies to each
            // element and not to the whole list. The callback comes before the first element,
            // which lets a consumer drop those of an earlier list.
            if (m_isMessages && c == '[') {
                if (m_parts.messages)
                    m_parts.messages(true);
                m_state = State::ElementOrEnd;
                m_afterComma = false;
            } else if (k == Close || k == Comma || k == Colon) {
                m_state = State::Failed;
            } else {
                // A "messages" value that is no array is announced with false, and then passed to
                // member() like other values.
                if (m_isMessages && m_parts.messages)
                    m_parts.messages(false);
                begin(Part::Value);
            }
            break;
        case State::AfterValue:
            if (k == Comma) {
                m_state = State::KeyOrEnd;
                m_afterComma = true;
            } else {
                m_state = c == '}' ? State::Done : State::Failed;
            }
            break;
        case State::ElementOrEnd:
            // As for the object, [] is accepted and a comma before the bracket is not.
            if (c == ']' && !m_afterComma)
                m_state = State::AfterValue;
            else if (k == Close || k == Comma || k == Colon)
                m_state = State::Failed;
            else
                begin(Part::Element);
            break;
        case State::AfterElement:
            if (k == Comma) {
                m_state = State::ElementOrEnd;
                m_afterComma = true;
            } else {
                m_state = c == ']' ? State::AfterValue : State::Failed;
            }
            break;
        // feed() filters out white space, so a byte that arrives after the closing brace means
        // more text than one object.
        case State::Done:
        case State::Failed:
        case State::Key:
            m_state = State::Failed;
            break;
        }
    }

    // Resets the state for a new part but takes no byte: the first one goes to scanPart(), which
    // tells the kind of part from it.
    void begin(Part part)
    {
        m_inPart = true;
        m_part = part;
        m_bytes.clear();
        m_tooLong = false;
        m_depth = 0;
        m_inString = false;
        m_escape = false;
        m_started = false;
        m_partOffset = m_offset;
        m_partLine = m_line;
    }

    // Scans bytes of the part under way; returns how many it took (those of
    // the part, up to its end).
    size_t scanPart(const char* p, size_t n)
    {
        size_t i = 0;
        bool ended = false;
        size_t take = 0; // bytes of the part in p[0, take)
        // The first byte settles the kind: a quote opens a string, a brace or bracket sets the
        // depth to 1, and another byte starts a scalar such as a number or true. The state is held
        // in members because a part can stretch over several blocks.
        if (!m_started) {
            m_started = true;
            const unsigned char c = uchar(p[0]);
            m_scalar = c != '"' && c != '{' && c != '[';
            if (c == '"')
                m_inString = true;
            else if (c == '{' || c == '[')
                m_depth = 1;
            m_object = c == '{';
            i = 1;
        }
        while (i < n) {
            if (m_inString) {
                // Most of a chat is the text of its strings: find their ends
                // by the quotes and backslashes in them.
                const char* q = static_cast<const char*>(std::memchr(p + i, '"', n - i));
                const size_t stop = q ? size_t(q - p) : n;
                // In \\" the second backslash clears m_escape and the quote ends the string; in \"
                // the quote is text. m_escape outlasts the block, so a backslash as its last byte
                // still covers a quote that opens the next.
                for (; i < stop; ++i) {
                    if (m_escape)
                        m_escape = false;
                    else if (p[i] == '\\')
                        m_escape = true;
                    else if (p[i] == '\n')
                        ++m_line;
                }
                if (i == n)
                    break;
                // p[i] is a quote.
                if (m_escape) {
                    m_escape = false;
                    ++i;
                    continue;
                }
                m_inString = false;
                ++i;
                // At depth 0 the string is the part itself; deeper, it lies inside an object or
                // array that goes on.
                if (m_depth == 0) {
                    ended = true;
                    break;
                }
                continue;
            }
            const unsigned char c = uchar(p[i]);
            const Class k = classes[c];
            if (m_scalar) {
                // A scalar has no closing byte of its own: in "12," the comma ends it and is left
                // for step(), so i does not move past it.
                if (k == Space || k == Close || k == Comma || k == Colon) {
                    ended = true;
                    break; // the delimiter is not the part's
                }
                ++i;
                continue;
            }
            if (c == '\n')
                ++m_line;
            ++i;
            // Depth alone is counted, without matching braces to brackets: {"a":[1]} goes 1, 2, 1,
            // 0 and ends at its last byte. Brackets within strings do not count, as the branch
            // above takes them.
            if (k == Quote) {
                m_inString = true;
            } else if (k == Open) {
                ++m_depth;
            } else if (k == Close && --m_depth == 0) {
                ended = true;
                break;
            }
        }
        take = i;
        // The order matters: end() takes the part's text from m_bytes and its length from
        // m_offset.
        keep(p, take);
        m_offset += qint64(take);
        if (ended)
            end();
        return take;
    }

    void keep(const char* p, size_t n)
    {
        if (m_tooLong)
            return;
        // Past the limit the bytes are freed, but scanning goes on to the part's end so that the
        // parts after it are still found. With a limit of 10 and 8 bytes held, 4 more drop the
        // part.
        if (size_t(m_bytes.size()) + n > m_max) {
            m_tooLong = true;
            m_bytes.clear();
            m_bytes.squeeze();
            return;
        }
        m_bytes.append(p, qsizetype(n));
    }

    void end()
    {
        m_inPart = false;
        // A view into m_bytes, good for the length of the callback, as the buffer is reused for
        // the next part.
        const std::string_view text(m_bytes.constData(), size_t(m_bytes.size()));
        switch (m_part) {
        case Part::Key:
            // Kept as raw JSON with its quotes, and member() receives it in that form.
            m_key = m_bytes;
            m_isMessages = isMessagesKey(text);
            m_state = State::Colon;
            break;
        case Part::Value:
            if (m_tooLong)
                ++m_skipped;
            else if (m_parts.member)
                m_parts.member(std::string_view(m_key.constData(), size_t(m_key.size())), text);
            m_state = State::AfterValue;
            break;
        case Part::Element:
            // An element within the limit that is not an object is passed over without being
            // counted as skipped.
            if (m_tooLong)
                ++m_skipped;
            else if (m_object && m_parts.message)
                m_parts.message({m_partOffset, m_offset - m_partOffset, m_partLine}, text);
            m_state = State::AfterElement;
            break;
        }
        m_afterComma = false;
        // Room grown past 8 MiB by a big part is given back once the callback is done with the
        // text; a smaller buffer is reused.
        if (m_bytes.capacity() > (qsizetype(8) << 20)) {
            m_bytes.clear();
            m_bytes.squeeze();
        }
    }

    static bool isMessagesKey(std::string_view key)
    {
        if (key == "\"messages\"")
            return true;
        if (key.find('\\') == std::string_view::npos)
            return false;
        // Written with escapes: read as JSON.
        std::string_view decoded;
        dom::element e;
        return parser().parse(key.data(), key.size(), true).get(e) == simdjson::SUCCESS &&
               e.get_string().get(decoded) == simdjson::SUCCESS && decoded == "messages";
    }

    const DocumentParts& m_parts;
    const size_t m_max;
    State m_state = State::Start;
    bool m_afterComma = false; // a comma was the last byte between parts
    bool m_isMessages = false; // the current member's key is "messages"
    QByteArray m_key;
    qint64 m_offset = 0; // of the next byte
    qint64 m_line = 1;   // of the next byte
    qint64 m_skipped = 0;

    // The part under way.
    bool m_inPart = false;
    Part m_part = Part::Key;
    QByteArray m_bytes;
    bool m_tooLong = false;
    bool m_started = false;
    bool m_scalar = false;
    bool m_object = false;
    bool m_inString = false;
    bool m_escape = false;
    int m_depth = 0;
    qint64 m_partOffset = 0, m_partLine = 1;
};

} // namespace

// `read` gives a count of bytes, 0 at the end and a negative number on an error. The callbacks run
// while the text is still coming in, so what they gathered is known to stem from one whole object
// only once this returns true.
bool readDocument(const Read& read, const DocumentParts& parts, size_t maxPart, qint64* skipped)
{
    DocumentScanner scanner(parts, maxPart);
    constexpr size_t chunk = size_t(1) << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    bool ok = true;
    for (;;) {
        const qint64 n = read(buffer.get(), chunk);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (!scanner.feed(buffer.get(), size_t(n))) {
            ok = false;
            break;
        }
    }
    // Set on failure too, with the parts skipped up to that point.
    if (skipped)
        *skipped = scanner.skipped();
    return ok && scanner.finish();
}

bool readDocument(int fd, const DocumentParts& parts, size_t maxPart, qint64* skipped,
                  qint64* bytes)
{
    qint64 at = 0;
    const bool read = readDocument(
        [&](char* into, size_t max) -> qint64 {
            // The position is kept in `at`; a positioned read leaves the descriptor's own offset
            // alone.
            const ssize_t n = FileRange::preadAll(fd, into, max, at);
            if (n > 0)
                at += n;
            return n;
        },
        parts, maxPart, skipped);
    // Tells how far the reading got, also when it failed or stopped early.
    if (bytes)
        *bytes = at;
    return read;
}

std::vector<Range> messageRanges(std::string_view document)
{
    std::vector<Range> out;
    DocumentParts parts;
    // Of repeated keys the last counts, as for the session reader.
    parts.messages = [&](bool) { out.clear(); };
    parts.message = [&](const Range& r, std::string_view) { out.push_back(r); };
    size_t at = 0;
    // The result is not looked at: for text that breaks off, the ranges found before the break are
    // returned. The limit of size + 1 is above the length of any part, so no message is skipped.
    readDocument(
        [&](char* into, size_t max) -> qint64 {
            // Once the document is used up n is 0, which readDocument() takes as the end of the
            // text.
            const size_t n = std::min(max, document.size() - at);
            std::memcpy(into, document.data() + at, n);
            at += n;
            return qint64(n);
        },
        parts, document.size() + 1);
    return out;
}

} // namespace GeminiConversation
