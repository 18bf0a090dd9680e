#include "transcripts/CodexRollout.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Timestamps.h"

#include <algorithm>
#include <cmath>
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
    }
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
        else if (key == "payload" && wanted(line))
            ok = readPayload(field.value(), line);
        else if (key == "payload") {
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
        const bool dates = kind == Kind::EventMsg && line.hasTotals && line.payloadType &&
                           *line.payloadType == "token_count";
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
        // A fork starts with a copy of its parent's history, which ends at the
        // fork's first own turn.
        if (line.forkedFrom && line.created) {
            if (const std::optional<Instant> created = Timestamps::timestamp(*line.created)) {
                m_forkSecond = qint64(std::floor(*created));
                m_inCopy = true;
            }
        }
    }

    void addEvent(const Line& line, std::optional<Instant> t)
    {
        const std::string_view kind = *line.payloadType;
        if (kind == "token_count") {
            if (line.window)
                m_window = line.window;
            if (line.hasTotals)
                addTotals(line.totals, t);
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
            if (m_inCopy && line.startedAt && *line.startedAt >= m_forkSecond) {
                // What came before was the parent's: keep only its last
                // totals, as the base of the fork's first record.
                m_inCopy = false;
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
    bool m_inCopy = false;
    qint64 m_forkSecond = 0;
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

bool isRolloutName(const QString& name)
{
    return name.startsWith(QLatin1String("rollout-")) && name.endsWith(QLatin1String(".jsonl"));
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
