#pragma once

#include "catalogue/CatalogueLoader.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/Session.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

// How the history store packs what it keeps into blobs: unsigned LEB128
// varints (zig-zag for signed numbers), texts as a length and their UTF-8
// bytes, instants as their eight bytes. A session's records: the distinct
// model names once, then per record the date as the change in milliseconds
// from the record before (or, for a date that milliseconds do not give back
// exactly, a mark and its eight bytes), the model's number and the five
// counts. Every unpack checks what it reads and gives none for a blob that
// does not hold what it should.
namespace HistoryPacking {

// Model names read back share their text: one pool serves a whole load.
using NamePool = QHash<QByteArray, QString>;

QByteArray packSession(const Session& s);
std::optional<Session> unpackSession(QByteArrayView blob, NamePool& names);

QByteArray packRollout(const CodexRollout::Rollout& r);
std::optional<CodexRollout::Rollout> unpackRollout(QByteArrayView blob, NamePool& names);

QByteArray packChat(const GeminiChat::Chat& c);
std::optional<GeminiChat::Chat> unpackChat(QByteArrayView blob, NamePool& names);

// A list of (path, identity) pairs: the sub-agent transcripts seen beside a
// transcript.
QByteArray packFiles(const QList<QPair<QString, FileIdentity>>& files);
std::optional<QList<QPair<QString, FileIdentity>>> unpackFiles(QByteArrayView blob);

QByteArray packIdentity(const FileIdentity& id);
std::optional<FileIdentity> unpackIdentity(QByteArrayView blob);

// The pieces, for the store's own layouts.
class Writer {
public:
    void number(quint64 v);
    void signedNumber(qint64 v);
    void real(double v);
    void text(const QString& s);
    void bytes(QByteArrayView b); // a length, then the bytes
    void optionalReal(const std::optional<double>& v);
    void records(const QList<UsageRecord>& records);
    void session(const Session& s);
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

class Reader {
public:
    explicit Reader(QByteArrayView in) : m_in(in) {}
    bool number(quint64& v);
    bool signedNumber(qint64& v);
    bool real(double& v);
    bool text(QString& s);
    bool bytes(QByteArrayView& b);
    bool optionalReal(std::optional<double>& v);
    bool records(QList<UsageRecord>& records, NamePool& names);
    bool session(Session& s, NamePool& names);
    bool atEnd() const { return m_at == m_in.size(); }

private:
    QByteArrayView m_in;
    qsizetype m_at = 0;
};

} // namespace HistoryPacking
