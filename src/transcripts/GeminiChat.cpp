/*
 * Turns Gemini-style chat recordings into Chat objects, and unites the chats of a session and its
 * sub-agents into one Session with turns, first prompt and usage records. JSON is read in two
 * steps: readRecord() fills a reusable Record whose strings are views into the parser, then keep()
 * copies what counts into a Message. ChatBuilder gathers these, and finish() hands out the Chat,
 * or none without a session id. parse() picks the reader by extension and size; the line, whole
 * and streamed readers all feed the same builder. The views must be used inside the reader's
 * callback, before another document is parsed.
 */
#include "transcripts/GeminiChat.h"

#include "transcripts/GeminiConversation.h"
#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Timestamps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace JsonValues;

namespace GeminiChat {
namespace {

// A message as read, before it is kept. Strings point into the parser.
struct RawMessage {
    // Whether type is set decides in ChatBuilder::add() if a .jsonl line is a message, whatever
    // the type says.
    std::optional<std::string_view> id, type, timestamp, model;
    enum { NoContent, Text, Parts } content = NoContent;
    std::string_view text;
    std::vector<std::string_view> parts;
    bool hasTokens = false;
    qint64 input = 0, output = 0, cached = 0, thoughts = 0, tool = 0;

    // Clears the values but keeps the capacity of parts, since readMessages() uses the same
    // elements again for later lists.
    void reset()
    {
        id.reset();
        type.reset();
        timestamp.reset();
        model.reset();
        content = NoContent;
        text = {};
        parts.clear();
        hasTokens = false;
        input = output = cached = thoughts = tool = 0;
    }
};

bool readContent(ondemand::value& v, RawMessage& m)
{
    // Starting over lets the last of repeated "content" keys win; otherwise parts of an earlier
    // array would mix with those of a later one.
    m.content = RawMessage::NoContent;
    m.parts.clear();
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (t == ondemand::json_type::string) {
        if (!textOf(v, m.text))
            return false;
        m.content = RawMessage::Text;
        return true;
    }
    // Content of another type, such as null or a number, is no error: it leaves NoContent, and the
    // message is kept without a prompt.
    if (t != ondemand::json_type::array)
        return true;
    ondemand::array parts;
    if (v.get_array().get(parts))
        return false;
    m.content = RawMessage::Parts;
    for (auto element : parts) {
        ondemand::value part;
        if (std::move(element).get(part))
            return false;
        std::optional<std::string_view> text;
        // Other keys are passed over. The text is pushed after the last field, so a repeated
        // "text" key adds one entry, not several.
        const bool ok = forEachField(part, [&](std::string_view key, ondemand::value& value) {
            return key != "text" || stringOf(value, text);
        });
        if (!ok)
            return false;
        if (text)
            m.parts.push_back(*text);
    }
    return true;
}

bool readTokens(ondemand::value& v, RawMessage& m)
{
    return forEachField(
        v,
        [&](std::string_view key, ondemand::value& n) {
            // A null pointer marks a key that is not counted; its value is passed over without
            // failing the message.
            qint64* into = key == "input"      ? &m.input
                           : key == "output"   ? &m.output
                           : key == "cached"   ? &m.cached
                           : key == "thoughts" ? &m.thoughts
                           : key == "tool"     ? &m.tool
                                               : nullptr;
            return !into || countOf(n, *into);
        },
        &m.hasTokens);
}

// One member of a message object; false for malformed text.
bool readMessageField(std::string_view key, ondemand::value& value, RawMessage& m)
{
    if (key == "id")
        return stringOf(value, m.id);
    if (key == "type")
        return stringOf(value, m.type);
    if (key == "timestamp")
        return stringOf(value, m.timestamp);
    if (key == "model")
        return stringOf(value, m.model);
    if (key == "tokens") {
        // Repeated "tokens" keys do not mix: a count missing from the last object is 0, not left
        // over from the one before.
        m.input = m.output = m.cached = m.thoughts = m.tool = 0;
        return readTokens(value, m);
    }
    // An answer's text is long and never a prompt: read it only while the
    // type may still turn out to be "user".
    if (key == "content" && (!m.type || *m.type == "user"))
        return readContent(value, m);
    // Unknown members end up here, as does the content of a message already known not to be a
    // user's. Content that comes before the type is read anyway, and keep() decides later.
    return true;
}

// The messages of an array, objects only, appended to `into` (whose
// elements beyond `used` are reused).
bool readMessages(ondemand::value& v, std::vector<RawMessage>& into, size_t& used)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (t != ondemand::json_type::array)
        return true;
    ondemand::array messages;
    if (v.get_array().get(messages))
        return false;
    for (auto element : messages) {
        ondemand::value message;
        if (std::move(element).get(message))
            return false;
        // Elements past `used` are left from earlier lists. Writing into them saves allocations,
        // but they hold stale views, so readers must go by `used` and not by into.size().
        if (used == into.size())
            into.emplace_back();
        RawMessage& m = into[used];
        m.reset();
        bool isObject = false;
        const bool ok = forEachField(
            message,
            [&](std::string_view key, ondemand::value& value) {
                return readMessageField(key, value, m);
            },
            &isObject);
        if (!ok)
            return false;
        // An element that is not an object leaves `used` as it was, so the next one takes the same
        // slot: [{…}, 5, {…}] raises it by 2.
        if (isObject)
            ++used;
    }
    return true;
}

// One line of a .jsonl chat, or the whole object of a .json one.
struct Record {
    RawMessage message; // the line's own members, for a message line
    std::optional<std::string_view> sessionId, startTime, lastUpdated;
    bool hasSet = false;
    std::optional<std::string_view> setLastUpdated;
    std::vector<RawMessage> list; // $set.messages, or the "messages" array
    size_t listed = 0;            // used elements of `list`
    bool hasList = false;         // a .json object's (last) "messages" is an array

    // Of the list just the count is reset, so that its elements and their buffers serve the next
    // record.
    void reset()
    {
        message.reset();
        sessionId.reset();
        startTime.reset();
        lastUpdated.reset();
        hasSet = false;
        setLastUpdated.reset();
        listed = 0;
        hasList = false;
    }
};

bool readSet(ondemand::value& v, Record& r)
{
    // Of repeated "$set" keys the last counts, so the list and time of an earlier one are dropped
    // first.
    r.listed = 0;
    r.setLastUpdated.reset();
    return forEachField(
        v,
        [&](std::string_view key, ondemand::value& value) {
            if (key == "messages")
                return readMessages(value, r.list, r.listed);
            if (key == "lastUpdated")
                return stringOf(value, r.setLastUpdated);
            return true;
        },
        &r.hasSet);
}

// Reads the members of a top-level object. `lines`: the .jsonl form, where
// "$set" matters; otherwise the .json form, where "messages" does.
bool readRecord(LineReader::Document& doc, Record& r, bool lines)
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
        bool ok;
        if (key == "sessionId")
            ok = stringOf(value, r.sessionId);
        else if (key == "startTime")
            ok = stringOf(value, r.startTime);
        else if (key == "lastUpdated")
            ok = stringOf(value, r.lastUpdated);
        else if (lines && key == "$set")
            ok = readSet(value, r);
        else if (!lines && key == "messages") {
            // The type is asked for separately because readMessages() also succeeds on a value
            // that is not an array. Starting from 0 makes the last of repeated keys win:
            // "messages":[…] followed by "messages":3 leaves listed 0 and hasList false.
            r.listed = 0;
            ondemand::json_type t;
            ok = typeOf(value, t) && readMessages(value, r.list, r.listed);
            r.hasList = ok && t == ondemand::json_type::array;
        } else
            ok = readMessageField(key, value, r.message);
        if (!ok)
            return false;
    }
    // After the object, current_location() gives an error at the end of the text. Success means
    // that something follows the object, and the document is refused.
    return doc.current_location().error() != simdjson::SUCCESS;
}

std::optional<Instant> timeOf(std::optional<std::string_view> text)
{
    return text ? Timestamps::timestamp(*text) : std::nullopt;
}

// Copies out of the parser's memory what a Chat holds on to. A list element without a type keeps
// its id and time alone, yet it still takes a place and can replace an earlier message with that
// id.
Message keep(const RawMessage& m)
{
    Message out;
    if (m.id)
        out.id = toQString(*m.id);
    out.time = timeOf(m.timestamp);
    if (!m.type)
        return out;
    if (*m.type == "user") {
        // Owns the text that the view below may point to, so it is declared outside the branch
        // that fills it.
        std::string joined;
        std::string_view text;
        if (m.content == RawMessage::Text) {
            text = m.text;
        } else if (m.content == RawMessage::Parts && !m.parts.empty()) {
            for (size_t i = 0; i < m.parts.size(); ++i) {
                if (i)
                    joined += '\n';
                joined.append(m.parts[i]);
            }
            text = joined;
        }
        text = trimmed(text);
        if (!text.empty())
            out.prompt = toQString(text);
    } else if ((*m.type == "gemini" || *m.type == "qwen") && m.hasTokens) {
        // Cached tokens are taken out of the input so that they are not counted twice, and tool
        // tokens are added: input 1000, cached 800, tool 50, output 200 and thoughts 30 give input
        // 250, cacheRead 800 and output 230. The bound at 0 covers a cached count above the input.
        UsageRecord r;
        // 0 fills in for a missing timestamp until session() puts the start of the session or
        // sub-agent in its place.
        r.date = out.time.value_or(0);
        if (m.model)
            r.model = interned(*m.model);
        r.input = std::max<qint64>(0, m.input - m.cached) + m.tool;
        r.cacheRead = m.cached;
        r.output = m.output + m.thoughts;
        out.usage = std::move(r);
    }
    return out;
}

// Messages united by id: a later write replaces the earlier in its place.
class Messages {
public:
    // Entries are appended or replaced in place and none is removed, so the positions in m_index
    // stay right. Ids a, b, a give the list a, b with the third message's content in the first
    // place.
    void add(Message m)
    {
        if (m.id.isEmpty()) {
            m_list.append(std::move(m));
            return;
        }
        const auto it = m_index.constFind(m.id);
        if (it != m_index.constEnd()) {
            m_list[*it] = std::move(m);
            return;
        }
        m_index.insert(m.id, m_list.size());
        m_list.append(std::move(m));
    }
    // Moves the list out while the index keeps its positions, so nothing may be added afterwards.
    QList<Message> take() { return std::move(m_list); }
    const QList<Message>& list() const { return m_list; }

private:
    QList<Message> m_list;
    QHash<QString, qsizetype> m_index;
};

// Collects the records of one chat file in file order. The first session id seen is the chat's.
// Its first and last times come from headers and "$set" records; the times of messages are not
// looked at here.
class ChatBuilder {
public:
    // `lines`: a line of the .jsonl form; otherwise the object of a .json file.
    void add(const Record& r, bool lines)
    {
        // Tested first, so that a message line which also carries a sessionId is not taken for a
        // header.
        const bool isMessage = lines && r.message.type.has_value();
        if (isMessage) {
            m_messages.add(keep(r.message));
            return;
        }
        if (r.sessionId || !lines) {
            // The id is held twice: as the QString for the Chat, and as UTF-8 to compare with
            // later headers without converting them.
            if (r.sessionId && m_id.isEmpty()) {
                m_id = toQString(*r.sessionId);
                m_idText = std::string(*r.sessionId);
            }
            // A header repeated on resume adds its times; one naming another
            // session does not.
            if (!r.sessionId || *r.sessionId == std::string_view(m_idText)) {
                addTime(timeOf(r.startTime));
                addTime(timeOf(r.lastUpdated));
            }
            // In the .json form a record may come without an id: parseObjectStreamed() adds
            // batches of messages first and the object with the id last.
            if (!lines)
                addList(r);
            return;
        }
        if (r.hasSet) {
            addList(r);
            addTime(timeOf(r.setLastUpdated));
        }
    }

    // To be called once, after the last record, since the messages are moved out. A chat with
    // messages but no session id is dropped whole.
    std::optional<Chat> finish()
    {
        if (m_id.isEmpty())
            return std::nullopt;
        Chat c;
        c.sessionId = m_id;
        c.first = m_first;
        c.last = m_last;
        c.messages = m_messages.take();
        return c;
    }

private:
    void addList(const Record& r)
    {
        for (size_t i = 0; i < r.listed; ++i)
            m_messages.add(keep(r.list[i]));
    }
    void addTime(std::optional<Instant> t)
    {
        if (!t)
            return;
        if (!m_first || *t < *m_first)
            m_first = t;
        if (!m_last || *t > *m_last)
            m_last = t;
    }

    QString m_id;
    std::string m_idText;
    std::optional<Instant> m_first, m_last;
    Messages m_messages;
};

// The messages of several files of one session, united by id, and the
// earliest and latest time they name.
struct United {
    Messages messages;
    std::optional<Instant> start, end;

    explicit United(const QList<const Chat*>& chats)
    {
        for (const Chat* c : chats) {
            add(c->first);
            add(c->last);
            for (const Message& m : c->messages)
                messages.add(m);
        }
        // Done after the merge, so that the time of a write replaced by a later one does not
        // stretch the range.
        for (const Message& m : messages.list())
            add(m.time);
    }
    void add(std::optional<Instant> t)
    {
        if (!t)
            return;
        // The first time added sets both start and end, so one is present whenever the other is;
        // session() relies on that.
        if (!start || *t < *start)
            start = t;
        if (!end || *t > *end)
            end = t;
    }
};

} // namespace

namespace {

// The session id that the first bytes of a .json chat name as its first
// member: {"sessionId": "…", with nothing but white space between, when a
// "messages" array begins in those bytes too.
std::optional<QString> leadingSessionId(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The shortcut judges by these bytes alone. Where they do not settle the id, sessionIdOf()
    // parses the file.
    const QByteArray head = f.read(4096);
    qsizetype i = 0;
    auto space = [&] {
        while (i < head.size() &&
               (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t'))
            ++i;
    };
    // Moves i past `text` if the bytes at i match it, and leaves i alone otherwise.
    auto take = [&](std::string_view text) {
        if (head.mid(i, qsizetype(text.size())) != QByteArrayView(text.data(), text.size()))
            return false;
        i += qsizetype(text.size());
        return true;
    };
    space();
    if (!take("{"))
        return std::nullopt;
    space();
    if (!take("\"sessionId\""))
        return std::nullopt;
    space();
    if (!take(":"))
        return std::nullopt;
    space();
    if (!take("\""))
        return std::nullopt;
    // Covers both a missing closing quote (-1) and an empty id. In {"sessionId":"ab" the id starts
    // at 14 and `end` is 16.
    const qsizetype end = head.indexOf('"', i);
    if (end <= i)
        return std::nullopt;
    const QByteArray id = head.mid(i, end - i);
    // Gemini CLI writes the messages after a few short members.
    bool messages = false;
    for (qsizetype at = head.indexOf("\"messages\"", end); at >= 0 && !messages;
         at = head.indexOf("\"messages\"", at + 1)) {
        // 10 is the length of "messages" with its quotes. The name can also turn up as a string
        // value; without a colon and a bracket after it, the search goes on.
        i = at + 10;
        space();
        if (take(":")) {
            space();
            messages = take("[");
        }
    }
    if (!messages)
        return std::nullopt;
    // An escaped id would need decoding, and raw control bytes are not valid in a JSON string, so
    // both are left to the full parse. The backslash test also catches an id cut short at an
    // escaped quote.
    if (id.contains('\\') ||
        std::any_of(id.begin(), id.end(), [](char c) { return uchar(c) < 0x20; }))
        return std::nullopt;
    return QString::fromUtf8(id);
}

} // namespace

// Tries the cheap look at the start of the file first, and falls back on parse(), which goes
// through the whole chat, when that names no id.
std::optional<QString> sessionIdOf(const QString& file)
{
    if (file.endsWith(QLatin1String(".jsonl"))) {
        std::optional<QString> id;
        Record record;
        LineReader::firstLine(
            file,
            [&](LineReader::Document& doc) {
                if (readRecord(doc, record, true) && record.sessionId &&
                    !record.message.type.has_value())
                    id = toQString(*record.sessionId);
            },
            LineReader::maxLineBytes);
        if (id && !id->isEmpty())
            return id;
    } else if (file.endsWith(QLatin1String(".json"))) {
        if (std::optional<QString> id = leadingSessionId(file))
            return id;
    }
    if (const std::optional<Chat> chat = parse(file))
        return chat->sessionId;
    return std::nullopt;
}

bool isChatName(const QString& name)
{
    return name.endsWith(QLatin1String(".jsonl")) || name.endsWith(QLatin1String(".json"));
}

std::optional<Chat> detail::parseLines(const QString& file, size_t maxLine, size_t chunk)
{
    ChatBuilder builder;
    Record record;
    const bool read = LineReader::forEachLine(
        file,
        [&](LineReader::Document& doc) {
            // A line that is not one whole object is passed over, and the rest of the chat still
            // counts. add() uses up the views in `record` before the next line overwrites them.
            if (readRecord(doc, record, true))
                builder.add(record, true);
        },
        maxLine, chunk);
    if (!read)
        return std::nullopt;
    return builder.finish();
}

std::optional<Chat> detail::parseObjectStreamed(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    int fd;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test on the
    // open descriptor then turns such a file away.
    do
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The messages are read in batches, each as the object
    // {"messages":[…]}, and the other members as one object at the end: the
    // same reading as of the whole document.
    ChatBuilder builder;
    Record record;
    bool valid = true;
    std::string header = "{";
    std::string batch;
    // Reads a piece as a .json object of its own. One that readRecord() refuses makes the whole
    // file invalid, just as it would spoil the document read in one go.
    auto parse = [&](std::string_view text) {
        LineReader::parseCopy(text, [&](LineReader::Document& doc) {
            if (readRecord(doc, record, false))
                builder.add(record, false);
            else
                valid = false;
        });
    };
    auto flush = [&] {
        if (batch.empty())
            return;
        batch += "]}";
        parse(batch);
        batch.clear();
    };
    GeminiConversation::DocumentParts parts;
    parts.member = [&](std::string_view key, std::string_view value) {
        // Keys and values arrive as raw JSON, the keys with their quotes, so joining them rebuilds
        // an object: after two members the header is {"a":1,"b":2. A size of 1 means just the
        // brace, and no comma is due.
        if (header.size() > 1)
            header += ',';
        header.append(key);
        header += ':';
        header.append(value);
    };
    bool hasList = false;
    parts.messages = [&](bool array) {
        // Of repeated keys the last counts.
        flush();
        // The batch has to be flushed before the builder is replaced, or messages of the earlier
        // list would be added to the new one.
        builder = ChatBuilder();
        hasList = array;
    };
    parts.message = [&](const GeminiConversation::Range&, std::string_view bytes) {
        // The first message opens the wrapper object, later ones follow a comma, and flush()
        // closes it. Parsing at 4 MiB bounds the batch to about that plus one message.
        batch += batch.empty() ? "{\"messages\":[" : ",";
        batch.append(bytes);
        if (batch.size() >= (size_t(4) << 20))
            flush();
    };
    const bool read = GeminiConversation::readDocument(fd, parts, LineReader::maxLineBytes);
    ::close(fd);
    // The last batch may be below 4 MiB and still waiting; it must be parsed before `valid` is
    // tested.
    flush();
    // A chat is one object with a "messages" array; any other is no chat.
    if (!read || !valid || !hasList)
        return std::nullopt;
    header += '}';
    // The id and times come in last, which works because the builder needs the id in finish() and
    // not before.
    parse(header);
    if (!valid)
        return std::nullopt;
    return builder.finish();
}

std::optional<Chat> detail::parseObject(const QString& file)
{
    ChatBuilder builder;
    Record record;
    // A chat is one object with a "messages" array; any other is no chat.
    const bool read = LineReader::wholeFile(file, [&](LineReader::Document& doc) {
        // A refused document or a missing list adds nothing, so finish() finds no id and returns
        // none.
        if (readRecord(doc, record, false) && record.hasList)
            builder.add(record, false);
    });
    if (!read)
        return std::nullopt;
    return builder.finish();
}

std::optional<Chat> detail::parse(const QString& file, size_t maxLine, size_t chunk)
{
    if (file.endsWith(QLatin1String(".jsonl")))
        return parseLines(file, maxLine, chunk);
    if (file.endsWith(QLatin1String(".json")))
        return QFileInfo(file).size() > streamFromBytes ? parseObjectStreamed(file)
                                                        : parseObject(file);
    return std::nullopt;
}

std::optional<Chat> parse(const QString& file)
{
    return detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
}

std::optional<Session> session(const QList<const Chat*>& chats,
                               const QList<QList<const Chat*>>& subagents)
{
    if (chats.isEmpty())
        return std::nullopt;
    const United united(chats);
    if (!united.start)
        return std::nullopt;

    Session s;
    // The chats are taken to belong to one session: the first one's id is used without comparing
    // the others.
    s.id = chats.front()->sessionId;
    s.agent = QStringLiteral("gemini");
    s.start = *united.start;
    s.end = *united.end;
    auto addRecords = [&](const QList<Message>& messages, Instant undated) {
        for (const Message& m : messages) {
            if (!m.usage)
                continue;
            UsageRecord r = *m.usage;
            if (!m.time)
                r.date = undated;
            s.records.append(std::move(r));
        }
    };
    // Counting after the merge makes a prompt written twice under one id a single turn.
    for (const Message& m : united.messages.list()) {
        if (!m.prompt)
            continue;
        ++s.turns;
        if (s.firstPrompt.isEmpty())
            s.firstPrompt = *m.prompt;
    }
    addRecords(united.messages.list(), s.start);
    for (const QList<const Chat*>& files : subagents) {
        const United sub(files);
        // A sub-agent adds its usage alone: its prompts are no turns, and its times do not widen
        // the session's start and end.
        addRecords(sub.messages.list(), sub.start.value_or(s.start));
    }
    // Stable, so records of the same date keep the order they were added in, the session's own
    // before those of its sub-agents.
    std::stable_sort(s.records.begin(), s.records.end(),
                     [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    return s;
}

std::optional<QString> projectRoot(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.project_root"));
    int fd;
    do
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    // A path, not a document: a few KiB at most are read.
    constexpr size_t limit = 65536;
    QByteArray bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(qsizetype(limit));
        size_t size = 0;
        // read() may return fewer bytes than asked for, so it is repeated up to the end of the
        // file or the limit. After an error the bytes read so far are used.
        while (size < limit) {
            const ssize_t n = ::read(fd, bytes.data() + size, limit - size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            size += size_t(n);
        }
        bytes.truncate(qsizetype(size));
    }
    ::close(fd);
    QString text = QString::fromUtf8(bytes);
    const QByteArray utf8 = text.toUtf8(); // invalid bytes made U+FFFD
    text = toQString(trimmed(std::string_view(utf8.constData(), size_t(utf8.size()))));
    // The size test spares the root folder: "/home/a/" becomes "/home/a", while "/" stays.
    if (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Capitals are accepted here, whereas pathHash() gives lower case, so a name in capitals does not
// compare equal to the hash it spells.
bool isHashName(const QString& name)
{
    if (name.size() != 64)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// The path is hashed as given, so "/a" and "/a/" have different hashes.
QString pathHash(const QString& path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace GeminiChat
