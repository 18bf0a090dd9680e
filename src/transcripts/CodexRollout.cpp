#include "transcripts/CodexRollout.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Timestamps.h"

#include <algorithm>
#include <cmath>
#include <string_view>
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
    std::optional<std::string_view> message;     // user_message
    bool hasTotals = false;                      // info.total_token_usage is an object
    qint64 totals[CountKinds] = {};
    std::optional<qint64> startedAt;                     // task_started
    std::optional<std::string_view> id, cwd, created;    // session_meta
    std::optional<std::string_view> forkedFrom, spawner; // session_meta
    std::optional<std::string_view> model;               // turn_context

    void reset() { *this = Line(); }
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

bool readPayload(ondemand::value& v, Line& line)
{
    auto isEvent = [&](std::string_view kind) {
        return !line.payloadType || *line.payloadType == kind;
    };
    return forEachField(
        v,
        [&](std::string_view key, ondemand::value& value) {
            if (key.empty())
                return true;
            switch (key[0]) {
            case 't':
                if (key == "type")
                    return stringOf(value, line.payloadType);
                if (key == "timestamp")
                    return stringOf(value, line.created);
                break;
            case 'm':
                // An answer's text is long: read only what may be a prompt.
                if (key == "message" && isEvent("user_message"))
                    return stringOf(value, line.message);
                if (key == "model")
                    return stringOf(value, line.model);
                break;
            case 'i':
                if (key == "info" && isEvent("token_count")) {
                    line.hasTotals = false;
                    return readInfo(value, line);
                }
                if (key == "id")
                    return stringOf(value, line.id);
                break;
            case 's':
                if (key == "started_at") {
                    ondemand::json_type t;
                    if (!typeOf(value, t))
                        return false;
                    line.startedAt.reset();
                    if (t != ondemand::json_type::number)
                        return true;
                    qint64 n = 0;
                    if (!countOf(value, n))
                        return false;
                    line.startedAt = n;
                    return true;
                }
                if (key == "source") {
                    line.spawner.reset();
                    return readSource(value, line);
                }
                break;
            case 'c':
                if (key == "cwd")
                    return stringOf(value, line.cwd);
                break;
            case 'f':
                if (key == "forked_from_id")
                    return stringOf(value, line.forkedFrom);
                break;
            default:
                break;
            }
            return true;
        },
        &line.hasPayload);
}

// Reads a line: false when it is not a JSON object.
bool readLine(LineReader::Document& doc, Line& line)
{
    line.reset();
    ondemand::object top;
    if (doc.get_object().get(top))
        return false;
    for (auto f : top) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) || !keyOf(field, key))
            return false;
        bool ok = true;
        if (key == "timestamp")
            ok = stringOf(field.value(), line.timestamp);
        else if (key == "type")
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

// Accumulates one rollout, line by line.
class Builder {
public:
    void add(const Line& line)
    {
        if (!line.type || !line.hasPayload)
            return;
        std::optional<Instant> t;
        if (line.timestamp)
            t = Timestamps::timestamp(*line.timestamp);
        if (t) {
            if (!m_start || *t < *m_start)
                m_start = t;
            if (!m_end || *t > *m_end)
                m_end = t;
        }
        switch (kindOf(*line.type)) {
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

    std::optional<Rollout> finish(const QString& file)
    {
        if (!m_meta || m_id.isEmpty() || m_cwd.isEmpty() || !m_start)
            return std::nullopt;
        Rollout r;
        r.cwd = m_cwd;
        r.parentThread = m_parent;
        Session& s = r.session;
        s.id = m_id;
        s.agent = QStringLiteral("codex");
        s.file = file;
        s.start = *m_start;
        s.end = *m_end;
        s.firstPrompt = m_firstPrompt;
        s.turns = m_turns;
        s.records.reserve(qsizetype(m_records.size()));
        for (Pending& p : m_records) {
            if (!p.dated)
                p.record.date = *m_start;
            s.records.append(std::move(p.record));
        }
        std::stable_sort(
            s.records.begin(), s.records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
        return r;
    }

private:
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
                m_records.clear();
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
        Pending p;
        p.dated = t.has_value() || m_start.has_value();
        p.record.date = t ? *t : m_start.value_or(0);
        p.record.model = m_model;
        p.record.input = std::max<qint64>(0, d[Input] - d[Cached] - d[CacheWrite]);
        p.record.cacheRead = d[Cached];
        p.record.cacheWrite = d[CacheWrite];
        p.record.output = d[Output];
        m_records.push_back(std::move(p));
    }

    struct Pending {
        UsageRecord record;
        bool dated = false; // false: takes the session's start
    };

    bool m_meta = false;
    QString m_id, m_cwd, m_parent;
    bool m_inCopy = false;
    qint64 m_forkSecond = 0;
    std::optional<Instant> m_start, m_end;
    QString m_firstPrompt;
    qint64 m_turns = 0;
    QString m_model;
    std::string m_modelText;
    qint64 m_totals[CountKinds] = {};
    std::vector<Pending> m_records;
};

} // namespace

bool isRolloutName(const QString& name)
{
    return name.startsWith(QLatin1String("rollout-")) && name.endsWith(QLatin1String(".jsonl"));
}

std::optional<Rollout> detail::parse(const QString& file, size_t maxLine, size_t chunk)
{
    Builder builder;
    Line line;
    const bool read = LineReader::forEachLine(
        file,
        [&](LineReader::Document& doc) {
            if (readLine(doc, line))
                builder.add(line);
        },
        maxLine, chunk);
    if (!read)
        return std::nullopt;
    return builder.finish(file);
}

std::optional<Rollout> parse(const QString& file)
{
    return detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
}

} // namespace CodexRollout
