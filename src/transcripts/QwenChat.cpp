/*
 * Turns a chat log, one JSON record a line, and the telemetry file beside it into a session with
 * its prompts, times and token usage. Each line is read into a reused Record, and a Builder copies
 * from it what counts before the next line overwrites it. Records carry order numbers, because
 * lines holding several objects are parsed after the rest of their file. Usage found in telemetry
 * replaces usage found in the answers, so the two are not added up. A resumed read takes on the
 * earlier Builder with its positions and numbers, and starts over when either file no longer
 * matches them.
 */
#include "transcripts/QwenChat.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Timestamps.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace JsonValues;

namespace QwenChat {
namespace {

// The fields of a uiEvent object; a count whose key is missing stays 0. The views share the life
// of the Record, so Builder::add() has to copy what it keeps.
struct Telemetry {
    std::optional<std::string_view> name, model, timestamp;
    qint64 input = 0, output = 0, cached = 0, thoughts = 0, total = 0;
};

// `present` tells a usageMetadata that holds nothing but zeros from a record without one;
// Builder::add() makes a usage record only for the first.
struct Metadata {
    bool present = false;
    qint64 prompt = 0, candidates = 0, thoughts = 0, cached = 0, total = 0;
};

// One record, as far as it is read. Strings point into the parser.
struct Record {
    // Unset and empty differ here: a user record is a prompt only while `subtype` is unset.
    std::optional<std::string_view> uuid, sessionId, timestamp, type, subtype, cwd, model;
    bool forked = false;
    std::vector<std::string_view> parts;
    bool hasParts = false;
    std::optional<std::string_view> displayText, customTitle;
    bool hasTelemetry = false;
    Telemetry telemetry;
    Metadata metadata;

    // The same Record serves line after line, so a new field must be cleared here too, or a line
    // lacking it would take over the value of the line before. Clearing `parts` keeps its memory
    // for the next line.
    void reset()
    {
        uuid.reset();
        sessionId.reset();
        timestamp.reset();
        type.reset();
        subtype.reset();
        cwd.reset();
        model.reset();
        forked = false;
        parts.clear();
        hasParts = false;
        displayText.reset();
        customTitle.reset();
        hasTelemetry = false;
        telemetry = {};
        metadata = {};
    }
};

// False means that the JSON itself could not be read and the whole record is given up. A value
// that is not an array is no error: the record goes on without parts.
bool readParts(ondemand::value& v, Record& r)
{
    r.parts.clear();
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (t != ondemand::json_type::array)
        return true;
    ondemand::array parts;
    if (v.get_array().get(parts))
        return false;
    r.hasParts = true;
    for (auto element : parts) {
        ondemand::value part;
        if (std::move(element).get(part))
            return false;
        std::optional<std::string_view> text;
        // Returning true for a key that is not wanted passes over it, while false ends the walk
        // and fails the part.
        const bool ok = forEachField(part, [&](std::string_view key, ondemand::value& value) {
            return key != "text" || stringOf(value, text);
        });
        if (!ok)
            return false;
        // A part without a text adds nothing, so no blank line appears for it when the prompt is
        // joined.
        if (text)
            r.parts.push_back(*text);
    }
    return true;
}

// The names with a dot are single flat keys, not nested objects. `hasTelemetry` goes to
// forEachField() as its last argument and is what Builder::add() checks before it uses the counts.
bool readUiEvent(ondemand::value& v, Record& r)
{
    Telemetry& t = r.telemetry;
    return forEachField(
        v,
        [&](std::string_view key, ondemand::value& value) {
            if (key == "event.name")
                return stringOf(value, t.name);
            if (key == "model")
                return stringOf(value, t.model);
            if (key == "event.timestamp")
                return stringOf(value, t.timestamp);
            // Picks the counter the key belongs to; a null pointer means an unknown key, which is
            // passed over without failing the record.
            qint64* into = key == "input_token_count"            ? &t.input
                           : key == "output_token_count"         ? &t.output
                           : key == "cached_content_token_count" ? &t.cached
                           : key == "thoughts_token_count"       ? &t.thoughts
                           : key == "total_token_count"          ? &t.total
                                                                 : nullptr;
            return !into || countOf(value, *into);
        },
        &r.hasTelemetry);
}

// Reads the payload whatever the record's type, since type and subtype may stand after it in the
// line. Builder::add() decides later which of the fields count.
bool readPayload(ondemand::value& v, Record& r)
{
    return forEachField(v, [&](std::string_view key, ondemand::value& value) {
        if (key == "displayText")
            return stringOf(value, r.displayText);
        if (key == "customTitle")
            return stringOf(value, r.customTitle);
        if (key == "uiEvent")
            return readUiEvent(value, r);
        return true;
    });
}

bool readMetadata(ondemand::value& v, Metadata& m)
{
    return forEachField(
        v,
        [&](std::string_view key, ondemand::value& value) {
            qint64* into = key == "promptTokenCount"          ? &m.prompt
                           : key == "candidatesTokenCount"    ? &m.candidates
                           : key == "thoughtsTokenCount"      ? &m.thoughts
                           : key == "cachedContentTokenCount" ? &m.cached
                           : key == "totalTokenCount"         ? &m.total
                                                              : nullptr;
            return !into || countOf(value, *into);
        },
        &m.present);
}

// Fills `r` from one line in a single forward pass, taking the keys in whatever order they come.
// After a false return `r` may be half filled and must not be used.
bool readRecord(LineReader::Document& doc, Record& r)
{
    r.reset();
    ondemand::object top;
    if (doc.get_object().get(top))
        return false;
    for (auto f : top) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) || !keyOf(field, key))
            return false;
        ondemand::value& value = field.value();
        bool ok = true;
        if (key == "uuid")
            ok = stringOf(value, r.uuid);
        else if (key == "sessionId")
            ok = stringOf(value, r.sessionId);
        else if (key == "timestamp")
            ok = stringOf(value, r.timestamp);
        else if (key == "type")
            ok = stringOf(value, r.type);
        else if (key == "subtype")
            ok = stringOf(value, r.subtype);
        else if (key == "cwd")
            ok = stringOf(value, r.cwd);
        else if (key == "model")
            ok = stringOf(value, r.model);
        else if (key == "forkedFrom") {
            // Any value but null marks the record as a copy; what the value holds is not looked
            // at.
            ondemand::json_type t;
            ok = typeOf(value, t);
            r.forked = ok && t != ondemand::json_type::null;
        } else if (key == "message") {
            // An answer's parts are long and never a prompt: read them only
            // while the type may still turn out to be "user".
            if (!r.type || *r.type == "user")
                ok = forEachField(value, [&](std::string_view k, ondemand::value& m) {
                    return k != "parts" || readParts(m, r);
                });
        } else if (key == "systemPayload")
            ok = readPayload(value, r);
        else if (key == "usageMetadata")
            ok = readMetadata(value, r.metadata);
        if (!ok)
            return false;
    }
    // At the end of the document current_location() gives an error, so success here means that
    // something follows the object. That makes a line of glued records fail, which is the sign
    // readOn() waits for to split it.
    return doc.current_location().error() != simdjson::SUCCESS;
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The objects of a line holding several glued as "}{", or none when it
// holds one (or is not made of objects).
std::vector<std::string_view> gluedObjects(std::string_view line)
{
    std::vector<std::string_view> out;
    // A cheap test that spares ordinary lines the scan. It can also hit inside a string, so the
    // scan below has to keep track of strings.
    if (line.find("}{") == std::string_view::npos)
        return out;
    // Cuts a piece each time the depth returns to 0. For {"a":1}{"b":"}{"} the first piece is the
    // 7 bytes from 0 on and the second starts at 7; the braces within the string do not count.
    // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character equals a quote,
    // backslash or bracket.
    int depth = 0;
    bool inString = false, escaped = false;
    size_t begin = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (depth == 0) {
                // An array outside any object means the line is not made of records, and the
                // pieces found so far are dropped too.
                if (c != '{')
                    return {};
                begin = i;
            }
            ++depth;
        } else if (c == '}' || c == ']') {
            // A closing bracket with nothing open gives up the line. Brackets are only counted,
            // not matched by kind; the parser judges each piece afterwards.
            if (--depth < 0)
                return {};
            if (depth == 0)
                out.push_back(line.substr(begin, i + 1 - begin));
        }
    }
    // One object with "}{" in one of its strings ends up here as a single piece. It is reported as
    // none, so that callers treat the line as an ordinary one.
    if (out.size() < 2)
        out.clear();
    return out;
}

// `order` is the number of the line the prompt came from, as prompts may be added out of turn.
struct Prompt {
    qint64 order;
    QString text;
};

// When `dated` is false the record's date is a placeholder 0. The session's start takes its place
// on the way out, since that is not known for sure until the records are all in.
struct Usage {
    qint64 order;
    UsageRecord record;
    bool dated;
    qsizetype line = -1;
};

// Gathers records from both files, in whatever sequence they are added; `order` says where they
// belong. finish() may be followed by more add() calls, but lineUsage() moves lists out and has to
// be the last call.
class Builder {
public:
    // `line`: the record's 0-based line of the log, when known (-1 for the
    // telemetry file's).
    void add(const Record& r, qint64 order, qsizetype line = -1)
    {
        if (r.forked)
            return; // a copy made by /branch, counted where it came from
        std::optional<Instant> time;
        if (r.timestamp)
            time = Timestamps::timestamp(*r.timestamp);
        // Widens the range by comparing rather than taking the first and last record, as glued
        // records arrive late and lines need not be in time order. Records of any type count,
        // unless they were copied.
        if (time) {
            if (!m_first || *time < *m_first)
                m_first = time;
            if (!m_last || *time > *m_last)
                m_last = time;
        }
        // The first non-empty id added stays; later records cannot change it. The folder below
        // follows the same rule.
        if (r.sessionId && m_id.isEmpty() && !r.sessionId->empty())
            m_id = toQString(*r.sessionId);
        if (r.cwd && m_cwd.isEmpty() && !r.cwd->empty()) {
            m_cwd = toQString(*r.cwd);
            // The size check keeps the root folder: "/a//" becomes "/a", while "/" stays as it is.
            while (m_cwd.size() > 1 && m_cwd.endsWith(u'/'))
                m_cwd.chop(1);
        }
        // A record without a type has still given its time, id and folder above.
        if (!r.type)
            return;
        const std::string_view type = *r.type;
        if (type == "user" && !r.subtype) {
            std::string joined;
            // `text` views either the parser's bytes or `joined`, so `joined` must live until
            // toQString() has made its copy. The text meant for display wins over the parts;
            // without it, parts "a" and "b" become two lines.
            std::string_view text;
            if (r.displayText) {
                text = *r.displayText;
            } else {
                for (size_t i = 0; i < r.parts.size(); ++i) {
                    if (i)
                        joined += '\n';
                    joined.append(r.parts[i]);
                }
                text = joined;
            }
            // A prompt of nothing but white space is left out and does not count as a turn.
            text = trimmed(text);
            if (!text.empty())
                m_prompts.push_back({order, toQString(text)});
        } else if (type == "system" && r.subtype) {
            if (*r.subtype == "custom_title" && r.customTitle) {
                // Glued records come late with their line's lower number, so they cannot replace a
                // title from further down. Equal numbers mean the same line, where the later piece
                // wins.
                if (order >= m_titleOrder) {
                    m_titleOrder = order;
                    m_title = toQString(trimmed(*r.customTitle));
                }
            } else if (*r.subtype == "ui_telemetry" && r.hasTelemetry && r.telemetry.name &&
                       endsWith(*r.telemetry.name, "api_response")) {
                // A record without a uuid cannot be matched against the other file and is counted
                // as it comes.
                if (r.uuid) {
                    const QString uuid = toQString(*r.uuid);
                    if (m_seen.contains(uuid))
                        return; // the same record in the log and its telemetry file
                    m_seen.insert(uuid);
                }
                const Telemetry& t = r.telemetry;
                // The event's own time dates just this usage record; the session's start and end
                // come from the records' timestamps.
                if (!time && t.timestamp)
                    time = Timestamps::timestamp(*t.timestamp);
                UsageRecord u;
                u.date = time.value_or(0);
                if (t.model)
                    u.model = interned(*t.model);
                // The input count includes the cached tokens, which are kept apart here: 1000 with
                // 800 cached gives 200 input and 800 cacheRead. The lower bound keeps a cached
                // count above the input from giving a negative number.
                u.input = std::max<qint64>(0, t.input - t.cached);
                u.cacheRead = t.cached;
                // The OpenAI-compatible path counts thoughts in the output
                // already; then the total is no more than input + output.
                u.output = t.output + (t.total > t.input + t.output ? t.thoughts : 0);
                // Kept apart from the usage of the answers, because a call may be reported in both
                // places and just one of the two lists is handed out.
                m_telemetry.push_back({order, std::move(u), time.has_value(), line});
            }
        } else if (type == "assistant" && r.metadata.present) {
            const Metadata& m = r.metadata;
            UsageRecord u;
            u.date = time.value_or(0);
            if (r.model)
                u.model = interned(*r.model);
            u.input = std::max<qint64>(0, m.prompt - m.cached);
            u.cacheRead = m.cached;
            // The same test as for telemetry: with prompt 100, candidates 50 and thoughts 20, a
            // total of 170 gives an output of 70, while a total of 150 shows the thoughts were
            // already counted and gives 50.
            u.output = m.candidates + (m.total > m.prompt + m.candidates ? m.thoughts : 0);
            m_metadata.push_back({order, std::move(u), time.has_value(), line});
            if (line >= 0)
                m_answers.push_back({line, time.value_or(0)});
        } else if (type == "assistant" && line >= 0) {
            // An answer without token counts still marks its line as an answer.
            m_answers.push_back({line, time.value_or(0)});
        }
        // `line` is -1 unless the caller numbers the log's lines, so the list stays empty for
        // parse() and for telemetry records.
        if (type == "user" && !r.subtype && line >= 0)
            m_promptLines.push_back(line);
    }

    // Gives the records in the order they were added, not sorted by date as finish() does.
    LineUsage lineUsage()
    {
        LineUsage out;
        out.telemetry = !m_telemetry.empty();
        const Instant start = m_first.value_or(0);
        for (Usage& u : m_telemetry.empty() ? m_metadata : m_telemetry)
            out.records.push_back({u.line, u.dated ? u.record : dated(u.record, start)});
        out.answers = std::move(m_answers);
        out.prompts = std::move(m_promptLines);
        return out;
    }

    // Leaves the builder as it is, so that a read can go on with it.
    std::optional<Chat> finish(const QString& file, const QString& telemetryFile) const
    {
        // Without one usable timestamp there is no start to date anything by. `m_last` is set
        // whenever `m_first` is, so this check covers both.
        if (!m_first)
            return std::nullopt;
        Chat c;
        Session& s = c.session;
        s.id = m_id.isEmpty() ? QFileInfo(file).completeBaseName() : m_id;
        s.agent = QStringLiteral("qwen");
        s.file = file;
        s.start = *m_first;
        s.end = *m_last;
        // The list may be out of order because of glued records, so the lowest number is searched
        // for. Of two prompts on one line the one added first stays.
        const Prompt* first = nullptr;
        for (const Prompt& p : m_prompts)
            if (!first || p.order < first->order)
                first = &p;
        s.turns = qint64(m_prompts.size());
        if (first)
            s.firstPrompt = first->text;
        c.telemetry = !m_telemetry.empty();
        // By date, then by where they were written (the log's before the
        // telemetry file's), however the reads took them.
        std::vector<const Usage*> usage;
        for (const Usage& u : c.telemetry ? m_telemetry : m_metadata)
            usage.push_back(&u);
        // Undated records are sorted by the same date they are given below, the session's start,
        // so the result is in date order.
        auto dateOf = [&](const Usage* u) { return u->dated ? u->record.date : s.start; };
        // Glued records of one line share both number and perhaps date; the stable sort then
        // leaves them in the order they had on the line.
        std::stable_sort(usage.begin(), usage.end(), [&](const Usage* a, const Usage* b) {
            return dateOf(a) != dateOf(b) ? dateOf(a) < dateOf(b) : a->order < b->order;
        });
        s.records.reserve(qsizetype(usage.size()));
        for (const Usage* u : usage)
            s.records.append(u->dated ? u->record : dated(u->record, s.start));
        c.cwd = m_cwd;
        c.title = m_title;
        c.telemetryFile = telemetryFile;
        return c;
    }

private:
    static UsageRecord dated(UsageRecord r, Instant date)
    {
        r.date = date;
        return r;
    }

    QString m_id, m_cwd, m_title;
    // Lower than any line number, so the first title is taken.
    qint64 m_titleOrder = -1;
    std::optional<Instant> m_first, m_last;
    std::vector<Prompt> m_prompts;
    std::vector<Usage> m_telemetry, m_metadata;
    // The uuids of the telemetry records counted so far, from both files. It travels with the
    // builder, so a resumed read still knows what the earlier one counted.
    QSet<QString> m_seen;
    std::vector<std::pair<qsizetype, Instant>> m_answers;
    std::vector<qsizetype> m_promptLines;
};

// The telemetry file's records come after the log's in the order of
// records, wherever a read of the two stopped.
constexpr qint64 kTelemetryOrder = qint64(1) << 40;

// Reads the lines of one file from `from` on (all of them without it) into
// the builder, numbering them on from `order`; lines of glued records are
// parsed after the read, in their place by number. The last line when it has
// no line feed goes to `unfinished`.
LineReader::LinesRead readOn(const QString& file, const LineReader::Position* from,
                             Builder& builder, qint64& order, std::string* unfinished,
                             size_t maxLine, size_t chunk,
                             const std::function<void(bool)>& start = {})
{
    Record record;
    // Holds copies of the pieces with their line numbers, since they are parsed after the read has
    // moved on from the line's bytes.
    std::vector<std::pair<qint64, std::string>> glued;
    qint64 current = order;
    LineReader::LineHandlers on;
    // This handler may replace the builder and set `order` through the caller's references, so
    // both must be looked up when a line arrives and not remembered from before.
    on.start = start;
    std::string_view raw; // the line being parsed
    on.wants = [&](std::string_view line) {
        // The number is given before parsing, so a line that cannot be read uses one up too and
        // the numbers keep matching the file.
        current = order++;
        raw = line;
        return true;
    };
    on.line = [&](LineReader::Document& doc) {
        if (readRecord(doc, record)) {
            builder.add(record, current);
            return;
        }
        // Records glued on one line do not read as one: each is parsed on
        // its own after the file, in its place by number. (Looking for "}{"
        // in the lines that failed only spares the others a scan.)
        for (std::string_view piece : gluedObjects(raw))
            glued.emplace_back(current, std::string(piece));
    };
    if (unfinished)
        on.unfinished = [&](std::string_view raw) { unfinished->assign(raw); };
    const LineReader::LinesRead read = LineReader::forEachLineFrom(file, from, on, maxLine, chunk);
    for (const auto& piece : glued)
        LineReader::parseCopy(piece.second, [&](LineReader::Document& doc) {
            if (readRecord(doc, record))
                builder.add(record, piece.first);
        });
    return read;
}

// Adds one line (a record, or records glued) numbered `order`.
void addLine(std::string_view line, qint64 order, Builder& builder)
{
    // Here the line is tested for glued records before it is parsed, not after a failure as in
    // readOn(). A line still being written does not parse as a record and adds nothing.
    Record record;
    auto parse = [&](std::string_view bytes) {
        LineReader::parseCopy(bytes, [&](LineReader::Document& doc) {
            if (readRecord(doc, record))
                builder.add(record, order);
        });
    };
    const std::vector<std::string_view> pieces = gluedObjects(line);
    if (pieces.empty())
        parse(line);
    for (std::string_view piece : pieces)
        parse(piece);
}

} // namespace

std::vector<std::string_view> splitGlued(std::string_view line)
{
    return gluedObjects(line);
}

bool isSessionName(const QString& name)
{
    if (!name.endsWith(QLatin1String(".jsonl")))
        return false;
    // 6 is the length of ".jsonl". A UUID has 36 characters with its four dashes and 32 without;
    // where the dashes stand is not checked, and capital letters are refused.
    const qsizetype n = name.size() - 6;
    if (n < 32 || n > 36)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    }
    return true;
}

// No name is both this and a session log, as the "g" of "agent-" is not a hexadecimal digit.
bool isSubagentName(const QString& name)
{
    return name.startsWith(QLatin1String("agent-")) && name.endsWith(QLatin1String(".jsonl"));
}

QString telemetryFileOf(const QString& file)
{
    // "x.jsonl" gives "x.telemetry.json"; a name without that ending keeps all of itself and gets
    // the new one added.
    QString base = file;
    if (base.endsWith(QLatin1String(".jsonl")))
        base.chop(6);
    return base + QStringLiteral(".telemetry.json");
}

std::optional<Chat> detail::parse(const QString& file, size_t maxLine, size_t chunk)
{
    Builder builder;
    qint64 order = 0;
    if (!readOn(file, nullptr, builder, order, nullptr, maxLine, chunk).ok)
        return std::nullopt;
    const QString sidecar = telemetryFileOf(file);
    qint64 telemetryOrder = kTelemetryOrder;
    // Both files go into one builder, which is what lets it drop telemetry written to both. If the
    // telemetry file fails to read, the chat is still given but does not name it.
    const bool hasSidecar =
        QFileInfo(sidecar).isFile() &&
        readOn(sidecar, nullptr, builder, telemetryOrder, nullptr, maxLine, chunk).ok;
    return builder.finish(file, hasSidecar ? sidecar : QString());
}

std::optional<Chat> parse(const QString& file)
{
    return detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
}

// What a read learnt of a log and its telemetry file: where each stopped,
// the builder of their whole lines up to there, the numbers their next lines
// take, and the records it handed out.
struct ReadState {
    LineReader::Position log;
    // Unset when the earlier read found no telemetry file; one that turns up later is then read
    // from its beginning.
    std::optional<LineReader::Position> telemetry; // when it was read
    Builder builder;
    qint64 logOrder = 0;
    qint64 telemetryOrder = kTelemetryOrder;
    // Kept to count how many leading records the next result has in common with this one.
    QList<UsageRecord> records;
};

Resumed detail::parseFrom(const QString& file, std::shared_ptr<const ReadState> previous,
                          size_t maxLine, size_t chunk)
{
    Resumed out;
    auto state = std::make_shared<ReadState>();
    std::string logRest, telemetryRest;
    bool resumed = false;
    // The log, from where the last read stopped when it still holds, else
    // whole, and then its telemetry file likewise.
    const LineReader::LinesRead log =
        readOn(file, previous ? &previous->log : nullptr, state->builder, state->logOrder, &logRest,
               maxLine, chunk, [&](bool r) {
                   // Tells whether the earlier position still holds. If not, the fresh state is
                   // left alone and the log is read whole into an empty builder.
                   resumed = r;
                   if (!r)
                       return;
                   // Nobody else holds the state: take it over rather than
                   // copy it. (States are made here, never as const objects.)
                   ReadState& was = const_cast<ReadState&>(*previous);
                   state->builder =
                       previous.use_count() == 1 ? std::move(was.builder) : was.builder;
                   // readOn() counts through a reference to this number, so setting it here makes
                   // the new lines go on from the last one read.
                   state->logOrder = was.logOrder;
                   state->telemetry = was.telemetry;
                   state->telemetryOrder = was.telemetryOrder;
                   state->records = was.records;
               });
    if (!log.ok)
        return out;
    const QString sidecar = telemetryFileOf(file);
    bool hasSidecar = false;
    std::optional<LineReader::Position> sidecarAt;
    bool sidecarSteady = true;
    // The telemetry file may be resumed only together with the log: when the log starts over, the
    // builder has lost the telemetry records as well.
    if (QFileInfo(sidecar).isFile()) {
        bool sidecarResumed = false;
        const LineReader::Position* from =
            resumed && state->telemetry ? &*state->telemetry : nullptr;
        const LineReader::LinesRead t =
            readOn(sidecar, from, state->builder, state->telemetryOrder, &telemetryRest, maxLine,
                   chunk, [&](bool r) { sidecarResumed = r; });
        // Replaced since its records were taken: read both again.
        if (resumed && state->telemetry && !sidecarResumed)
            return parseFrom(file, nullptr, maxLine, chunk);
        hasSidecar = t.ok;
        sidecarAt = t.position;
        // A read that succeeds without a position cannot be gone on from, so no state is handed
        // out below. A failed read does not stand in the way.
        sidecarSteady = !t.ok || t.position.has_value();
        out.bytesRead += t.bytesRead;
    } else if (resumed && state->telemetry) {
        // The builder cannot take out the records of one file again, so both are read anew. That
        // call has no earlier state and does not come back to this branch.
        return parseFrom(file, nullptr, maxLine, chunk); // its records went with it
    }
    out.resumed = resumed;
    out.bytesRead += log.bytesRead;

    // Last lines without their line feed count as they stand, but the state
    // is of whole lines only: the next read takes them up again.
    const QString telemetryFile = hasSidecar ? sidecar : QString();
    if (logRest.empty() && telemetryRest.empty()) {
        out.chat = state->builder.finish(file, telemetryFile);
    } else {
        // The unfinished lines go into a copy, because the next read meets them again, perhaps
        // completed, and would otherwise count them twice.
        Builder last = state->builder;
        if (!logRest.empty())
            addLine(logRest, state->logOrder, last);
        if (!telemetryRest.empty())
            addLine(telemetryRest, state->telemetryOrder, last);
        out.chat = last.finish(file, telemetryFile);
    }
    // Set aside before the state's list is replaced by the new result.
    const QList<UsageRecord> before = resumed ? state->records : QList<UsageRecord>();
    state->records = out.chat ? out.chat->session.records : QList<UsageRecord>();
    if (resumed) {
        // Counts the common beginning only. If A, B, C becomes A, X, B, C because a late record
        // has an earlier date, 1 is kept although B and C are unchanged.
        qsizetype kept = 0;
        while (kept < before.size() && kept < state->records.size() &&
               before[kept] == state->records[kept])
            ++kept;
        out.keptRecords = kept;
    }
    previous.reset();
    if (log.position && sidecarSteady) {
        state->log = *log.position;
        state->telemetry = sidecarAt;
        out.state = std::move(state);
    }
    return out;
}

Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous)
{
    return detail::parseFrom(file, std::move(previous), LineReader::maxLineBytes,
                             LineReader::chunkBytes);
}

LineUsage lineUsage(const QString& file, const LineSource& lines)
{
    Builder builder;
    Record record;
    qint64 order = 0;
    auto parse = [&](std::string_view bytes, qsizetype line) {
        LineReader::parseCopy(bytes, [&](LineReader::Document& doc) {
            if (readRecord(doc, record))
                builder.add(record, order, line);
        });
    };
    lines([&](qsizetype number, std::string_view bytes) {
        // Empty and overlong lines take a number as well. The telemetry file goes on with the same
        // counter, so its records come after the log's.
        ++order;
        if (bytes.empty() || bytes.size() > LineReader::maxLineBytes)
            return;
        const std::vector<std::string_view> pieces = gluedObjects(bytes);
        if (pieces.empty())
            parse(bytes, number);
        // Pieces are parsed on the spot, unlike in readOn(), which keeps the records in file
        // order; they share the number of their line.
        for (std::string_view piece : pieces)
            parse(piece, number);
    });
    const QString sidecar = telemetryFileOf(file);
    // No line is passed for these records, so they carry -1 and add nothing to the answers and
    // prompts.
    if (QFileInfo(sidecar).isFile())
        LineReader::forEachLine(sidecar, [&](LineReader::Document& doc) {
            ++order;
            if (readRecord(doc, record))
                builder.add(record, order);
        });
    return builder.lineUsage();
}

Session session(const Chat& chat, const QList<const Chat*>& subagents)
{
    Session s = chat.session;
    if (subagents.isEmpty())
        return s;
    // Their messages are the session's; their calls are in its telemetry
    // when it has any.
    for (const Chat* sub : subagents) {
        s.otherFiles.append(sub->session.file);
        // With telemetry the sub-agents' calls are already among the chat's records, and adding
        // them would count them twice. Their files are named either way.
        if (!chat.telemetry)
            s.records.append(sub->session.records);
    }
    if (chat.telemetry)
        return s;
    // The lists were put one after another and need sorting again. Being stable, it leaves the
    // chat's own records ahead of a sub-agent's of the same date.
    std::stable_sort(s.records.begin(), s.records.end(),
                     [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    return s;
}

} // namespace QwenChat
