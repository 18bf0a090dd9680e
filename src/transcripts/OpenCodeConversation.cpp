/*
 * Turns a stored session's messages into conversation lines, from either a folder tree of JSON
 * files or a database. Reader settles which of the two it has once, by the file's suffix, and its
 * messages() gives the keys that message() takes back: file paths for the tree, ids for the
 * database. Both ways end in parseMessage(), which reads the message, then its parts in the order
 * given, and gathers their pieces in one line. The database connection is made at first need and
 * kept for later calls.
 */
#include "transcripts/OpenCodeConversation.h"

#include "transcripts/ConversationJson.h"
#include "transcripts/LineReader.h"
#include "transcripts/Listing.h"
#include "transcripts/OpenCodeStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace OpenCodeConversation {
namespace {

using namespace Conversation::json;
using Conversation::Kind;

// A file that cannot be opened gives the same empty bytes as an empty one, so callers cannot tell
// the two apart.
QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A message or a part; nothing larger than a line is read at once.
    return f.read(qint64(LineReader::maxLineBytes));
}

// A tool part's result: its output once completed, its error once failed.
void addTool(dom::object part, Pieces& pieces)
{
    dom::object state;
    if (part["state"].get_object().get(state) != simdjson::SUCCESS) {
        pieces.toolUse(part, "input", "tool"); // no input
        return;
    }
    // The input is in the state but the tool's name is on the part, so the name is set on the new
    // piece afterwards.
    pieces.toolUse(state, "input", "tool")->tool = str(stringAt(part, "tool").value_or(""));
    const auto status = stringAt(state, "status");
    // Any other status, or none, leaves the call without a result piece.
    if (isString(status, "completed"))
        pieces.add(Kind::ToolResult, str(stringAt(state, "output").value_or("")), false);
    else if (isString(status, "error"))
        pieces.add(Kind::ToolResult, str(stringAt(state, "error").value_or("")), false)->isError =
            true;
}

} // namespace

bool isStorageFile(const QString& file)
{
    return file.endsWith(QLatin1String(".json"));
}

QString sessionPath(const QString& file, const QString& sessionId)
{
    // "/d/o.db" and "ses_1" give "/d/o.db#ses_1", which sessionOfPath() splits again.
    return file + QStringLiteral("#") + sessionId;
}

std::optional<SessionRef> sessionOfPath(const QString& path)
{
    // OpenCode's session ids are "ses_" and letters and digits, which no
    // "#" of the file's own path is followed by.
    const qsizetype hash = path.lastIndexOf(u'#');
    // No "#" gives -1, and 0 would leave no file before it; both are refused.
    if (hash <= 0)
        return std::nullopt;
    const QString id = path.mid(hash + 1);
    // The prefix takes four characters, so a size of 5 asks for at least one after it.
    if (!id.startsWith(QLatin1String("ses_")) || id.size() < 5)
        return std::nullopt;
    // isLetterOrNumber() takes letters of other scripts too; the limit of 127 narrows it to ASCII.
    for (QChar c : id)
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 127)
            return std::nullopt;
    return SessionRef{path.left(hash), id};
}

// Drops the last three sections: "/s/session/p/ses_1.json" gives "/s". A path of fewer than four
// sections gives an empty string.
QString storageOf(const QString& sessionFile)
{
    // <storage>/session/<project>/<id>.json
    return sessionFile.section(u'/', 0, -4);
}

QString storageSessionId(const QString& sessionFile)
{
    QString name = sessionFile.section(u'/', -1);
    if (name.endsWith(QLatin1String(".json")))
        name.chop(5);
    return name;
}

// The line stays empty when the message is no JSON object or its role is neither "user" nor
// "assistant". A part that cannot be parsed is skipped alone; the others still add their pieces.
Conversation::Line parseMessage(std::string_view message, const QList<QByteArray>& parts,
                                qint64 ordinal, std::optional<qint64> createdMs)
{
    Conversation::Line out;
    dom::element doc;
    dom::object data;
    if (parseDocument(parser(), message, doc) != simdjson::SUCCESS ||
        doc.get_object().get(data) != simdjson::SUCCESS)
        return out;
    const auto role = stringAt(data, "role");
    const bool assistant = isString(role, "assistant");
    if (!assistant && !isString(role, "user"))
        return out;
    std::optional<Instant> time;
    dom::object times;
    if (data["time"].get_object().get(times) == simdjson::SUCCESS) {
        double ms = 0;
        if (times["created"].get_double().get(ms) == simdjson::SUCCESS)
            time = ms / 1000.0;
    }
    // The message's own time wins over the caller's. Both are in milliseconds and become seconds:
    // 1500 gives 1.5.
    if (!time && createdMs)
        time = double(*createdMs) / 1000.0;
    const QString messageId = str(stringAt(data, "id").value_or(""));
    Pieces pieces{out, ordinal, time, str(stringAt(data, "modelID").value_or(""))};
    auto add = [&](Kind kind, QString text, bool fromAssistant) {
        return pieces.add(kind, std::move(text), fromAssistant);
    };

    // The parts one after the other, with a parser of their own: the
    // message's stays valid.
    thread_local dom::parser partParser;
    // Each parse replaces the part document before it, so a part must be used up within its own
    // turn. The views keep the raw bytes for the usage record after the loop and point into
    // `parts`, which owns them.
    std::vector<std::string_view> partViews;
    for (const QByteArray& p : parts) {
        partViews.emplace_back(p.constData(), size_t(p.size()));
        dom::element pdoc;
        dom::object part;
        if (parseDocument(partParser, partViews.back(), pdoc) != simdjson::SUCCESS ||
            pdoc.get_object().get(part) != simdjson::SUCCESS)
            continue;
        const auto type = stringAt(part, "type");
        if (!type)
            continue;
        if (*type == "text") {
            const auto text = stringAt(part, "text");
            if (!text || str(*text).trimmed().isEmpty())
                continue;
            bool synthetic = false;
            if (part["synthetic"].get_bool().get(synthetic) != simdjson::SUCCESS)
                synthetic = false;
            // Blank text was dropped above for both roles. An answer's text keeps its outer white
            // space, while a user's is trimmed.
            if (assistant)
                add(Kind::Text, str(*text), true);
            else
                add(synthetic ? Kind::Meta : Kind::Prompt, str(*text).trimmed(), false);
        } else if (*type == "reasoning" && assistant) {
            const QString text = str(stringAt(part, "text").value_or("")).trimmed();
            if (!text.isEmpty())
                add(Kind::Thinking, text, true);
        } else if (*type == "tool") {
            addTool(part, pieces);
        } else if (*type == "file" && !assistant) {
            // An attached file: its name, else where it is.
            const auto name = stringAt(part, "filename");
            // The url stands in only when there is no filename string; an empty filename does not
            // fall back to it.
            const QString text = str(name ? *name : stringAt(part, "url").value_or(""));
            if (!text.isEmpty())
                add(Kind::Meta, text, false);
        }
    }
    if (assistant) {
        // A failed answer says why.
        dom::object error, errorData;
        // The message inside the error's data is preferred to the error's name; with neither, no
        // piece is added.
        if (data["error"].get_object().get(error) == simdjson::SUCCESS) {
            QString text;
            if (error["data"].get_object().get(errorData) == simdjson::SUCCESS)
                text = str(stringAt(errorData, "message").value_or(""));
            if (text.isEmpty())
                text = str(stringAt(error, "name").value_or(""));
            if (!text.isEmpty())
                add(Kind::Meta, text, false)->isError = true;
        }
        out.assistant = true;
        out.messageId = messageId;
        // Usage comes after the parts and the error because it belongs on the last assistant
        // piece, which is not settled earlier.
        if (const auto record = OpenCodeStore::recordOf(message, partViews, createdMs))
            Conversation::addUsage(out, *record, ordinal);
    }
    return out;
}

Reader::Reader(const QString& file) : m_file(file), m_storage(isStorageFile(file)) {}

Reader::~Reader() = default;

std::optional<QStringList> Reader::messages(const QString& sessionId)
{
    if (m_storage) {
        const QString dir = storageOf(m_file) + QStringLiteral("/message/") + sessionId;
        QStringList names = Listing::entries(dir);
        // Only the file names are compared, so the oldest message comes first as long as ids sort
        // by age.
        names.sort();
        QStringList out;
        for (const QString& name : names)
            if (name.endsWith(QLatin1String(".json")))
                out.append(dir + u'/' + name);
        return out;
    }
    // A connection that is not open is replaced, so a database that failed to open earlier is
    // tried again on the next call.
    if (!m_db || !m_db->isOpen())
        m_db = std::make_unique<OpenCodeStore::Connection>(m_file);
    return m_db->messageIds(sessionId);
}

std::optional<std::vector<Reader::Child>> Reader::children(const QString& sessionId)
{
    std::vector<Child> out;
    if (m_storage)
        return out;
    if (!m_db || !m_db->isOpen())
        m_db = std::make_unique<OpenCodeStore::Connection>(m_file);
    // Walks the tree level by level: if A started B and C, and B started D, the result is B, C, D.
    // The root counts as seen from the start, so a loop of parents ends and the session is not
    // listed as its own child.
    QSet<QString> seen{sessionId};
    QStringList pending{sessionId};
    while (!pending.isEmpty()) {
        const QString parent = pending.takeFirst();
        const std::optional<QStringList> children = m_db->children(parent);
        // One failed query discards what was gathered, so a caller does not take part of the tree
        // for the whole.
        if (!children)
            return std::nullopt;
        for (const QString& id : *children) {
            if (seen.contains(id))
                continue;
            seen.insert(id);
            out.push_back({id, parent});
            pending.append(id);
        }
    }
    return out;
}

std::optional<Reader::Version> Reader::version(const QString& sessionId)
{
    if (m_storage) {
        const QString dir = storageOf(m_file) + QStringLiteral("/message/") + sessionId;
        const QFileInfo info(dir);
        // A session without a message folder has the version 0, 0 rather than none, and differs
        // from it once the folder exists.
        if (!info.isDir())
            return Version{};
        const std::optional<QStringList> messages = this->messages(sessionId);
        return Version{qint64(messages ? messages->size() : 0),
                       info.lastModified().toMSecsSinceEpoch()};
    }
    if (!m_db || !m_db->isOpen())
        m_db = std::make_unique<OpenCodeStore::Connection>(m_file);
    const auto v = m_db->partsVersion(sessionId);
    if (!v)
        return std::nullopt;
    return Version{v->first, v->second};
}

QHash<QString, QString> Reader::messagesNaming(const QString& sessionId,
                                               const QStringList& sessionIds)
{
    if (m_storage)
        return {};
    if (!m_db || !m_db->isOpen())
        m_db = std::make_unique<OpenCodeStore::Connection>(m_file);
    // A database that cannot be read gives the same empty answer as one where no message names the
    // ids.
    return m_db->messagesNaming(sessionId, sessionIds).value_or(QHash<QString, QString>());
}

Conversation::Line Reader::message(const QString& message, qint64 ordinal)
{
    if (m_storage) {
        const QByteArray data = readSmallFile(message);
        QString id = message.section(u'/', -1);
        // Takes off ".json", which messages() makes sure of: "/s/message/ses_1/msg_1.json" leads
        // to the parts in "/s/part/msg_1".
        id.chop(5);
        const QString partDir = storageOf(m_file) + QStringLiteral("/part/") + id;
        QStringList names = Listing::entries(partDir);
        names.sort();
        QList<QByteArray> parts;
        for (const QString& name : names)
            if (name.endsWith(QLatin1String(".json")))
                parts.append(readSmallFile(partDir + u'/' + name));
        // No fallback time is passed here, so a stored message without its own creation time has
        // none.
        return parseMessage(std::string_view(data.constData(), size_t(data.size())), parts,
                            ordinal);
    }
    if (!m_db || !m_db->isOpen())
        m_db = std::make_unique<OpenCodeStore::Connection>(m_file);
    const std::optional<OpenCodeStore::StoredMessage> m = m_db->message(message);
    if (!m)
        return {};
    return parseMessage(std::string_view(m->data.constData(), size_t(m->data.size())), m->parts,
                        ordinal, m->createdMs);
}

} // namespace OpenCodeConversation
