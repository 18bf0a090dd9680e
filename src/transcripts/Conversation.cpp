/*
 * Turns transcript lines into messages with token usage, and indexes where the lines of a growing
 * file start so that they can be read back by number. A caller gets a Format from formatOf and
 * passes it to parseLine, which hands the bytes to that format's parser or reads a Claude line
 * here through addUser and addAssistant. Usage first stays on the Line; attachUsage or addUsage
 * then puts it on a message, while usageEnds and placeOnAnswers settle which line shows it.
 * LineIndex::update has to run before read, find or forEachLine, which rely on the offsets it
 * recorded. The sub-agent functions tie files together by path and by ids searched for through
 * that index.
 */
#include "transcripts/Conversation.h"

#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexConversation.h"
#include "transcripts/ConversationJson.h"
#include "transcripts/CopilotConversation.h"
#include "transcripts/FileRange.h"
#include "transcripts/GeminiConversation.h"
#include "transcripts/Listing.h"
#include "transcripts/QwenConversation.h"
#include "transcripts/Timestamps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Conversation {
namespace {

using namespace json;

bool startsWith(const QString& s, const char* prefix)
{
    return s.startsWith(QLatin1String(prefix));
}

// Expects trimmed text, as the markers count only at the very start: "see <command-name>" is still
// a prompt.
bool isCommandText(const QString& trimmed)
{
    return startsWith(trimmed, "<command-") || startsWith(trimmed, "<local-command") ||
           startsWith(trimmed, "Caveat:");
}

// The text of a tool result's "content": a string, or its text blocks.
QString resultText(dom::element content)
{
    return joinedTexts(content, u'\n', [](dom::object o, std::string_view) {
        return stringAt(o, "type") == std::optional<std::string_view>("text");
    });
}

// Trimming comes first, so leading blank lines do not give an empty summary. The ellipsis counts
// towards the limit: a first line of 300 characters becomes 199 and the ellipsis, 200 in all.
QString firstLine(QString s)
{
    s = s.trimmed();
    const qsizetype nl = s.indexOf(u'\n');
    if (nl >= 0)
        s = s.left(nl).trimmed() + QStringLiteral(" \u2026");
    constexpr qsizetype maxChars = 200;
    if (s.size() > maxChars)
        s = s.left(maxChars - 1) + u'\u2026';
    return s;
}

// Gives either one message for the whole content, when promptText finds a prompt in it, or one
// message for each tool result and non-blank text block. Content that is neither a prompt nor an
// array adds nothing.
void addUser(Line& out, dom::object message, bool isMeta, qint64 lineNumber,
             const std::optional<Instant>& time)
{
    dom::element content;
    if (message["content"].get(content) != simdjson::SUCCESS)
        return;
    // promptText takes JSON text, so the parsed element is written out again for it.
    const std::string contentJson = simdjson::minify(content);
    // The returned pointer is into out.messages and holds only until the next push_back, which may
    // move the messages.
    auto base = [&](Kind kind, QString text) {
        Message m;
        m.line = lineNumber;
        m.kind = kind;
        m.text = std::move(text);
        m.time = time;
        out.messages.push_back(std::move(m));
        return &out.messages.back();
    };
    if (const std::optional<QString> prompt = ClaudeTranscript::promptText(contentJson)) {
        const QString trimmed = prompt->trimmed();
        // A blank prompt ends the line here; its blocks are not looked at one by one.
        if (trimmed.isEmpty())
            return;
        base(isMeta || isCommandText(trimmed) ? Kind::Meta : Kind::Prompt, trimmed);
        return;
    }
    dom::array blocks;
    if (content.get_array().get(blocks) != simdjson::SUCCESS)
        return;
    for (dom::element b : blocks) {
        dom::object o;
        if (b.get_object().get(o) != simdjson::SUCCESS)
            continue;
        const auto type = stringAt(o, "type");
        if (type == std::optional<std::string_view>("tool_result")) {
            dom::element c;
            // A result without content still becomes a message with an empty text, so its error
            // flag is not lost.
            QString text = o["content"].get(c) == simdjson::SUCCESS ? resultText(c) : QString();
            Message* m = base(Kind::ToolResult, std::move(text));
            bool error = false;
            m->isError = o["is_error"].get_bool().get(error) == simdjson::SUCCESS && error;
        } else if (type == std::optional<std::string_view>("text")) {
            // promptText took no prompt from this content, so text found among its blocks is shown
            // as Meta, not as something the user asked.
            if (auto t = stringAt(o, "text"); t && !str(*t).trimmed().isEmpty())
                base(Kind::Meta, str(*t).trimmed());
        }
    }
}

// Fills the line's id and usage before it looks at the content, so an answer with no content at
// all still reports its tokens. Each non-blank text, thinking or tool_use block then becomes a
// message of its own, all with the same model and time.
void addAssistant(Line& out, dom::object message, qint64 lineNumber,
                  const std::optional<Instant>& time)
{
    out.assistant = true;
    QString model;
    if (auto m = stringAt(message, "model"))
        model = str(*m);
    if (auto id = stringAt(message, "id"))
        out.messageId = str(*id);
    dom::object usage;
    if (message["usage"].get_object().get(usage) == simdjson::SUCCESS) {
        out.hasUsage = true;
        out.usage.model = model;
        // 0 stands for "no time"; attachUsage and addUsage leave a message's time unset when they
        // see it.
        out.usage.date = time.value_or(0);
        out.usage.input = countAt(usage, "input_tokens");
        out.usage.output = countAt(usage, "output_tokens");
        out.usage.cacheWrite = countAt(usage, "cache_creation_input_tokens");
        out.usage.cacheRead = countAt(usage, "cache_read_input_tokens");
        // The one-hour part of the writes, as the session reader takes it.
        dom::object creation;
        // Kept between 0 and cacheWrite, since it is a part of that count: 500 one-hour tokens
        // beside 300 written are taken as 300.
        if (usage["cache_creation"].get_object().get(creation) == simdjson::SUCCESS)
            out.usage.cacheWrite1h = std::max<qint64>(
                0, std::min(countAt(creation, "ephemeral_1h_input_tokens"), out.usage.cacheWrite));
    }
    // As in addUser, the pointer is good only until the next message is added; the tool_use branch
    // finishes with it before the loop goes on.
    auto add = [&](Kind kind, QString text) {
        Message m;
        m.line = lineNumber;
        m.assistant = true;
        m.kind = kind;
        m.text = std::move(text);
        m.model = model;
        m.time = time;
        out.messages.push_back(std::move(m));
        return &out.messages.back();
    };
    dom::element content;
    if (message["content"].get(content) != simdjson::SUCCESS)
        return;
    std::string_view s;
    if (content.get_string().get(s) == simdjson::SUCCESS) {
        // Only the test for blankness trims; the text itself is kept as written, so its
        // indentation survives.
        if (!str(s).trimmed().isEmpty())
            add(Kind::Text, str(s));
        return;
    }
    dom::array blocks;
    if (content.get_array().get(blocks) != simdjson::SUCCESS)
        return;
    for (dom::element b : blocks) {
        dom::object o;
        if (b.get_object().get(o) != simdjson::SUCCESS)
            continue;
        const auto type = stringAt(o, "type");
        if (!type)
            continue;
        if (*type == "text") {
            if (auto t = stringAt(o, "text"); t && !str(*t).trimmed().isEmpty())
                add(Kind::Text, str(*t));
        } else if (*type == "thinking") {
            if (auto t = stringAt(o, "thinking"); t && !str(*t).trimmed().isEmpty())
                add(Kind::Thinking, str(*t));
        } else if (*type == "tool_use") {
            dom::element input;
            // A call without an input keeps an empty object, so the message's text is valid JSON
            // either way.
            std::string inputJson = "{}";
            if (o["input"].get(input) == simdjson::SUCCESS)
                inputJson = simdjson::minify(input);
            Message* m = add(Kind::ToolUse, str(inputJson));
            if (auto name = stringAt(o, "name"))
                m->tool = str(*name);
            m->summary = inputSummary(inputJson);
        }
    }
}

} // namespace

// The switch has no default, so a compiler can warn when a Kind is added without a name. The
// return after it serves values outside the enum.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Prompt:
        return QStringLiteral("prompt");
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::Thinking:
        return QStringLiteral("thinking");
    case Kind::ToolUse:
        return QStringLiteral("tool_use");
    case Kind::ToolResult:
        return QStringLiteral("tool_result");
    case Kind::Meta:
        return QStringLiteral("meta");
    }
    return {};
}

// Reads a Claude line. Bytes that do not parse, or a line without a type or a message object, give
// an empty Line rather than an error. A missing or unreadable timestamp does not stop the line
// from being read; its messages just have no time.
Line parseLine(std::string_view bytes, qint64 lineNumber)
{
    Line out;
    // One parser per thread, kept between lines.
    thread_local dom::parser parser;
    dom::element doc;
    if (parseDocument(parser, bytes, doc) != simdjson::SUCCESS)
        return out;
    dom::object line;
    if (doc.get_object().get(line) != simdjson::SUCCESS)
        return out;
    std::optional<Instant> time;
    if (auto t = stringAt(line, "timestamp"))
        time = Timestamps::timestamp(*t);
    const auto type = stringAt(line, "type");
    dom::object message;
    if (!type || line["message"].get_object().get(message) != simdjson::SUCCESS)
        return out;
    if (*type == "user") {
        bool meta = false;
        const bool isMeta = line["isMeta"].get_bool().get(meta) == simdjson::SUCCESS && meta;
        addUser(out, message, isMeta, lineNumber, time);
    } else if (*type == "assistant") {
        addAssistant(out, message, lineNumber, time);
        if (out.hasUsage && !time)
            out.usage.date = 0;
        // A request that failed: Claude Code writes the API's error as an answer.
        bool apiError = false;
        // Runs after addAssistant, as the flag belongs to the whole line and has to reach every
        // message made from it.
        if (line["isApiErrorMessage"].get_bool().get(apiError) == simdjson::SUCCESS && apiError)
            for (Message& m : out.messages)
                m.isError = true;
    }
    return out;
}

// Gives the id that parseLine would store in messageId, without building any messages. The quoted
// word can also stand in a user's text, so a hit in the bytes only earns the line a full parse,
// and its type then decides. Empty when the line is no answer or has no id.
QString assistantMessageId(std::string_view bytes)
{
    // Most lines are no answer: those are told by their bytes alone.
    if (bytes.find("\"assistant\"") == std::string_view::npos)
        return {};
    thread_local dom::parser parser;
    dom::element doc;
    if (parseDocument(parser, bytes, doc) != simdjson::SUCCESS)
        return {};
    dom::object line;
    dom::object message;
    if (doc.get_object().get(line) != simdjson::SUCCESS ||
        !isString(stringAt(line, "type"), "assistant") ||
        line["message"].get_object().get(message) != simdjson::SUCCESS)
        return {};
    const auto id = stringAt(message, "id");
    return id ? str(*id) : QString();
}

// The agent decides first, then the file name where one agent has several formats. An agent not
// named here is read as Claude.
Format formatOf(const QString& agent, const QString& file)
{
    if (agent == QLatin1String("codex"))
        return Format::Codex;
    // Does not hold for ".jsonl" names, which end in another letter; those are read line by line.
    const bool json = file.endsWith(QLatin1String(".json"));
    if (agent == QLatin1String("gemini"))
        return json ? Format::GeminiObject : Format::GeminiLines;
    if (agent == QLatin1String("copilot"))
        return Format::Copilot;
    if (agent == QLatin1String("opencode"))
        return Format::OpenCode;
    if (agent == QLatin1String("qwen")) {
        // Versions before 0.5 wrote Gemini CLI's chats (tmp/<hash>/chats/session-*).
        if (json)
            return Format::GeminiObject;
        const QString name = file.mid(file.lastIndexOf(u'/') + 1);
        return name.startsWith(QLatin1String("session-")) ? Format::GeminiLines : Format::Qwen;
    }
    return Format::Claude;
}

// Claude's case breaks out of the switch to the overload above; the other formats return from
// their case.
Line parseLine(Format format, std::string_view bytes, qint64 lineNumber)
{
    switch (format) {
    case Format::Claude:
        break;
    case Format::Codex:
        return CodexConversation::parseLine(bytes, lineNumber);
    case Format::GeminiLines:
    case Format::GeminiObject:
        return GeminiConversation::parseLine(bytes, lineNumber);
    case Format::Copilot:
        return CopilotConversation::parseLine(bytes, lineNumber);
    case Format::Qwen:
        return QwenConversation::parseLine(bytes, lineNumber);
    case Format::OpenCode:
        return {};
    }
    return parseLine(bytes, lineNumber);
}

// Lines of one answer share a message id, and only the last of them should show the usage, or it
// would be counted more than once. With ids A, A, B the first line gives false and the second
// true. A line without an id, or with no answer after it, stands for itself.
bool usageEnds(const Line& line, const std::optional<QString>& nextAssistantId)
{
    if (!line.assistant || !line.hasUsage)
        return false;
    if (line.messageId.isEmpty() || !nextAssistantId)
        return true;
    return *nextAssistantId != line.messageId;
}

void attachUsage(Line& line, qint64 lineNumber)
{
    if (!line.hasUsage)
        return;
    if (line.messages.empty()) {
        // Usage without anything to show: an empty answer still cost tokens.
        Message m;
        m.line = lineNumber;
        m.assistant = true;
        m.kind = Kind::Text;
        m.model = line.usage.model;
        if (line.usage.date != 0)
            m.time = line.usage.date;
        line.messages.push_back(std::move(m));
    }
    // The last piece the assistant wrote (a Gemini message ends with its
    // tools' results).
    auto last = std::find_if(line.messages.rbegin(), line.messages.rend(),
                             [](const Message& m) { return m.assistant; });
    // The message made above ensures that the list is not empty, so back() is valid when no piece
    // is the assistant's.
    Message& m = last != line.messages.rend() ? *last : line.messages.back();
    m.hasUsage = true;
    m.usage = line.usage;
}

std::vector<PlacedUsage>
placeOnAnswers(const std::vector<std::pair<qsizetype, UsageRecord>>& records,
               const std::vector<qsizetype>& answers, const std::vector<qsizetype>& prompts,
               qsizetype lookahead)
{
    std::vector<PlacedUsage> out;
    out.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const qsizetype line = records[i].first;
        qsizetype row = line;
        if (!std::binary_search(answers.begin(), answers.end(), line)) {
            const auto answer = std::upper_bound(answers.begin(), answers.end(), line);
            const auto prompt = std::upper_bound(prompts.begin(), prompts.end(), line);
            // The next record written on a line after this one's.
            qsizetype nextRecord = -1;
            // Records on this same line are passed over, so several of them move to the answer
            // together.
            for (size_t k = i + 1; k < records.size() && nextRecord < 0; ++k)
                if (records[k].first > line)
                    nextRecord = records[k].first;
            // A prompt in between means that the answer belongs to a later turn, and a later
            // record at or before the answer has the better claim to it. In both cases the record
            // stays on its own line.
            if (answer != answers.end() && *answer - line <= lookahead &&
                (prompt == prompts.end() || *prompt > *answer) &&
                (nextRecord < 0 || nextRecord > *answer))
                row = *answer;
        }
        out.push_back({row, records[i].second});
    }
    // Moved records can be out of order by now. The stable sort keeps records of one row in the
    // order they were given.
    std::stable_sort(out.begin(), out.end(),
                     [](const PlacedUsage& a, const PlacedUsage& b) { return a.row < b.row; });
    return out;
}

// Unlike attachUsage, never replaces usage that a message already has. Two records for a line with
// one answer give the answer the first and a new, empty message the second.
void addUsage(Line& line, const UsageRecord& usage, qint64 lineNumber)
{
    const auto last = std::find_if(line.messages.rbegin(), line.messages.rend(),
                                   [](const Message& m) { return m.assistant; });
    if (last != line.messages.rend() && !last->hasUsage) {
        Message& m = *last;
        m.hasUsage = true;
        m.usage = usage;
        if (m.model.isEmpty())
            m.model = usage.model;
        return;
    }
    // Usage without a piece of its own to show on: an empty answer.
    Message m;
    m.line = lineNumber;
    m.assistant = true;
    m.kind = Kind::Text;
    m.model = usage.model;
    if (usage.date != 0)
        m.time = usage.date;
    m.hasUsage = true;
    m.usage = usage;
    line.messages.push_back(std::move(m));
}

// Picks one line to stand for a tool call: a command given as words, then the first preferred key
// with a non-blank string, then the first such string of any field. Empty when there is none.
// Input that is itself a JSON string is its own summary.
QString inputSummary(std::string_view inputJson)
{
    // Must not be the parser of parseLine: addAssistant calls this while it still walks that
    // parser's document, and a new parse would invalidate the blocks left to read.
    thread_local dom::parser parser;
    dom::element doc;
    if (parseDocument(parser, inputJson, doc) != simdjson::SUCCESS)
        return {};
    dom::object o;
    if (doc.get_object().get(o) != simdjson::SUCCESS) {
        std::string_view s;
        return doc.get_string().get(s) == simdjson::SUCCESS ? firstLine(str(s)) : QString();
    }
    static constexpr std::string_view preferred[] = {
        "file_path", "absolute_path", "notebook_path", "pattern",     "path",   "command",
        "cmd",       "url",           "query",         "description", "prompt", "skill"};
    // A command given as its words (["bash", "-lc", "make"]): the script.
    if (dom::array words; o["command"].get_array().get(words) == simdjson::SUCCESS) {
        QStringList parts;
        for (dom::element w : words)
            if (std::string_view s; w.get_string().get(s) == simdjson::SUCCESS)
                parts << str(s);
        // Only the exact three-word form loses its shell: ["bash", "-lc", "make"] gives "make",
        // while ["ls", "-a"] gives "ls -a".
        if (parts.size() == 3 && parts[1] == QLatin1String("-lc"))
            parts = parts.mid(2);
        if (!parts.join(u' ').trimmed().isEmpty())
            return firstLine(parts.join(u' '));
    }
    for (std::string_view key : preferred) {
        if (auto s = stringAt(o, key); s && !str(*s).trimmed().isEmpty()) {
            QString text = firstLine(str(*s));
            if (key == "pattern")
                if (auto p = stringAt(o, "path"))
                    text += QStringLiteral(" in ") + firstLine(str(*p));
            return text;
        }
    }
    for (auto field : o) {
        std::string_view s;
        if (field.value.get_string().get(s) == simdjson::SUCCESS && !str(s).trimmed().isEmpty())
            return firstLine(str(s));
    }
    return {};
}

// The folder is named after the transcript without its extension: /p/abc.jsonl has its sub-agents
// in /p/abc/subagents.
QStringList subAgentFiles(const QString& transcript)
{
    const qsizetype slash = transcript.lastIndexOf(u'/');
    QString name = transcript.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    const QString folder = transcript.left(slash + 1) + name + QStringLiteral("/subagents");
    QStringList files;
    for (const QString& f : Listing::transcripts(folder))
        files << folder + u'/' + f;
    // Sorted so that the result does not depend on the order of the listing.
    std::sort(files.begin(), files.end());
    return files;
}

// The way back from subAgentFiles: /p/abc/subagents/agent-1.jsonl gives /p/abc.jsonl. A path of
// any other shape comes back unchanged.
QString parentTranscript(const QString& file)
{
    const qsizetype name = file.lastIndexOf(u'/');
    static const QLatin1String subagents("/subagents");
    if (name < 0 || !file.endsWith(QLatin1String(".jsonl")) ||
        QStringView(file).left(name).endsWith(subagents) == false)
        return file;
    const qsizetype folder = name - subagents.size();
    const qsizetype id = file.lastIndexOf(u'/', folder - 1);
    // The session folder needs a name. For "/subagents/x.jsonl" folder is 0, and lastIndexOf from
    // -1 starts at the end of the string, so id lands behind folder; the difference is negative
    // and this test catches that too.
    if (id < 0 || folder - id <= 1)
        return file;
    return file.left(folder) + QStringLiteral(".jsonl");
}

// The bytes that name a sub-agent in its parent's transcript: for Claude, agent-7f.jsonl gives
// "agentId":"7f"; for Codex, the id that ends the file name. The name must end in ".jsonl", since
// six characters are cut off unchecked. Empty for other formats, and LineIndex::find answers -1 to
// an empty needle.
QByteArray subAgentMention(const QString& subAgentFile, Format format)
{
    if (format == Format::Codex) {
        QString name = subAgentFile.mid(subAgentFile.lastIndexOf(u'/') + 1);
        name.chop(int(sizeof(".jsonl") - 1));
        constexpr qsizetype idChars = 36; // a UUID
        return name.size() > idChars ? name.right(idChars).toUtf8() : QByteArray();
    }
    if (format != Format::Claude)
        return {};
    QString name = subAgentFile.mid(subAgentFile.lastIndexOf(u'/') + 1);
    name.chop(int(sizeof(".jsonl") - 1));
    if (name.startsWith(QLatin1String("agent-")))
        name.remove(0, 6);
    return "\"agentId\":\"" + name.toUtf8() + '"';
}

// Goes from the line at anchor, which holds the sub-agent's result, back to the tool call it
// answers, and takes the title from that call's input. Empty as soon as a step finds nothing.
QString subAgentTitle(int fd, const LineIndex& index, qsizetype anchor)
{
    if (fd < 0 || anchor < 0 || anchor >= index.count())
        return {};
    auto objectOf = [&](qsizetype line) {
        return QJsonDocument::fromJson(index.read(fd, line)).object();
    };
    auto blocksOf = [](const QJsonObject& line) {
        return line.value(QLatin1String("message"))
            .toObject()
            .value(QLatin1String("content"))
            .toArray();
    };
    // The result that named the sub-agent answers one tool call...
    QString callId;
    for (const QJsonValue& b : blocksOf(objectOf(anchor))) {
        const QJsonObject o = b.toObject();
        if (o.value(QLatin1String("type")).toString() == QLatin1String("tool_result")) {
            callId = o.value(QLatin1String("tool_use_id")).toString();
            break;
        }
    }
    if (callId.isEmpty())
        return {};
    // ...which an earlier line made, with what the sub-agent was to do.
    const qsizetype call =
        index.find(fd, QByteArray("\"id\":\"") + callId.toUtf8() + QByteArray("\""));
    // find gives the first line with the id. One after the anchor cannot be the call that the
    // anchor answers.
    if (call < 0 || call > anchor)
        return {};
    for (const QJsonValue& b : blocksOf(objectOf(call))) {
        const QJsonObject o = b.toObject();
        if (o.value(QLatin1String("type")).toString() != QLatin1String("tool_use") ||
            o.value(QLatin1String("id")).toString() != callId)
            continue;
        const QJsonObject input = o.value(QLatin1String("input")).toObject();
        // The description is preferred, as it tells the task; the type is used when that is blank.
        // simplified() also turns line breaks into spaces, so the title is one line.
        for (const char* key : {"description", "subagent_type"}) {
            const QString text = input.value(QLatin1String(key)).toString().simplified();
            if (!text.isEmpty())
                return text;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------

namespace {

constexpr qint64 fingerprintBytes = 4096;

using FileRange::preadAll;
using FileRange::readRange;

} // namespace

// Reads as many whole lines at once as fit into a chunk, so short lines do not cost a read each.
// The view handed to f is valid only during the call. A failed or short read ends the walk, and
// the lines from there on are not handed out.
void LineIndex::forEachLine(int fd, const std::function<void(qsizetype, std::string_view)>& f) const
{
    const qsizetype n = count();
    std::vector<char> buffer;
    for (qsizetype i = 0; i < n;) {
        const qint64 from = begin(i);
        qsizetype j = i;
        while (j < n && end(j) - from <= chunkBytes)
            ++j;
        // Not even one line fits: it is longer than a chunk and is read alone, into memory of its
        // own size.
        if (j == i) {
            const QByteArray bytes = read(fd, i);
            f(i, std::string_view(bytes.constData(), size_t(bytes.size())));
            ++i;
            continue;
        }
        const qint64 to = end(j - 1);
        buffer.resize(size_t(chunkBytes));
        if (preadAll(fd, buffer.data(), size_t(to - from), from) < to - from)
            return;
        for (qsizetype k = i; k < j; ++k)
            f(k, std::string_view(buffer.data() + (begin(k) - from), size_t(end(k) - begin(k))));
        i = j;
    }
}

// The offset after the line's last byte, its line feed left out. "ab\ncd" has starts 0 and 3 and
// size 5, so the ends are 2 and 5; with a final line feed the size is 6 and the last end is still
// 5. The index must hold at least one line.
qint64 LineIndex::end(qsizetype i) const
{
    if (i + 1 < count())
        return m_starts[size_t(i) + 1] - 1;
    return m_openLine ? m_size : m_size - 1;
}

void LineIndex::clear()
{
    m_starts.clear();
    m_size = 0;
    m_openLine = false;
    m_dev = m_ino = 0;
    m_mtime = 0;
    m_head.clear();
    m_tail.clear();
}

// Both parts are read at the offsets of the last scan, not at the file's present end, so a file
// that has only grown still matches.
bool LineIndex::fingerprintMatches(int fd) const
{
    if (readRange(fd, 0, m_head.size()) != m_head)
        return false;
    return readRange(fd, m_size - m_tail.size(), m_size) == m_tail;
}

// Has to follow a successful scan, which sets m_size. A file of up to 4 KiB is kept whole in both
// parts.
void LineIndex::takeFingerprint(int fd)
{
    m_head = readRange(fd, 0, std::min(m_size, fingerprintBytes));
    m_tail = readRange(fd, std::max<qint64>(0, m_size - fingerprintBytes), m_size);
}

// Appends the starts of the lines found from the given offset to the end of the file. m_openLine
// carries a line over from one chunk to the next, so a long line is recorded once. On failure
// m_starts may already have grown while m_size has not, so the caller must clear the index.
bool LineIndex::scan(int fd, qint64 from)
{
    std::unique_ptr<char[]> buffer(new char[size_t(chunkBytes)]);
    qint64 at = from;
    for (;;) {
        const ssize_t n = preadAll(fd, buffer.get(), size_t(chunkBytes), at);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        const char* p = buffer.get();
        const char* stop = p + n;
        while (p < stop) {
            // A start is recorded only once the line has a byte, so a final line feed does not add
            // an empty line.
            if (!m_openLine) {
                m_starts.push_back(at + (p - buffer.get()));
                m_openLine = true;
            }
            const void* nl = std::memchr(p, '\n', size_t(stop - p));
            if (!nl) {
                p = stop;
                break;
            }
            p = static_cast<const char*>(nl) + 1;
            m_openLine = false;
        }
        at += n;
    }
    m_size = at;
    return true;
}

// Brings the index up to date, reading only the new part where the file has merely grown. A first
// read counts as Grew. When a file that had lines can no longer be read, the answer is Replaced,
// so that the caller drops them, and Unreadable from the next call on.
LineIndex::Change LineIndex::update(const QString& file)
{
    const QByteArray native = QFile::encodeName(file);
    int fd;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG test
    // then turns it away. An open interrupted by a signal is tried again.
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        const bool had = count() > 0;
        clear();
        return had ? Change::Replaced : Change::Unreadable;
    }
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    const bool sameFile = m_size > 0 && quint64(st.st_dev) == m_dev && quint64(st.st_ino) == m_ino;
    const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The cheap comparisons come first, so the file's bytes are read only when they all hold.
    if (sameFile && qint64(st.st_size) == m_size && mtime == m_mtime && fingerprintMatches(fd))
        return Change::Same;
    if (sameFile && qint64(st.st_size) > m_size && fingerprintMatches(fd)) {
        // Grew: an unfinished last line is read again from its start.
        qint64 from = m_size;
        if (m_openLine) {
            // scan records this start again. Left in place, the line would be listed twice.
            from = m_starts.back();
            m_starts.pop_back();
            m_openLine = false;
        }
        // If this scan fails, control goes on to the full read below, whose clear() removes the
        // starts added so far.
        if (scan(fd, from)) {
            m_mtime = mtime;
            takeFingerprint(fd);
            return Change::Grew;
        }
    }
    const bool had = m_size > 0;
    clear();
    if (!scan(fd, 0)) {
        clear();
        return had ? Change::Replaced : Change::Unreadable;
    }
    m_dev = quint64(st.st_dev);
    m_ino = quint64(st.st_ino);
    m_mtime = mtime;
    takeFingerprint(fd);
    return had ? Change::Replaced : Change::Grew;
}

QByteArray LineIndex::read(int fd, qsizetype i) const
{
    if (i < 0 || i >= count())
        return {};
    return readRange(fd, begin(i), end(i));
}

// Gives the number of the first line with the needle, or -1. Each read reaches needle.size() - 1
// bytes into the next chunk, so a match across the border is found.
qsizetype LineIndex::find(int fd, const QByteArray& needle) const
{
    if (needle.isEmpty() || m_size == 0)
        return -1;
    const qint64 overlap = needle.size() - 1;
    qint64 at = 0;
    while (at < m_size) {
        const QByteArray chunk = readRange(fd, at, std::min(m_size, at + chunkBytes + overlap));
        if (chunk.isEmpty())
            return -1;
        const qsizetype hit = chunk.indexOf(needle);
        if (hit >= 0) {
            const qint64 offset = at + hit;
            // The first start beyond the match belongs to the line after it. With starts 0, 3 and
            // 8 and a match at 5, that is index 2, so the line is 1.
            auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
            return qsizetype(it - m_starts.begin()) - 1;
        }
        at += chunkBytes;
    }
    return -1;
}

} // namespace Conversation
