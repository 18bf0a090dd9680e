#include "transcripts/CodexRollout.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Timestamps.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace JsonValues;

namespace CodexRollout {
namespace {

enum class Kind { Other, SessionMeta, TurnContext, EventMsg };

Kind kindOf(std::string_view type)
{
    if (type == "event_msg")
        return Kind::EventMsg;
    if (type == "turn_context")
        return Kind::TurnContext;
    if (type == "session_meta")
        return Kind::SessionMeta;
    return Kind::Other;
}

// The cumulative counts of a token_count event, in this order.
enum Count { Input, Cached, CacheWrite, Output, Reasoning, Total, CountKinds };

int countIndex(std::string_view key)
{
    if (key == "input_tokens")
        return Input;
    if (key == "cached_input_tokens")
        return Cached;
    if (key == "cache_write_input_tokens")
        return CacheWrite;
    if (key == "output_tokens")
        return Output;
    if (key == "reasoning_output_tokens")
        return Reasoning;
    if (key == "total_tokens")
        return Total;
    return -1;
}

// What a line holds, as far as it is read. Strings point into the parser.
struct Line {
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> type;
    bool hasPayload = false;
    // payload members
    std::optional<std::string_view> payloadType; // event_msg kinds
    // Of repeated keys the first counts, in a repeated payload too, so that
    // what Builder::wants() reads from a line's first bytes is what a parse
    // of the line would see.
    bool sawPayloadType = false;
    std::optional<std::string_view> message; // user_message
    bool hasTotals = false;                  // info.total_token_usage is an object
    qint64 totals[CountKinds] = {};
    std::optional<qint64> window;                        // info.model_context_window
    std::optional<qint64> startedAt;                     // task_started
    std::optional<std::string_view> id, cwd, created;    // session_meta
    std::optional<std::string_view> forkedFrom, spawner; // session_meta
    std::optional<std::string_view> model;               // turn_context
    // A token_count's rate_limits object: where its text begins, and that
    // text with what follows it up to the end of the payload.
    const char* rateLimitsAt = nullptr;
    std::optional<std::string_view> rateLimits;

    // Clears what the next line may set, field by field (a whole new Line
    // per line shows in the profile).
    void reset()
    {
        timestamp.reset();
        type.reset();
        hasPayload = false;
        payloadType.reset();
        sawPayloadType = false;
        message.reset();
        hasTotals = false;
        window.reset();
        startedAt.reset();
        id.reset();
        cwd.reset();
        created.reset();
        forkedFrom.reset();
        spawner.reset();
        model.reset();
        rateLimitsAt = nullptr;
        rateLimits.reset();
    }
};

// A token_count's rate_limits, read: its windows (primary, secondary), the
// limit id, the plan and the credits (as JSON text).
struct RateLimits {
    struct Window {
        bool valid = false; // an object with a number used_percent and whole window_minutes
        double used = 0;
        qint64 minutes = 0;
        std::optional<double> resetsAt, resetsIn;
    };
    Window windows[2];
    std::optional<std::string> limitId, plan, credits;

    void clear() { *this = {}; }
};

// What the payload of a line of `type` (none while unknown) is read for.
bool wanted(const Line& line)
{
    return !line.type || kindOf(*line.type) != Kind::Other;
}

// source.subagent.thread_spawn.parent_thread_id of a session_meta.
bool readSource(ondemand::value& v, Line& line)
{
    return forEachField(v, [&](std::string_view key, ondemand::value& sub) {
        if (key != "subagent")
            return true;
        return forEachField(sub, [&](std::string_view key, ondemand::value& spawn) {
            if (key != "thread_spawn")
                return true;
            return forEachField(spawn, [&](std::string_view key, ondemand::value& id) {
                return key != "parent_thread_id" || stringOf(id, line.spawner);
            });
        });
    });
}

bool readInfo(ondemand::value& v, Line& line)
{
    return forEachField(v, [&](std::string_view key, ondemand::value& usage) {
        if (key == "model_context_window") {
            ondemand::json_type t;
            if (!typeOf(usage, t))
                return false;
            line.window.reset();
            if (t != ondemand::json_type::number)
                return true;
            qint64 n = 0;
            if (!countOf(usage, n))
                return false;
            if (n > 0)
                line.window = n;
            return true;
        }
        if (key != "total_token_usage")
            return true;
        std::fill(std::begin(line.totals), std::end(line.totals), 0);
        return forEachField(
            usage,
            [&](std::string_view key, ondemand::value& n) {
                const int i = countIndex(key);
                return i < 0 || countOf(n, line.totals[i]);
            },
            &line.hasTotals);
    });
}

// A number's value, and whether it is a whole one; false for another type.
bool numberOf(ondemand::value& v, double& value, bool* whole = nullptr)
{
    ondemand::json_type t;
    if (!typeOf(v, t) || t != ondemand::json_type::number)
        return false;
    ondemand::number n;
    if (v.get_number().get(n))
        return false;
    value = n.as_double();
    if (whole)
        *whole = n.get_number_type() != ondemand::number_type::floating_point_number;
    return true;
}

// One window of rate_limits (primary or secondary).
bool readWindow(ondemand::value& v, RateLimits::Window& w)
{
    w = {};
    bool isObject = false, hasUsed = false, hasMinutes = false;
    const bool ok = forEachField(
        v,
        [&](std::string_view key, ondemand::value& n) {
            double d = 0;
            bool whole = false;
            if (key == "used_percent") {
                hasUsed = numberOf(n, w.used);
            } else if (key == "window_minutes") {
                hasMinutes = numberOf(n, d, &whole) && whole;
                w.minutes = hasMinutes ? qint64(d) : 0;
            } else if (key == "resets_at") {
                if (numberOf(n, d))
                    w.resetsAt = d;
            } else if (key == "resets_in_seconds") {
                if (numberOf(n, d))
                    w.resetsIn = d;
            }
            return true;
        },
        &isObject);
    w.valid = ok && isObject && hasUsed && hasMinutes && (w.resetsAt || w.resetsIn);
    return ok;
}

// A quick reader of the rate_limits object in the plain JSON that Codex
// writes: it gives what the parser gives, or false where it cannot tell as
// cheaply (an escape sequence in a key or string, anything malformed), and
// the parser is asked instead.
class QuickLimits {
public:
    explicit QuickLimits(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size())
    {}

    bool read(RateLimits& out)
    {
        if (!eat('{'))
            return false;
        if (eat('}'))
            return true;
        for (;;) {
            std::string_view key, text;
            if (!plainString(key) || !eat(':'))
                return false;
            bool ok = true;
            if (key == "primary" || key == "secondary") {
                ok = window(out.windows[key == "primary" ? 0 : 1]);
            } else if ((key == "limit_id" || key == "plan_type") && peek() == '"') {
                ok = plainString(text);
                (key == "limit_id" ? out.limitId : out.plan).emplace(text);
            } else if (key == "credits" && peek() == '{') {
                const char* start = m_p;
                ok = skipValue();
                out.credits.emplace(start, size_t(m_p - start));
            } else {
                ok = skipValue();
            }
            if (!ok)
                return false;
            if (eat(','))
                continue;
            return eat('}');
        }
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
    char peek()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
        return m_p < m_end ? *m_p : '\0';
    }
    bool eat(char c)
    {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }
    // A string without escape sequences: its contents.
    bool plainString(std::string_view& out)
    {
        if (!eat('"'))
            return false;
        const char* close = static_cast<const char*>(std::memchr(m_p, '"', size_t(m_end - m_p)));
        if (!close || std::memchr(m_p, '\\', size_t(close - m_p)))
            return false;
        out = std::string_view(m_p, size_t(close - m_p));
        m_p = close + 1;
        return true;
    }
    // A number in JSON's grammar, and whether it has neither a fraction nor
    // an exponent (then at most 18 digits, so that it fits any whole type).
    bool number(double& value, bool& whole)
    {
        peek();
        const char* s = m_p;
        const bool negative = m_p < m_end && *m_p == '-';
        m_p += negative;
        uint64_t mantissa = 0;
        int digits = 0, fraction = 0;
        auto take = [&](int* count) {
            const char* from = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
                mantissa = mantissa * 10 + uint64_t(*m_p - '0');
                ++m_p;
            }
            digits += int(m_p - from);
            if (count)
                *count = int(m_p - from);
            return m_p > from;
        };
        if (m_p < m_end && *m_p == '0' && m_p + 1 < m_end && m_p[1] >= '0' && m_p[1] <= '9')
            return false; // a leading zero
        if (!take(nullptr))
            return false;
        whole = true;
        bool plain = true; // decimal digits only: no exponent
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            whole = false;
            if (!take(&fraction))
                return false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            whole = plain = false;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            const char* from = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == from)
                return false;
        }
        if (whole && digits > 18)
            return false;
        // Up to 15 digits the value is exact, and one division by an exact
        // power of ten rounds it correctly; anything else goes to from_chars.
        static constexpr double tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        if (plain && digits <= 15) {
            value = double(mantissa) / tens[fraction];
            if (negative)
                value = -value;
            return true;
        }
        const auto r = std::from_chars(s, m_p, value);
        return r.ec == std::errc() && r.ptr == m_p;
    }
    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }
    bool skipValue()
    {
        double d;
        bool whole;
        std::string_view text;
        switch (peek()) {
        case '"':
            return plainString(text);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        case '{':
        case '[': {
            const char close = *m_p == '{' ? '}' : ']';
            ++m_p;
            if (eat(close))
                return true;
            for (;;) {
                if (close == '}' && (!plainString(text) || !eat(':')))
                    return false;
                if (!skipValue())
                    return false;
                if (eat(','))
                    continue;
                return eat(close);
            }
        }
        default:
            return number(d, whole);
        }
    }
    bool window(RateLimits::Window& w)
    {
        w = {};
        if (peek() != '{')
            return skipValue();
        ++m_p;
        bool hasUsed = false, hasMinutes = false;
        if (!eat('}')) {
            for (;;) {
                std::string_view key;
                if (!plainString(key) || !eat(':'))
                    return false;
                const char c = peek();
                const bool isNumber = c == '-' || (c >= '0' && c <= '9');
                double d = 0;
                bool whole = false;
                if (isNumber ? !number(d, whole) : !skipValue())
                    return false;
                if (key == "used_percent") {
                    hasUsed = isNumber;
                    w.used = isNumber ? d : w.used;
                } else if (key == "window_minutes") {
                    hasMinutes = isNumber && whole;
                    w.minutes = hasMinutes ? qint64(d) : 0;
                } else if (key == "resets_at" && isNumber) {
                    w.resetsAt = d;
                } else if (key == "resets_in_seconds" && isNumber) {
                    w.resetsIn = d;
                }
                if (eat(','))
                    continue;
                if (!eat('}'))
                    return false;
                break;
            }
        }
        w.valid = hasUsed && hasMinutes && (w.resetsAt || w.resetsIn);
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// Reads the rate_limits object of its JSON text into `out` (apart from its
// line, with a parser of its own: the text changes seldom from one
// token_count to the next, and is read again only when it does).
void readRateLimits(std::string_view text, RateLimits& out)
{
    out.clear();
    if (QuickLimits(text).read(out))
        return;
    out.clear();
    thread_local ondemand::parser parser;
    thread_local std::string copy;
    copy.assign(text);
    copy.resize(text.size() + simdjson::SIMDJSON_PADDING);
    ondemand::document doc;
    ondemand::value v;
    if (parser.iterate(copy.data(), text.size(), copy.size()).get(doc) || doc.get_value().get(v))
        return;
    auto stringInto = [](ondemand::value& sub, std::optional<std::string>& into) {
        ondemand::json_type t;
        if (!typeOf(sub, t))
            return false;
        std::optional<std::string_view> s;
        if (t == ondemand::json_type::string && !stringOf(sub, s))
            return false;
        if (s)
            into.emplace(*s);
        return true;
    };
    const bool ok = forEachField(v, [&](std::string_view key, ondemand::value& sub) {
        if (key == "primary")
            return readWindow(sub, out.windows[0]);
        if (key == "secondary")
            return readWindow(sub, out.windows[1]);
        if (key == "limit_id")
            return stringInto(sub, out.limitId);
        if (key == "plan_type")
            return stringInto(sub, out.plan);
        if (key == "credits") {
            ondemand::json_type t;
            if (!typeOf(sub, t))
                return false;
            if (t != ondemand::json_type::object)
                return true;
            ondemand::object o;
            std::string_view raw;
            if (sub.get_object().get(o) || o.raw_json().get(raw))
                return false;
            while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' ||
                                    raw.back() == '\r'))
                raw.remove_suffix(1);
            out.credits.emplace(raw);
        }
        return true;
    });
    if (!ok)
        out.clear();
}

// The event_msg kinds that give more than their line's time.
bool usefulEvent(std::string_view kind)
{
    return kind == "token_count" || kind == "user_message" || kind == "task_started";
}

bool readPayload(ondemand::value& v, Line& line)
{
    auto isEvent = [&](std::string_view kind) {
        return !line.payloadType || *line.payloadType == kind;
    };
    const bool event = line.type && *line.type == "event_msg";
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    line.hasPayload = t == ondemand::json_type::object;
    if (!line.hasPayload)
        return true;
    ondemand::object payload;
    if (v.get_object().get(payload))
        return false;
    for (auto f : payload) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) || !keyOf(field, key))
            return false;
        ondemand::value& value = field.value();
        bool ok = true;
        switch (key.empty() ? '\0' : key[0]) {
        case 't':
            if (key == "type" && !std::exchange(line.sawPayloadType, true)) {
                ok = stringOf(value, line.payloadType);
                // An event of another kind gives nothing but its time: the
                // rest of it is skipped unread.
                if (ok && event && (!line.payloadType || !usefulEvent(*line.payloadType)))
                    return true;
            } else if (key == "timestamp") {
                ok = stringOf(value, line.created);
            }
            break;
        case 'm':
            // An answer's text is long: read only what may be a prompt.
            if (key == "message" && isEvent("user_message"))
                ok = stringOf(value, line.message);
            else if (key == "model")
                ok = stringOf(value, line.model);
            break;
        case 'i':
            if (key == "info" && isEvent("token_count")) {
                line.hasTotals = false;
                ok = readInfo(value, line);
            } else if (key == "id") {
                ok = stringOf(value, line.id);
            }
            break;
        case 's':
            if (key == "started_at") {
                ondemand::json_type n;
                ok = typeOf(value, n);
                line.startedAt.reset();
                if (ok && n == ondemand::json_type::number) {
                    qint64 seconds = 0;
                    ok = countOf(value, seconds);
                    line.startedAt = seconds;
                }
            } else if (key == "source") {
                line.spawner.reset();
                ok = readSource(value, line);
            }
            break;
        case 'c':
            if (key == "cwd")
                ok = stringOf(value, line.cwd);
            break;
        case 'r':
            if (key == "rate_limits" && isEvent("token_count")) {
                // Only where it begins: the loop skips it, and its text is
                // taken once the payload has been read (readLine).
                const std::string_view token = value.raw_json_token();
                line.rateLimitsAt = !token.empty() && token[0] == '{' ? token.data() : nullptr;
            }
            break;
        case 'f':
            if (key == "forked_from_id")
                ok = stringOf(value, line.forkedFrom);
            break;
        default:
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Reads a line: false when it is not a JSON object.
bool readLine(LineReader::Document& doc, Line& line)
{
    line.reset();
    ondemand::object top;
    if (doc.get_object().get(top))
        return false;
    // Of repeated keys the first counts, as for Builder::wants().
    bool sawTimestamp = false, sawType = false;
    for (auto f : top) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) || !keyOf(field, key))
            return false;
        bool ok = true;
        if (key == "timestamp" && !std::exchange(sawTimestamp, true))
            ok = stringOf(field.value(), line.timestamp);
        else if (key == "type" && !std::exchange(sawType, true))
            ok = stringOf(field.value(), line.type);
        else if (key == "payload" && wanted(line)) {
            ok = readPayload(field.value(), line);
            const char* after = nullptr;
            if (ok && line.rateLimitsAt && !doc.current_location().get(after) &&
                after > line.rateLimitsAt)
                line.rateLimits =
                    std::string_view(line.rateLimitsAt, size_t(after - line.rateLimitsAt));
        } else if (key == "payload") {
            // Skipped whole, but it must still be an object.
            ondemand::json_type t;
            ok = typeOf(field.value(), t);
            line.hasPayload = ok && t == ondemand::json_type::object;
        }
        if (!ok)
            return false;
    }
    // Anything after the object makes the line invalid.
    return doc.current_location().error() != simdjson::SUCCESS;
}

QString withoutTrailingSeparator(std::string_view cwd)
{
    if (cwd.size() > 1 && (cwd.back() == '/' || cwd.back() == '\\'))
        cwd.remove_suffix(1);
    return toQString(cwd);
}

// Whether a line gives nothing but its time, judged from its beginning as
// Codex writes it: {"timestamp":"…","type":"…", and for an event_msg
// "payload":{"type":"…" next. False for any other beginning (escape
// sequences included); `timestamp` is then unset.
bool timeOnly(std::string_view raw, std::string_view& timestamp)
{
    // The string value at `at`, which must end with a quote within `max`
    // bytes and hold no escape sequence.
    auto text = [&](size_t at, size_t max, std::string_view& out) {
        const size_t end = raw.find('"', at);
        if (end == std::string_view::npos || end - at > max)
            return false;
        out = raw.substr(at, end - at);
        return out.find('\\') == std::string_view::npos;
    };
    constexpr std::string_view open = "{\"timestamp\":\"";
    constexpr std::string_view type = "\",\"type\":\"";
    constexpr std::string_view payload = "\",\"payload\":{\"type\":\"";
    std::string_view ts, kind;
    if (raw.substr(0, open.size()) != open || !text(open.size(), 64, ts))
        return false;
    const size_t typeAt = open.size() + ts.size();
    if (raw.substr(typeAt, type.size()) != type || !text(typeAt + type.size(), 32, kind))
        return false;
    const size_t next = typeAt + type.size() + kind.size();
    switch (kindOf(kind)) {
    case Kind::Other:
        if (next + 1 >= raw.size() || raw[next + 1] != ',')
            return false;
        break;
    case Kind::EventMsg: {
        std::string_view event;
        if (raw.substr(next, payload.size()) != payload ||
            !text(next + payload.size(), 32, event) || usefulEvent(event))
            return false;
        break;
    }
    default:
        return false;
    }
    timestamp = ts;
    return true;
}

// Accumulates one rollout, line by line. Everything a read carries from one
// line to the next lives here, so that a read that goes on later from where
// one stopped (parseFrom()) carries it whole: what it reads of the lines it
// must keep goes here too.
class Builder {
public:
    // Whether a line must be parsed now. Most of a rollout's bytes are in
    // lines that give nothing but their time (response_item lines, most
    // events): such a line whose time lies within the times seen so far
    // cannot change anything, valid or not, and is not parsed; one that
    // would move the end is set aside and parsed only if no later line
    // moves the end past it (settle()).
    bool wants(std::string_view raw)
    {
        std::string_view text;
        if (!m_start || !timeOnly(raw, text))
            return true;
        std::optional<Instant> t;
        if (sameLayout(text, m_startText) && sameLayout(text, m_endText)) {
            if (m_startText <= text && text <= m_endText)
                return false;
            if (text < m_startText)
                return true;
        } else {
            t = Timestamps::timestamp(text);
            if (!t || (*t >= *m_start && *t <= *m_end))
                return false; // gives nothing, or nothing new
            if (*t < *m_start)
                return true;
        }
        if (m_asideBytes + raw.size() > (size_t(16) << 20))
            return true; // rather than keep more aside, parse it now
        if (m_asideCount == m_aside.size())
            m_aside.emplace_back();
        Aside& a = m_aside[m_asideCount++];
        a.line.assign(raw);
        a.textSize = text.size();
        a.time = t;
        m_asideBytes += raw.size();
        return false;
    }

    // Parses the lines set aside, latest first, until one of them is valid.
    void settle(const LineReader::OnDocument& onLine)
    {
        std::vector<Aside> aside = std::move(m_aside);
        aside.resize(m_asideCount);
        m_aside.clear();
        m_asideCount = 0;
        m_asideBytes = 0;
        for (Aside& a : aside)
            if (!a.time)
                a.time = Timestamps::timestamp(a.text());
        std::stable_sort(aside.begin(), aside.end(), [](const Aside& a, const Aside& b) {
            return a.time.value_or(-1e300) > b.time.value_or(-1e300);
        });
        for (const Aside& a : aside) {
            if (!a.time || (m_end && *a.time <= *m_end))
                break;
            LineReader::parseCopy(a.line, onLine);
        }
    }

    void add(const Line& line)
    {
        if (!line.type || !line.hasPayload)
            return;
        const Kind kind = kindOf(*line.type);
        // Only a token count dates a record with its line's time.
        const bool dates = kind == Kind::EventMsg && (line.hasTotals || line.rateLimits) &&
                           line.payloadType && *line.payloadType == "token_count";
        std::optional<Instant> t;
        if (line.timestamp)
            t = timeOf(*line.timestamp, dates);
        switch (kind) {
        case Kind::SessionMeta:
            if (!m_meta)
                addMeta(line);
            break;
        case Kind::TurnContext:
            if (!line.model)
                m_model.clear();
            else if (m_modelText != *line.model)
                m_model = interned(*line.model);
            m_modelText = line.model ? std::string(*line.model) : std::string();
            break;
        case Kind::EventMsg:
            if (line.payloadType)
                addEvent(line, t);
            break;
        case Kind::Other:
            break;
        }
    }

    std::optional<Rollout> finish(const QString& file) const
    {
        if (!m_meta || m_id.isEmpty() || m_cwd.isEmpty() || !m_start)
            return std::nullopt;
        Rollout r;
        r.cwd = m_cwd;
        r.parentThread = m_parent;
        r.contextWindow = m_window;
        // The lines of the last rate_limits text count as well.
        Readings readings = m_readings;
        if (m_run)
            readings.add(m_limits, m_runTime, m_limitsVersion);
        for (const Readings::Reading& w : readings.windows)
            r.rateWindows.append({toQString(w.limitId), windowKind(w.minutes), w.minutes, w.used,
                                  w.resetsAt, w.readAt});
        if (readings.plan)
            r.plan = {toQString(readings.plan->text), readings.plan->at};
        if (readings.credits)
            r.credits = {toQString(readings.credits->text), readings.credits->at};
        Session& s = r.session;
        s.id = m_id;
        s.agent = QStringLiteral("codex");
        s.file = file;
        s.start = *m_start;
        s.end = *m_end;
        s.firstPrompt = m_firstPrompt;
        s.turns = m_turns;
        s.records = m_records; // shared until either changes
        return r;
    }

    // The first record place that lines added since the last call changed
    // (-1: none), and a new start for the next call.
    qsizetype takeFirstTouched() { return std::exchange(m_firstTouched, -1); }

private:
    // The time of a line, which moves start and end. The lines of a rollout
    // share one layout ("2026-01-01T10:00:00.123Z"), in which the order of
    // the texts is that of the times: a text of that layout between the
    // texts of start and end changes neither, and is parsed only when
    // `needed`.
    std::optional<Instant> timeOf(std::string_view text, bool needed)
    {
        if (!needed && m_start && sameLayout(text, m_startText) && sameLayout(text, m_endText) &&
            m_startText <= text && text <= m_endText)
            return std::nullopt;
        const std::optional<Instant> t = Timestamps::timestamp(text);
        if (!t)
            return t;
        if (!m_start || *t < *m_start) {
            m_start = t;
            m_startText = text;
            // The records read before any time take the start, wherever it
            // moves.
            if (m_undated > 0) {
                for (qsizetype i = 0; i < m_undated; ++i)
                    m_records[i].date = *t;
                touch(0);
            }
        }
        if (!m_end || *t > *m_end) {
            m_end = t;
            m_endText = text;
            if (m_asideCount != 0)
                dropAsideUpTo(*t);
        }
        return t;
    }

    // Lines set aside that the end has passed can no longer matter.
    void dropAsideUpTo(Instant t)
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_asideCount; ++i) {
            Aside& a = m_aside[i];
            bool stale;
            if (!a.time && sameLayout(a.text(), m_endText))
                stale = a.text() <= m_endText;
            else {
                if (!a.time)
                    a.time = Timestamps::timestamp(a.text());
                stale = !a.time || *a.time <= t;
            }
            if (stale)
                m_asideBytes -= a.line.size();
            else
                std::swap(m_aside[kept++], a);
        }
        m_asideCount = kept;
    }

    // Whether two texts are of one UTC layout: the same length, digits in
    // the same places, the same other bytes, a final "Z".
    static bool sameLayout(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size() || a.empty() || a.back() != 'Z' || b.back() != 'Z')
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            const bool digit = a[i] >= '0' && a[i] <= '9';
            if (digit != (b[i] >= '0' && b[i] <= '9') || (!digit && a[i] != b[i]))
                return false;
        }
        return true;
    }

    void addMeta(const Line& line)
    {
        m_meta = true;
        if (line.id)
            m_id = toQString(*line.id);
        if (line.cwd)
            m_cwd = withoutTrailingSeparator(*line.cwd);
        if (line.spawner)
            m_parent = toQString(*line.spawner);
        m_fork.meta(line.forkedFrom.has_value(),
                    line.created ? Timestamps::timestamp(*line.created) : std::nullopt);
    }

    void addEvent(const Line& line, std::optional<Instant> t)
    {
        const std::string_view kind = *line.payloadType;
        if (kind == "token_count") {
            if (line.window)
                m_window = line.window;
            if (line.hasTotals)
                addTotals(line.totals, t);
            // The readings of a fork's copied block are its parent's.
            if (line.rateLimits && t && !m_fork.inCopy())
                takeReading(*line.rateLimits, *t);
        } else if (kind == "user_message") {
            if (!line.message)
                return;
            const std::string_view text = trimmed(*line.message);
            if (text.empty())
                return;
            ++m_turns;
            if (m_firstPrompt.isEmpty())
                m_firstPrompt = toQString(text);
        } else if (kind == "task_started") {
            if (line.startedAt && m_fork.turnStarted(*line.startedAt)) {
                // What came before was the parent's: keep only its last
                // totals, as the base of the fork's first record.
                m_turns = 0;
                m_firstPrompt.clear();
                if (!m_records.isEmpty())
                    touch(0);
                m_records.clear();
                m_undated = 0;
                m_sorted = 0;
            }
        }
    }

    void addTotals(const qint64 (&totals)[CountKinds], std::optional<Instant> t)
    {
        qint64 d[CountKinds];
        bool lower = false;
        for (int i = 0; i < CountKinds; ++i) {
            d[i] = totals[i] - m_totals[i];
            lower = lower || totals[i] < m_totals[i];
        }
        std::copy(std::begin(totals), std::end(totals), std::begin(m_totals));
        // Lower counts start a new baseline; equal totals are a repeat.
        if (lower || d[Total] <= 0)
            return;
        UsageRecord r;
        r.model = m_model;
        r.input = std::max<qint64>(0, d[Input] - d[Cached] - d[CacheWrite]);
        r.cacheRead = d[Cached];
        r.cacheWrite = d[CacheWrite];
        r.output = d[Output];
        if (!t && !m_start) {
            // No time known yet: the record takes the session's start, which
            // only a later line gives. Such records come before all others.
            m_records.append(std::move(r));
            ++m_undated;
            m_sorted = m_records.size();
            touch(m_sorted - 1);
            return;
        }
        r.date = t ? *t : *m_start;
        // The records stay in the order a stable sort by date gives (see
        // order()); in the usual case the new one simply goes last.
        const bool last = m_sorted == m_records.size() &&
                          (m_records.isEmpty() || m_records.constLast().date <= r.date);
        m_records.append(std::move(r));
        if (last) {
            m_sorted = m_records.size();
            touch(m_sorted - 1);
        }
    }

public:
    // Puts the records read out of date order in their places: the order a
    // stable sort by date of all records in file order gives. To be called
    // before finish() once the lines of a read are in.
    void order()
    {
        if (m_sorted == m_records.size())
            return;
        const auto begin = m_records.begin();
        const auto mid = begin + m_sorted;
        std::stable_sort(mid, m_records.end(), [](const UsageRecord& a, const UsageRecord& b) {
            return a.date < b.date;
        });
        const auto first = std::upper_bound(
            begin, mid, mid->date, [](Instant d, const UsageRecord& x) { return d < x.date; });
        touch(first - begin);
        std::inplace_merge(
            begin, mid, m_records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
        m_sorted = m_records.size();
    }

private:
    void touch(qsizetype at)
    {
        if (m_firstTouched < 0 || at < m_firstTouched)
            m_firstTouched = at;
    }

    // A token_count's rate_limits. Lines in a row with the same text give the
    // same readings at their times: the latest of those times stands for
    // them all (where times go back, a reading of an earlier time is replaced
    // by no later one, so only the greatest matters). A text is read when it
    // first appears, and its readings taken when another text follows.
    void takeReading(std::string_view text, Instant t)
    {
        if (m_run && text == m_limitsText) {
            m_runTime = std::max(m_runTime, t);
            return;
        }
        nextText(text, t);
    }
    [[gnu::noinline]] void nextText(std::string_view text, Instant t)
    {
        endRun();
        m_limitsText.assign(text);
        readRateLimits(m_limitsText, m_limits);
        ++m_limitsVersion;
        m_run = true;
        m_runTime = t;
    }
    void endRun()
    {
        if (m_run)
            m_readings.add(m_limits, m_runTime, m_limitsVersion);
        m_run = false;
    }

    // The latest reading of each (limit id, kind); of one time, the later
    // line. Texts are copied only when they changed (`version` counts the
    // rate_limits texts read).
    struct Readings {
        struct Reading {
            std::string limitId;
            qint64 minutes = 0;
            double used = 0;
            qint64 resetsAt = 0;
            Instant readAt = 0;
        };
        struct Kept {
            std::string text;
            Instant at = 0;
            quint64 version = 0; // of the text it was taken from
        };
        std::vector<Reading> windows;
        std::optional<Kept> plan, credits;

        // Whether two lengths make one kind (as windowKind names them).
        static bool sameKind(qint64 a, qint64 b)
        {
            auto key = [](qint64 m) {
                return m >= 240 && m <= 360 ? -1 : m >= 9000 && m <= 11000 ? -2 : m;
            };
            return key(a) == key(b);
        }

        void add(const RateLimits& limits, Instant t, quint64 version)
        {
            const std::string_view id =
                limits.limitId ? std::string_view(*limits.limitId) : std::string_view("codex");
            for (const RateLimits::Window& w : limits.windows) {
                if (!w.valid)
                    continue;
                const qint64 resetsAt =
                    qint64(std::floor(w.resetsAt ? *w.resetsAt : t + *w.resetsIn));
                auto same = std::find_if(windows.begin(), windows.end(), [&](const Reading& o) {
                    return sameKind(o.minutes, w.minutes) && o.limitId == id;
                });
                if (same == windows.end())
                    windows.push_back({std::string(id), w.minutes, w.used, resetsAt, t});
                else if (t >= same->readAt)
                    *same = {std::move(same->limitId), w.minutes, w.used, resetsAt, t};
            }
            auto keep = [&](std::optional<Kept>& kept, const std::optional<std::string>& text) {
                if (!text || (kept && t < kept->at))
                    return;
                if (!kept || kept->version != version)
                    kept = Kept{*text, t, version};
                else
                    kept->at = t;
            };
            keep(plan, limits.plan);
            keep(credits, limits.credits);
        }
    };

    Readings m_readings;
    std::string m_limitsText; // the last rate_limits text read, and what it gave
    RateLimits m_limits;
    quint64 m_limitsVersion = 0; // counts the texts read
    bool m_run = false;          // m_limits stands for lines not yet taken
    Instant m_runTime = 0;       // the latest time of those lines
    struct Aside {
        std::string line;
        size_t textSize = 0;
        std::optional<Instant> time; // read when first needed
        std::string_view text() const
        {
            return std::string_view(line).substr(sizeof("{\"timestamp\":\"") - 1, textSize);
        }
    };
    // Lines that may still move the end: the first m_asideCount; the others
    // keep their memory for reuse.
    std::vector<Aside> m_aside;
    size_t m_asideCount = 0;
    size_t m_asideBytes = 0;

    bool m_meta = false;
    QString m_id, m_cwd, m_parent;
    std::optional<qint64> m_window; // the latest model_context_window
    ForkCopy m_fork;
    std::optional<Instant> m_start, m_end;
    std::string m_startText, m_endText; // the texts they were read from
    QString m_firstPrompt;
    qint64 m_turns = 0;
    QString m_model;
    std::string m_modelText;
    qint64 m_totals[CountKinds] = {};
    // The first m_sorted in the order of a stable sort by date, the rest in
    // file order (until order()); the first m_undated, read before any time,
    // carry the start.
    QList<UsageRecord> m_records;
    qsizetype m_sorted = 0;
    qsizetype m_undated = 0;
    qsizetype m_firstTouched = -1; // see takeFirstTouched()
};

} // namespace

QString windowKind(qint64 minutes)
{
    if (minutes >= 240 && minutes <= 360)
        return QStringLiteral("5-hour");
    if (minutes >= 9000 && minutes <= 11000)
        return QStringLiteral("weekly");
    if (minutes > 0 && minutes % 1440 == 0)
        return QStringLiteral("%1-day").arg(minutes / 1440);
    return QStringLiteral("%1-minute").arg(minutes);
}

bool isRolloutName(const QString& name)
{
    return name.startsWith(QLatin1String("rollout-")) && name.endsWith(QLatin1String(".jsonl"));
}

void ForkCopy::meta(bool forked, std::optional<Instant> created)
{
    m_meta = true;
    if (forked && created) {
        m_forkSecond = qint64(std::floor(*created));
        m_inCopy = true;
    }
}

bool ForkCopy::turnStarted(qint64 startedAt)
{
    if (!m_inCopy || startedAt < m_forkSecond)
        return false;
    m_inCopy = false;
    return true;
}

bool ForkCopy::copied(std::string_view raw)
{
    // Before the first session_meta nothing is a copy; after it only a
    // fork's copy is, until a task_started ends it.
    const std::string_view needle = m_meta ? "task_started" : "session_meta";
    if (m_meta && !m_inCopy)
        return false;
    if (raw.find(needle) == std::string_view::npos)
        return m_inCopy;
    Line line;
    LineReader::parseCopy(raw, [&](LineReader::Document& doc) {
        if (!readLine(doc, line) || !line.type || !line.hasPayload)
            return;
        const Kind kind = kindOf(*line.type);
        if (kind == Kind::SessionMeta && !m_meta)
            meta(line.forkedFrom.has_value(),
                 line.created ? Timestamps::timestamp(*line.created) : std::nullopt);
        else if (kind == Kind::EventMsg && line.payloadType &&
                 *line.payloadType == "task_started" && line.startedAt)
            turnStarted(*line.startedAt);
    });
    return m_inCopy;
}

// What a read learnt of a rollout: where it stopped and the builder of the
// whole lines up to there.
struct ReadState {
    LineReader::Position position;
    Builder builder;
    // What the rollout handed out with this state held beyond the builder's:
    // its records, and the first place its unfinished last line changed (-1:
    // none).
    qsizetype records = 0;
    qsizetype unfinishedTouched = -1;
};

std::optional<Rollout> detail::parse(const QString& file, size_t maxLine, size_t chunk,
                                     bool skipLines)
{
    Builder builder;
    Line line;
    const LineReader::OnDocument onLine = [&](LineReader::Document& doc) {
        if (readLine(doc, line))
            builder.add(line);
    };
    const bool read = LineReader::forEachLine(
        file, [&](std::string_view raw) { return !skipLines || builder.wants(raw); }, onLine,
        maxLine, chunk);
    if (!read)
        return std::nullopt;
    builder.settle(onLine);
    builder.order();
    return builder.finish(file);
}

Resumed detail::parseFrom(const QString& file, std::shared_ptr<const ReadState> previous,
                          size_t maxLine, size_t chunk)
{
    Resumed out;
    auto state = std::make_shared<ReadState>();
    Builder& builder = state->builder;
    Line line;
    const LineReader::OnDocument onLine = [&](LineReader::Document& doc) {
        if (readLine(doc, line))
            builder.add(line);
    };
    // A last line without a line feed counts as it stands, but the state is
    // of the whole lines only: the next read takes it up again.
    std::optional<Builder> withLast;
    LineReader::LineHandlers on;
    on.start = [&](bool resumed) {
        if (!resumed)
            return;
        if (previous.use_count() == 1) {
            // Nobody else holds the state: take its builder over rather than
            // copy it, so that the records grow in place. (States are made
            // here, never as const objects.)
            builder = std::move(const_cast<ReadState&>(*previous).builder);
        } else {
            builder = previous->builder;
        }
        builder.takeFirstTouched();
    };
    on.wants = [&](std::string_view raw) { return builder.wants(raw); };
    on.line = onLine;
    on.unfinished = [&](std::string_view raw) {
        builder.settle(onLine);
        builder.order();
        Builder& last = withLast.emplace(builder);
        const LineReader::OnDocument onLast = [&](LineReader::Document& doc) {
            if (readLine(doc, line))
                last.add(line);
        };
        if (last.wants(raw))
            LineReader::parseCopy(raw, onLast);
        last.settle(onLast);
        last.order();
    };
    const LineReader::LinesRead read = LineReader::forEachLineFrom(
        file, previous ? &previous->position : nullptr, on, maxLine, chunk);
    if (!read.ok)
        return out;
    out.resumed = read.resumed;
    out.bytesRead = read.bytesRead;
    if (!withLast) {
        builder.settle(onLine);
        builder.order();
    }

    // The records that stayed as the previous read gave them: those before
    // the first place that the lines read now, or that read's unfinished
    // line, changed.
    auto firstOf = [](qsizetype a, qsizetype b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
    qsizetype touched = builder.takeFirstTouched();
    if (withLast) {
        state->unfinishedTouched = withLast->takeFirstTouched();
        touched = firstOf(touched, state->unfinishedTouched);
        out.rollout = withLast->finish(file);
    } else {
        out.rollout = builder.finish(file);
    }
    state->records = out.rollout ? out.rollout->session.records.size() : 0;
    if (out.resumed && out.rollout) {
        const qsizetype count = std::min(state->records, previous->records);
        touched = firstOf(touched, previous->unfinishedTouched);
        out.keptRecords = touched < 0 ? count : std::min(touched, count);
    }
    previous.reset();
    if (read.position) {
        state->position = *read.position;
        out.state = std::move(state);
    }
    return out;
}

std::optional<Identity> identityOf(const QString& file)
{
    // The first session_meta names the session; as the first line, with a
    // time of its own, it also makes the rollout one parse() gives.
    std::optional<Identity> identity;
    Line line;
    LineReader::firstLine(
        file,
        [&](LineReader::Document& doc) {
            if (!readLine(doc, line) || !line.type || kindOf(*line.type) != Kind::SessionMeta ||
                !line.hasPayload || !line.id || line.id->empty() || !line.cwd ||
                withoutTrailingSeparator(*line.cwd).isEmpty() || !line.timestamp ||
                !Timestamps::timestamp(*line.timestamp))
                return;
            identity = Identity{toQString(*line.id),
                                line.spawner ? toQString(*line.spawner) : QString(), true};
        },
        size_t(1) << 20);
    if (identity)
        return identity;
    if (const std::optional<Rollout> r = parse(file))
        return Identity{r->session.id, r->parentThread, false};
    return std::nullopt;
}

std::optional<Rollout> parse(const QString& file)
{
    return detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
}

Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous)
{
    return detail::parseFrom(file, std::move(previous), LineReader::maxLineBytes,
                             LineReader::chunkBytes);
}

} // namespace CodexRollout
