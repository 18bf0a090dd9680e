/*
 * Folds an events log into one session with its token usage. readLine() parses a line on demand
 * into a reused Line, and Builder::add() gathers these in file order; finish() then makes the
 * Events, or lineUsage() the records with their line numbers. parse(), parseFrom() and lineUsage()
 * share this path and differ in where the lines come from and what is kept afterwards. A Line
 * holds views into the parser's buffers, so add() has to run in the same callback as readLine(),
 * before another line is parsed.
 */
#include "transcripts/CopilotEvents.h"

#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Timestamps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using namespace JsonValues;

namespace CopilotEvents {
namespace {

// Other is not ignored altogether: the timestamp of such a line still widens the session's time
// range in Builder::add().
enum class Kind { Other, Start, ContextChanged, UsageRecord, Shutdown, UserMessage, Answer };

// Matches the whole type string; an unlisted one becomes Other, so an unfamiliar event does no
// harm to the rest of the read.
Kind kindOf(std::string_view type)
{
    if (type == "session.usage_record")
        return Kind::UsageRecord;
    if (type == "user.message")
        return Kind::UserMessage;
    if (type == "session.start")
        return Kind::Start;
    if (type == "session.shutdown")
        return Kind::Shutdown;
    if (type == "session.context_changed")
        return Kind::ContextChanged;
    if (type == "assistant.message")
        return Kind::Answer;
    return Kind::Other;
}

// The four counts of a usage object.
struct Counts {
    // A count missing from the log stays 0.
    qint64 input = 0, output = 0, cacheRead = 0, cacheWrite = 0;
    // Lets addShutdowns() recognize a difference in which no counter moved.
    friend bool operator==(const Counts&, const Counts&) = default;
};

// Fills in the counters that are present. An unknown key passes with true, while a count that
// cannot be read returns false, which makes readLine() reject the line.
bool readCounts(ondemand::value& v, Counts& c)
{
    return forEachField(v, [&](std::string_view key, ondemand::value& n) {
        qint64* into = key == "inputTokens"        ? &c.input
                       : key == "outputTokens"     ? &c.output
                       : key == "cacheReadTokens"  ? &c.cacheRead
                       : key == "cacheWriteTokens" ? &c.cacheWrite
                                                   : nullptr;
        return !into || countOf(n, *into);
    });
}

UsageRecord recordOf(const Counts& c, Instant date, const QString& model)
{
    // inputTokens is the whole prompt, the cached part included.
    UsageRecord r;
    r.date = date;
    r.model = model;
    // The cached parts are taken out so that the record's fields do not overlap: a prompt of 1000
    // with 800 read from and 100 written to the cache leaves 100. Counts that do not add up are
    // held at 0 instead of going negative.
    r.input = std::max<qint64>(0, c.input - c.cacheRead - c.cacheWrite);
    r.cacheRead = c.cacheRead;
    r.cacheWrite = c.cacheWrite;
    r.output = c.output;
    return r;
}

struct ModelCounts {
    QString model;
    Counts counts;
};

// One session.shutdown as logged. Its models are not yet differences: whether they are running
// totals is settled in addShutdowns(), once the version is known. The line is -1 when the read
// gives no numbers.
struct Shutdown {
    std::optional<Instant> date;
    std::vector<ModelCounts> models;
    qsizetype line = -1;
};

// What one line gave, its strings copied where they outlive the line.
struct Line {
    std::string type;
    std::optional<Instant> time;
    bool hasAgent = false;
    // data, by kind
    std::optional<std::string_view> sessionId, version, startTime, cwd, content;
    std::optional<std::string_view> model, source, usageId;
    // Optional so that a sequence of 0 differs from a missing one when the record's identity is
    // built.
    std::optional<qint64> sequence;
    // Filled from a usage record; a shutdown's counts go into models instead, one entry per model.
    Counts counts;
    std::vector<ModelCounts> models;

    // One Line serves a whole read, so a member left out here would carry its value over into the
    // next event.
    void reset()
    {
        type.clear();
        time.reset();
        hasAgent = false;
        sessionId.reset();
        version.reset();
        startTime.reset();
        cwd.reset();
        content.reset();
        model.reset();
        source.reset();
        usageId.reset();
        sequence.reset();
        counts = {};
        models.clear();
    }
};

// Collects the parts of a usage record's identity, from which Builder::add() makes the key that
// drops duplicates.
bool readAccounting(ondemand::value& v, Line& l)
{
    return forEachField(v, [&](std::string_view key, ondemand::value& value) {
        if (key == "sourceSessionId")
            return stringOf(value, l.source);
        if (key == "usageId")
            return stringOf(value, l.usageId);
        if (key == "sequence") {
            ondemand::json_type t;
            if (!typeOf(value, t))
                return false;
            // A sequence of another type is left unset without failing the line; the identity then
            // rests on usageId, if there is one.
            if (t != ondemand::json_type::number)
                return true;
            qint64 n = 0;
            if (!countOf(value, n))
                return false;
            l.sequence = n;
        }
        return true;
    });
}

// Reads the members of data that this kind of event needs, which is why the type has to be known
// first. False means that a value could not be read, and the caller then drops the line.
bool readData(ondemand::value& data, Kind kind, Line& l)
{
    switch (kind) {
    case Kind::Start:
        return forEachField(data, [&](std::string_view key, ondemand::value& value) {
            if (key == "sessionId")
                return stringOf(value, l.sessionId);
            if (key == "copilotVersion")
                return stringOf(value, l.version);
            if (key == "startTime")
                return stringOf(value, l.startTime);
            if (key == "context")
                return forEachField(value, [&](std::string_view k, ondemand::value& c) {
                    return k != "cwd" || stringOf(c, l.cwd);
                });
            return true;
        });
    case Kind::ContextChanged:
        return forEachField(data, [&](std::string_view key, ondemand::value& value) {
            return key != "cwd" || stringOf(value, l.cwd);
        });
    case Kind::UserMessage:
        return forEachField(data, [&](std::string_view key, ondemand::value& value) {
            return key != "content" || stringOf(value, l.content);
        });
    case Kind::UsageRecord:
        return forEachField(data, [&](std::string_view key, ondemand::value& value) {
            if (key != "usage")
                return true;
            return forEachField(value, [&](std::string_view k, ondemand::value& u) {
                if (k == "model")
                    return stringOf(u, l.model);
                if (k == "accounting")
                    return readAccounting(u, l);
                qint64* into = k == "inputTokens"        ? &l.counts.input
                               : k == "outputTokens"     ? &l.counts.output
                               : k == "cacheReadTokens"  ? &l.counts.cacheRead
                               : k == "cacheWriteTokens" ? &l.counts.cacheWrite
                                                         : nullptr;
                return !into || countOf(u, *into);
            });
        });
    case Kind::Shutdown:
        return forEachField(data, [&](std::string_view key, ondemand::value& value) {
            // agentMetrics repeats modelMetrics split by agent: never read.
            if (key != "modelMetrics")
                return true;
            // A repeated modelMetrics replaces the earlier one instead of adding its models a
            // second time.
            l.models.clear();
            return forEachField(value, [&](std::string_view model, ondemand::value& metrics) {
                ModelCounts m;
                m.model = interned(model);
                // Tells metrics that are no object, which are left out while the line still
                // counts, from a read that failed, which rejects the line.
                bool isObject = false;
                const bool ok = forEachField(
                    metrics,
                    [&](std::string_view k, ondemand::value& u) {
                        return k != "usage" || readCounts(u, m.counts);
                    },
                    &isObject);
                if (ok && isObject)
                    l.models.push_back(std::move(m));
                return ok;
            });
        });
    // An answer matters for its line number alone, which add() is given separately.
    case Kind::Answer:
    case Kind::Other:
        break;
    }
    return true;
}

// Reads a line's members; false for a line that is not a readable object.
bool readLine(LineReader::Document& doc, Line& l)
{
    l.reset();
    ondemand::object top;
    if (doc.get_object().get(top))
        return false;
    bool dataLater = false; // "data" came before "type"
    bool typed = false;
    for (auto f : top) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) || !keyOf(field, key))
            return false;
        ondemand::value& value = field.value();
        if (key == "type") {
            std::optional<std::string_view> type;
            if (!stringOf(value, type))
                return false;
            // The first type counts; the data may already have been read by it, so a later
            // duplicate must not change it.
            if (!typed && type) {
                l.type.assign(*type);
                typed = true;
            }
        } else if (key == "timestamp") {
            std::optional<std::string_view> ts;
            if (!stringOf(value, ts))
                return false;
            // The first timestamp that gives a time is kept.
            if (ts && !l.time)
                l.time = Timestamps::timestamp(*ts);
        } else if (key == "agentId") {
            ondemand::json_type t;
            if (!typeOf(value, t))
                return false;
            // A string of whatever content marks the line as a sub-agent's; add() then leaves it
            // out of the turns and the first prompt.
            l.hasAgent = l.hasAgent || t == ondemand::json_type::string;
        } else if (key == "data") {
            if (!typed) {
                dataLater = true;
                continue; // skipped by its brackets; read again below
            }
            if (!readData(value, kindOf(l.type), l))
                return false;
        }
    }
    if (doc.current_location().error() == simdjson::SUCCESS)
        return false; // text after the object
    // Without postponed data, or for a kind whose data is not used, the second pass is spared.
    const Kind kind = kindOf(l.type);
    if (!dataLater || kind == Kind::Other || kind == Kind::Answer)
        return true;
    // The data came first: read it now that the type is known. A rewind
    // reuses the parser's string buffer, so nothing read above points there
    // any more (the type was copied, the time parsed).
    doc.rewind();
    if (doc.get_object().get(top))
        return false;
    for (auto f : top) {
        ondemand::field field;
        std::string_view key;
        if (std::move(f).get(field) || !keyOf(field, key))
            return false;
        // Just data is wanted from this pass, as type, time and agent were taken in the first; its
        // views stay valid for add() because no rewind follows.
        if (key == "data")
            return readData(field.value(), kind, l);
    }
    return true;
}

// Reads the digits from `at` on and leaves `at` behind them; -1 when there are none. The bound
// stops before an int could overflow: the largest value taken further is 99999999, which one more
// digit makes 999999999.
int versionPart(const QString& text, qsizetype& at)
{
    int n = 0;
    bool any = false;
    while (at < text.size() && text.at(at).isDigit() && n < 100000000) {
        n = n * 10 + (text.at(at).unicode() - '0');
        ++at;
        any = true;
    }
    return any ? n : -1;
}

// Carries what the lines have told so far. Its members are values that own their data, so a copy
// is an independent snapshot; parseFrom() relies on this to try an unfinished last line without
// touching the original.
class Builder {
public:
    explicit Builder(QString folderName) : m_folderName(std::move(folderName)) {}

    // `number`: the line's 0-based place in the file, when known.
    void add(const Line& l, qsizetype number = -1)
    {
        // Minimum and maximum are tracked for lines of every kind, since the log's order need not
        // be the order of its times.
        if (l.time) {
            if (!m_first || *l.time < *m_first)
                m_first = l.time;
            if (!m_last || *l.time > *m_last)
                m_last = l.time;
        }
        switch (kindOf(l.type)) {
        case Kind::Start:
            if (m_started)
                break; // a second start (a copied log): the first one counts
            m_started = true;
            // An empty id is passed over, so finish() falls back to the folder's name.
            if (l.sessionId && !l.sessionId->empty())
                m_id = toQString(*l.sessionId);
            if (l.version)
                m_version = toQString(*l.version);
            if (l.startTime)
                m_startTime = Timestamps::timestamp(*l.startTime);
            if (l.cwd)
                m_cwd = cwdOf(*l.cwd);
            break;
        case Kind::ContextChanged:
            // An empty cwd does not wipe out the folder already known.
            if (l.cwd && !l.cwd->empty())
                m_cwd = cwdOf(*l.cwd);
            break;
        case Kind::UserMessage:
            // Noted before the checks below: a sub-agent's or a blank prompt has its place in the
            // line list although it is no turn.
            if (number >= 0)
                m_prompts.push_back(number);
            if (!l.hasAgent && l.content) {
                const std::string_view text = trimmed(*l.content);
                if (!text.empty()) {
                    ++m_turns;
                    if (m_firstPrompt.isEmpty())
                        m_firstPrompt = toQString(text);
                }
            }
            break;
        case Kind::UsageRecord: {
            // Set ahead of the duplicate check, and for the whole session: a single usage record
            // is enough for the shutdowns' totals to be left aside.
            m_hasUsageRecords = true;
            QString key;
            // Source "s1" with sequence 7 gives "s1#7", and a usageId "u9" alone gives "@u9". The
            // first record with a key wins; one without an identity cannot be compared and is
            // kept.
            if (l.source && l.sequence)
                key = toQString(*l.source) + u'#' + QString::number(*l.sequence);
            else if (l.usageId)
                key = u'@' + toQString(*l.usageId);
            if (!key.isEmpty()) {
                if (m_seen.contains(key))
                    break;
                m_seen.insert(key);
            }
            m_usage.push_back(
                {l.time, {l.model ? interned(*l.model) : QString(), l.counts}, number});
            break;
        }
        case Kind::Shutdown:
            // Stored raw, because neither the version nor the absence of usage records is certain
            // until the last line has been added.
            m_shutdowns.push_back({l.time, l.models, number});
            break;
        case Kind::Answer:
            if (number >= 0)
                m_answers.push_back(number);
            break;
        case Kind::Other:
            break;
        }
    }

    // Const, so that a builder kept for a later read can be finished now and still take more
    // lines. None when no time is known, as a session needs a start.
    std::optional<Events> finish(const QString& file) const
    {
        const std::optional<Instant> start = this->start();
        if (!start)
            return std::nullopt;
        Events e;
        Session& s = e.session;
        s.id = m_id.isEmpty() ? m_folderName : m_id;
        s.agent = QStringLiteral("copilot");
        s.file = file;
        s.start = *start;
        // Reading m_last is sound here: start() gives a value just when m_last is set.
        s.end = std::max(*m_last, s.start);
        s.firstPrompt = m_firstPrompt;
        s.turns = m_turns;
        for (LineRecord& r : lineRecords(s.start))
            s.records.append(std::move(r.record));
        // Stable, so records of the same time, undated ones at the start among them, keep their
        // file order.
        std::stable_sort(
            s.records.begin(), s.records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
        e.cwd = m_cwd;
        e.version = m_version;
        return e;
    }

    // The records in file order, each with its line; undated ones get `start`.
    std::vector<LineRecord> lineRecords(Instant start) const
    {
        std::vector<LineRecord> out;
        // One source or the other, as both describe the same tokens and adding them together would
        // count these twice.
        if (m_hasUsageRecords) {
            for (const UsageLine& u : m_usage)
                out.push_back(
                    {u.line, recordOf(u.counts.counts, u.date.value_or(start), u.counts.model)});
        } else {
            addShutdowns(out, start);
        }
        return out;
    }

    // Moves the line lists out of the builder, so it has to be the last call on it. Without a
    // known time there are no records, but the answers and prompts are still given.
    LineUsage lineUsage()
    {
        LineUsage out;
        if (const std::optional<Instant> s = start())
            out.records = lineRecords(*s);
        out.perRun = !m_hasUsageRecords;
        out.answers = std::move(m_answers);
        out.prompts = std::move(m_prompts);
        return out;
    }

    // The session's start, none while no time is known.
    std::optional<Instant> start() const
    {
        const std::optional<Instant> start = m_startTime ? m_startTime : m_first;
        if (!start || !m_last)
            return std::nullopt;
        // A startTime later than the last event is pulled back to it, so the session does not end
        // before it starts: 10:05 with a last event at 10:03 gives 10:03.
        return std::min(*start, *m_last);
    }

private:
    static QString cwdOf(std::string_view text)
    {
        QString cwd = toQString(text);
        // Trailing separators of both styles go, so that one folder has one spelling; the size
        // check keeps a lone "/".
        while (cwd.size() > 1 && (cwd.endsWith(u'/') || cwd.endsWith(u'\\')))
            cwd.chop(1);
        return cwd;
    }

    // Turns the shutdowns into records of what each run added. With running totals of 100, 150 and
    // 30 output tokens for a model, the records hold 100, 50 and 30: the second is a difference,
    // the third fell below its predecessor and is taken whole. Per-run totals are passed on
    // unchanged.
    void addShutdowns(std::vector<LineRecord>& out, Instant start) const
    {
        const bool running = cumulativeShutdowns(m_version);
        std::vector<ModelCounts> previous;
        for (const Shutdown& sd : m_shutdowns) {
            const Instant date = sd.date.value_or(start);
            bool whole = !running;
            if (running) {
                // A counter below the last total's starts a new running total.
                for (const ModelCounts& p : previous) {
                    const auto it =
                        std::find_if(sd.models.begin(), sd.models.end(),
                                     [&](const ModelCounts& m) { return m.model == p.model; });
                    // A model that has vanished counts as all zeros, so a nonzero total before it
                    // also signals a restart.
                    const Counts now = it == sd.models.end() ? Counts{} : it->counts;
                    // One counter that fell is enough to take the entire shutdown as whole, its
                    // other models included; subtracting would give negative counts.
                    if (now.input < p.counts.input || now.output < p.counts.output ||
                        now.cacheRead < p.counts.cacheRead || now.cacheWrite < p.counts.cacheWrite)
                        whole = true;
                }
            }
            for (const ModelCounts& m : sd.models) {
                Counts c = m.counts;
                if (!whole) {
                    // A model without an earlier total keeps its full counts, which also covers
                    // the first shutdown.
                    const auto it =
                        std::find_if(previous.begin(), previous.end(),
                                     [&](const ModelCounts& p) { return p.model == m.model; });
                    if (it != previous.end()) {
                        c.input -= it->counts.input;
                        c.output -= it->counts.output;
                        c.cacheRead -= it->counts.cacheRead;
                        c.cacheWrite -= it->counts.cacheWrite;
                    }
                    if (c == Counts{})
                        continue; // nothing new for this model
                }
                out.push_back({sd.line, recordOf(c, date, m.model)});
            }
            // Replaced after a restart too, so the next difference is taken from the new series.
            previous = sd.models;
        }
    }

    QString m_folderName;
    bool m_started = false;
    QString m_id, m_version, m_cwd, m_firstPrompt;
    qint64 m_turns = 0;
    // m_startTime is what session.start states; the other two are the earliest and latest
    // timestamps seen on the lines.
    std::optional<Instant> m_startTime, m_first, m_last;
    bool m_hasUsageRecords = false;
    // Keys of the usage records already counted. As part of the builder it passes on to a resumed
    // read, which can thus drop a repeat of a record from the earlier bytes.
    QSet<QString> m_seen;
    struct UsageLine {
        std::optional<Instant> date;
        ModelCounts counts;
        qsizetype line = -1;
    };
    std::vector<UsageLine> m_usage;
    std::vector<qsizetype> m_answers, m_prompts; // lines, when told

    std::vector<Shutdown> m_shutdowns;
};

} // namespace

// Compares number by number, not as text: 1.0.65 is false, 1.0.66 and 1.0.66-1 are true, as are
// 1.1.0 and 2.0.0, while 1.0 lacks its patch number and is false.
bool cumulativeShutdowns(const QString& version)
{
    // major.minor.patch, anything after the patch number (a pre-release)
    // left aside.
    qsizetype at = 0;
    int parts[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        parts[i] = versionPart(version, at);
        if (parts[i] < 0)
            return false;
        if (i < 2) {
            if (at >= version.size() || version.at(at) != u'.')
                return false;
            ++at;
        }
    }
    if (parts[0] != 1)
        return parts[0] > 1;
    if (parts[1] != 0)
        return parts[1] > 0;
    return parts[2] >= 66;
}

// Takes the value by plain text search instead of parsing YAML; a line of `cwd: "/home/a/"` gives
// /home/a.
std::optional<QString> workspaceCwd(const QString& yamlFile)
{
    QFile f(yamlFile);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A few lines of keys; nothing larger is a workspace file.
    const QByteArray bytes = f.read(65536);
    for (const QByteArray& raw : bytes.split('\n')) {
        // The key has to begin the line, so an indented cwd of a nested entry does not match.
        if (!raw.startsWith("cwd:"))
            continue;
        QByteArray v = raw.mid(4).trimmed();
        // The quotes go when both ends have the same one; the size check keeps a single quote
        // character from counting as both.
        if (v.size() >= 2 &&
            ((v.startsWith('"') && v.endsWith('"')) || (v.startsWith('\'') && v.endsWith('\''))))
            v = v.mid(1, v.size() - 2);
        QString cwd = QString::fromUtf8(v);
        while (cwd.size() > 1 && cwd.endsWith(u'/'))
            cwd.chop(1);
        // The first cwd line decides: when it is empty, the search ends without a folder.
        if (cwd.isEmpty())
            return std::nullopt;
        return cwd;
    }
    return std::nullopt;
}

// Reads the file from its beginning. A line that readLine() rejects is skipped and the rest still
// counts; none comes back when the read fails or no time was found.
std::optional<Events> detail::parse(const QString& file, size_t maxLine, size_t chunk)
{
    const QFileInfo info(file);
    Builder builder(info.dir().dirName());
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
    std::optional<Events> e = builder.finish(file);
    // The workspace file is consulted just when the log named no folder, so the log's own cwd
    // takes precedence.
    if (e && e->cwd.isEmpty())
        e->cwd =
            workspaceCwd(info.dir().filePath(QStringLiteral("workspace.yaml"))).value_or(QString());
    return e;
}

std::optional<Events> parse(const QString& file)
{
    return detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
}

// What a read learnt of an events file: where it stopped, the builder of the
// whole lines up to there, and the records it handed out.
struct ReadState {
    explicit ReadState(const QString& folderName) : builder(folderName) {}
    LineReader::Position position;
    Builder builder;
    // Kept to be compared with the next read's records, which gives keptRecords.
    QList<UsageRecord> records;
};

// Builds a new state that either starts empty or takes over the previous builder, feeds it the
// lines read this time, and returns the events along with the state for the next call. A failed
// read returns the default result without a state.
Resumed detail::parseFrom(const QString& file, std::shared_ptr<const ReadState> previous,
                          size_t maxLine, size_t chunk)
{
    Resumed out;
    const QFileInfo info(file);
    auto state = std::make_shared<ReadState>(info.dir().dirName());
    Builder& builder = state->builder;
    Line line;
    // A last line without a line feed counts as it stands, but the state is
    // of the whole lines only: the next read takes it up again.
    std::optional<Builder> withLast;
    LineReader::LineHandlers on;
    // The reader reports here whether it goes on from the old position. If not, the file is read
    // anew and the builder has to stay empty, or the old lines would be counted twice.
    on.start = [&](bool resumed) {
        if (!resumed)
            return;
        // Nobody else holds the state: take its builder over rather than
        // copy it. (States are made here, never as const objects.)
        if (previous.use_count() == 1)
            builder = std::move(const_cast<ReadState&>(*previous).builder);
        else
            builder = previous->builder;
    };
    on.line = [&](LineReader::Document& doc) {
        if (readLine(doc, line))
            builder.add(line);
    };
    on.unfinished = [&](std::string_view raw) {
        // The line goes into a copy: once it is complete the next read meets it again, and its
        // usage or prompt would otherwise be there already.
        Builder& last = withLast.emplace(builder);
        LineReader::parseCopy(raw, [&](LineReader::Document& doc) {
            if (readLine(doc, line))
                last.add(line);
        });
    };
    const LineReader::LinesRead read = LineReader::forEachLineFrom(
        file, previous ? &previous->position : nullptr, on, maxLine, chunk);
    if (!read.ok)
        return out;
    out.resumed = read.resumed;
    out.bytesRead = read.bytesRead;
    // The snapshot with the unfinished line takes precedence, so the result covers the file up to
    // its present end.
    out.events = (withLast ? *withLast : builder).finish(file);
    if (out.events && out.events->cwd.isEmpty())
        out.events->cwd =
            workspaceCwd(info.dir().filePath(QStringLiteral("workspace.yaml"))).value_or(QString());
    // The records as handed out, those of an unfinished last line included, because keptRecords
    // describes the list the caller already holds.
    if (out.events)
        state->records = out.events->session.records;
    if (out.resumed && out.events) {
        // The records before the first that differs stayed as they were.
        const QList<UsageRecord>& was = previous->records;
        const QList<UsageRecord>& now = state->records;
        qsizetype kept = 0;
        // With a, b, c before and a, b, x, d now, the count is 2. Comparing is needed even though
        // the file only grew, since later lines can change earlier records: a first usage record
        // replaces those of the shutdowns, and sorting by date can put a new one in between.
        while (kept < was.size() && kept < now.size() && was[kept] == now[kept])
            ++kept;
        out.keptRecords = kept;
    }
    // Released after the comparison above, which still reads its records; taking over the state
    // moved just the builder.
    previous.reset();
    // Without a position there is nothing to resume from, so no state is returned and the next
    // call starts over.
    if (read.position) {
        state->position = *read.position;
        out.state = std::move(state);
    }
    return out;
}

Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous)
{
    return detail::parseFrom(file, std::move(previous), LineReader::maxLineBytes,
                             LineReader::chunkBytes);
}

// Runs the same readLine() and Builder over lines the caller supplies, adding line numbers. The
// file is not opened here; its path provides the folder name.
LineUsage lineUsage(const QString& file, const LineSource& lines)
{
    Builder builder(QFileInfo(file).dir().dirName());
    Line line;
    lines([&](qsizetype number, std::string_view bytes) {
        // Uses the size limit that parse() passes to its reader. Skipping a line does not shift
        // the others, as the numbers come from the source.
        if (bytes.empty() || bytes.size() > LineReader::maxLineBytes)
            return;
        LineReader::parseCopy(bytes, [&](LineReader::Document& doc) {
            if (readLine(doc, line))
                builder.add(line, number);
        });
    });
    return builder.lineUsage();
}

} // namespace CopilotEvents
