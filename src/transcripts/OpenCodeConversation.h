#pragma once

#include "transcripts/Conversation.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace OpenCodeStore {
class Connection;
}

// The conversation of an OpenCode session, one message at a time: a user's
// prompt (its text parts; synthetic ones and attached files as notes), an
// answer's reasoning, text and tool calls with their input and output. A
// session lives in the database (a session id of it) or, for older
// versions, in the JSON storage (storage/session/<project>/<id>.json with
// storage/message/<id>/ and storage/part/<message>/).
namespace OpenCodeConversation {

// Whether a session's file is one of the JSON storage (a .json file) rather
// than a database.
bool isStorageFile(const QString& file);

// The messages of one message from its data and its parts' data (in id
// order), `ordinal` being its 1-based place in the session. An answer's
// usage, as the session reader makes it, is on its last assistant piece.
Conversation::Line parseMessage(std::string_view message, const QList<QByteArray>& parts,
                                qint64 ordinal, std::optional<qint64> createdMs = std::nullopt);

// Reads the messages of the sessions of one file: a database's by id, a
// storage session's by the path of its message file.
class Reader {
public:
    explicit Reader(const QString& file);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The messages of session `sessionId`, oldest first: message ids, or
    // message files; none when the file cannot be read now (a database
    // locked: try again later).
    std::optional<QStringList> messages(const QString& sessionId);
    // The sub-agent sessions of a database session, at any depth, each with
    // the session that started it, in the order they started; none when
    // the database cannot be read now.
    struct Child {
        QString id;
        QString parent;
    };
    std::optional<std::vector<Child>> children(const QString& sessionId);
    // What changes when a session's messages or parts do: the number of its
    // parts (storage: of its messages) and the latest time_updated (storage:
    // its message folder's modification time); none when it cannot be read.
    struct Version {
        qint64 count = 0;
        qint64 stamp = 0;
        friend bool operator==(const Version&, const Version&) = default;
    };
    std::optional<Version> version(const QString& sessionId);
    // Which of a session's messages names each of `sessionIds` in one of
    // its parts (those named by none are left out).
    QHash<QString, QString> messagesNaming(const QString& sessionId, const QStringList& sessionIds);
    // One message (an id or a message file) as parseMessage() gives it.
    Conversation::Line message(const QString& message, qint64 ordinal);

private:
    QString m_file;
    bool m_storage = false;
    std::unique_ptr<OpenCodeStore::Connection> m_db;
};

// The name by which the search index knows an OpenCode session: its file
// (the database, or the storage session file) and its id, as one path; and
// the file and id of such a name (none for any other path).
QString sessionPath(const QString& file, const QString& sessionId);
struct SessionRef {
    QString file;
    QString id;
};
std::optional<SessionRef> sessionOfPath(const QString& path);

// The storage folder of a storage session file: the folder above session/.
QString storageOf(const QString& sessionFile);
// The id of a storage session file (its name without ".json").
QString storageSessionId(const QString& sessionFile);

} // namespace OpenCodeConversation
