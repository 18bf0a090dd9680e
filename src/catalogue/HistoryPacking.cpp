/*
 * Turns sessions, rollouts, chats and file identities into compact byte strings and back. Each
 * pack function runs a Writer over its fields and takes the buffer; the matching unpack function
 * runs a Reader over the same fields in the same order. The blobs carry no field names, so a
 * change on one side alone makes stored blobs unreadable. A Reader method returns false at the
 * first thing that does not fit, and the unpack function then gives nothing, as it does when bytes
 * are left over.
 */
#include "catalogue/HistoryPacking.h"

#include <cmath>
#include <cstring>

namespace HistoryPacking {

namespace {

constexpr qsizetype kMaxCount = qsizetype(1) << 28; // more items than any blob could hold

// Folds the sign into the lowest bit, so that small numbers of either sign take few bytes: 0, -1,
// 1, -2 become 0, 1, 2, 3. Shifting a negative value right by 63 gives all ones, which flips the
// other bits.
quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// The milliseconds that give `t` back exactly, if any.
std::optional<qint64> exactMillis(double t)
{
    // Up to this bound t * 1000 stays under 2^53, where a double holds each whole number exactly,
    // and llround() cannot overflow.
    if (!std::isfinite(t) || std::abs(t) > 9.0e12)
        return std::nullopt;
    const qint64 ms = std::llround(t * 1000.0);
    const double back = double(ms) / 1000.0;
    // Compares bits, not values: -0.0 would come back as 0.0, which == calls equal, so it is left
    // to the eight-byte form.
    if (std::memcmp(&back, &t, sizeof t) != 0)
        return std::nullopt;
    return ms;
}

// The key is a deep copy, because the view points into a blob that may be gone while the pool
// lives on. Equal names then give strings that share one text.
QString internName(QByteArrayView utf8, NamePool& names)
{
    const QByteArray key = utf8.toByteArray();
    auto it = names.constFind(key);
    if (it == names.constEnd())
        it = names.insert(key, QString::fromUtf8(utf8));
    return *it;
}

} // namespace

// Seven bits go into each byte, lowest first, and the top bit says that more follow: 300 becomes
// 0xAC 0x02, while 0 still takes one byte.
void Writer::number(quint64 v)
{
    while (v >= 0x80) {
        m_out.append(char(v | 0x80));
        v >>= 7;
    }
    m_out.append(char(v));
}

void Writer::signedNumber(qint64 v)
{
    number(zigzag(v));
}

// memcpy keeps each bit of the value, in the byte order of the machine.
void Writer::real(double v)
{
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    m_out.append(b, sizeof v);
}

void Writer::bytes(QByteArrayView b)
{
    number(quint64(b.size()));
    m_out.append(b.data(), b.size());
}

void Writer::text(const QString& s)
{
    bytes(s.toUtf8());
}

void Writer::optionalReal(const std::optional<double>& v)
{
    number(v ? 1 : 0);
    if (v)
        real(*v);
}

void Writer::records(const QList<UsageRecord>& records)
{
    // Models are numbered by first appearance, so the reader arrives at the same numbers by
    // counting the names as they come.
    QHash<QString, quint64> models;
    QStringList order;
    for (const UsageRecord& r : records) {
        if (!models.contains(r.model)) {
            models.insert(r.model, quint64(order.size()));
            order.append(r.model);
        }
    }
    number(quint64(order.size()));
    for (const QString& m : order)
        text(m);
    number(quint64(records.size()));
    qint64 previous = 0;
    const QString* lastModel = nullptr;
    quint64 lastIndex = 0;
    for (const UsageRecord& r : records) {
        // The lowest bit tells the two date forms apart: a change is shifted left by one and so is
        // even, a raw date is marked 1. A date 250 ms after the one before gives zigzag 500,
        // written as 1000. A raw date leaves `previous` alone, and Reader::records() has to do the
        // same.
        if (const std::optional<qint64> ms = exactMillis(r.date)) {
            number(zigzag(*ms - previous) << 1);
            previous = *ms;
        } else {
            number(1);
            real(r.date);
        }
        if (!lastModel || *lastModel != r.model) {
            lastModel = &r.model;
            lastIndex = models.value(r.model);
        }
        number(lastIndex);
        signedNumber(r.input);
        signedNumber(r.output);
        signedNumber(r.cacheWrite);
        signedNumber(r.cacheRead);
        signedNumber(r.cacheWrite1h);
    }
}

void Writer::session(const Session& s)
{
    text(s.id);
    text(s.agent);
    text(s.file);
    real(s.start);
    real(s.end);
    text(s.firstPrompt);
    signedNumber(s.turns);
    number(quint64(s.otherFiles.size()));
    for (const QString& f : s.otherFiles)
        text(f);
    optionalReal(s.archived);
    records(s.records);
}

bool Reader::number(quint64& v)
{
    v = 0;
    // Shifts 0 to 63 allow ten bytes, enough for 64 bits. A tenth byte that still announces
    // another one is refused, as is input that ends early.
    for (int shift = 0; shift < 64; shift += 7) {
        if (m_at >= m_in.size())
            return false;
        const quint8 b = quint8(m_in[m_at++]);
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

bool Reader::signedNumber(qint64& v)
{
    quint64 u;
    if (!number(u))
        return false;
    v = unzigzag(u);
    return true;
}

bool Reader::real(double& v)
{
    if (m_in.size() - m_at < qsizetype(sizeof v))
        return false;
    std::memcpy(&v, m_in.data() + m_at, sizeof v);
    m_at += qsizetype(sizeof v);
    return true;
}

// Gives a view into the input, not a copy, so `b` lasts only as long as the blob. The length is
// compared as unsigned before the cast, so a huge one cannot turn negative.
bool Reader::bytes(QByteArrayView& b)
{
    quint64 n;
    if (!number(n) || n > quint64(m_in.size() - m_at))
        return false;
    b = m_in.sliced(m_at, qsizetype(n));
    m_at += qsizetype(n);
    return true;
}

bool Reader::text(QString& s)
{
    QByteArrayView b;
    if (!bytes(b))
        return false;
    s = QString::fromUtf8(b);
    return true;
}

bool Reader::optionalReal(std::optional<double>& v)
{
    quint64 has;
    if (!number(has) || has > 1)
        return false;
    v.reset();
    if (has) {
        double d;
        if (!real(d))
            return false;
        v = d;
    }
    return true;
}

bool Reader::records(QList<UsageRecord>& records, NamePool& names)
{
    quint64 modelCount;
    // Each name takes at least its length byte, so a count above the bytes left must be wrong. The
    // check comes before reserve(), which would otherwise ask for as much memory as a damaged
    // count says.
    if (!number(modelCount) || modelCount > quint64(m_in.size() - m_at))
        return false;
    QList<QString> models;
    models.reserve(qsizetype(modelCount));
    for (quint64 i = 0; i < modelCount; ++i) {
        QByteArrayView b;
        if (!bytes(b))
            return false;
        models.append(internName(b, names));
    }
    // kMaxCount is tested first so that count * 7 cannot overflow.
    quint64 count;
    // Each record takes at least seven bytes.
    if (!number(count) || count > quint64(kMaxCount) || count * 7 > quint64(m_in.size() - m_at))
        return false;
    records.clear();
    records.reserve(qsizetype(count));
    qint64 previous = 0;
    for (quint64 i = 0; i < count; ++i) {
        UsageRecord r;
        quint64 date;
        if (!number(date))
            return false;
        if (date == 1) {
            if (!real(r.date))
                return false;
        } else if (date & 1) {
            // Writer::records() writes no odd value but 1, so the blob is refused.
            return false;
        } else {
            previous += unzigzag(date >> 1);
            r.date = double(previous) / 1000.0;
        }
        quint64 model;
        if (!number(model) || model >= modelCount)
            return false;
        r.model = models[qsizetype(model)];
        if (!signedNumber(r.input) || !signedNumber(r.output) || !signedNumber(r.cacheWrite) ||
            !signedNumber(r.cacheRead) || !signedNumber(r.cacheWrite1h))
            return false;
        records.append(std::move(r));
    }
    return true;
}

bool Reader::session(Session& s, NamePool& names)
{
    quint64 others;
    if (!text(s.id) || !text(s.agent) || !text(s.file) || !real(s.start) || !real(s.end) ||
        !text(s.firstPrompt) || !signedNumber(s.turns) || !number(others) ||
        others > quint64(m_in.size() - m_at))
        return false;
    s.otherFiles.clear();
    for (quint64 i = 0; i < others; ++i) {
        QString f;
        if (!text(f))
            return false;
        s.otherFiles.append(f);
    }
    // The agents' names are a few literals: share them too.
    s.agent = internName(s.agent.toUtf8(), names);
    return optionalReal(s.archived) && records(s.records, names);
}

QByteArray packSession(const Session& s)
{
    Writer w;
    w.session(s);
    return w.take();
}

std::optional<Session> unpackSession(QByteArrayView blob, NamePool& names)
{
    Reader r(blob);
    Session s;
    if (!r.session(s, names) || !r.atEnd())
        return std::nullopt;
    return s;
}

QByteArray packRollout(const CodexRollout::Rollout& rollout)
{
    Writer w;
    w.session(rollout.session);
    w.text(rollout.cwd);
    w.text(rollout.parentThread);
    w.number(rollout.contextWindow ? 1 : 0);
    if (rollout.contextWindow)
        w.signedNumber(*rollout.contextWindow);
    return w.take();
}

std::optional<CodexRollout::Rollout> unpackRollout(QByteArrayView blob, NamePool& names)
{
    Reader r(blob);
    CodexRollout::Rollout out;
    quint64 hasWindow;
    if (!r.session(out.session, names) || !r.text(out.cwd) || !r.text(out.parentThread) ||
        !r.number(hasWindow) || hasWindow > 1)
        return std::nullopt;
    if (hasWindow) {
        qint64 window;
        if (!r.signedNumber(window))
            return std::nullopt;
        out.contextWindow = window;
    }
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

QByteArray packChat(const GeminiChat::Chat& chat)
{
    Writer w;
    w.text(chat.sessionId);
    w.optionalReal(chat.first);
    w.optionalReal(chat.last);
    w.number(quint64(chat.messages.size()));
    // The usages are gathered and written in one block after the messages, so a chat has a single
    // table of model names. The flag in each message lets unpackChat() bring the two together
    // again.
    QList<UsageRecord> usage;
    for (const GeminiChat::Message& m : chat.messages) {
        w.text(m.id);
        w.optionalReal(m.time);
        w.number(m.prompt ? 1 : 0);
        if (m.prompt)
            w.text(*m.prompt);
        w.number(m.usage ? 1 : 0);
        if (m.usage)
            usage.append(*m.usage);
    }
    w.records(usage);
    return w.take();
}

std::optional<GeminiChat::Chat> unpackChat(QByteArrayView blob, NamePool& names)
{
    Reader r(blob);
    GeminiChat::Chat chat;
    quint64 count;
    if (!r.text(chat.sessionId) || !r.optionalReal(chat.first) || !r.optionalReal(chat.last) ||
        !r.number(count) || count > quint64(blob.size()))
        return std::nullopt;
    // Positions of the messages flagged as having usage. With flags at messages 1 and 3 this is
    // [1, 3], and the second record goes to message 3. If the number of records differs, the blob
    // is refused.
    QList<qsizetype> withUsage;
    for (quint64 i = 0; i < count; ++i) {
        GeminiChat::Message m;
        quint64 hasPrompt;
        quint64 hasUsage;
        if (!r.text(m.id) || !r.optionalReal(m.time) || !r.number(hasPrompt) || hasPrompt > 1)
            return std::nullopt;
        if (hasPrompt) {
            QString prompt;
            if (!r.text(prompt))
                return std::nullopt;
            m.prompt = prompt;
        }
        if (!r.number(hasUsage) || hasUsage > 1)
            return std::nullopt;
        if (hasUsage)
            withUsage.append(chat.messages.size());
        chat.messages.append(std::move(m));
    }
    QList<UsageRecord> usage;
    if (!r.records(usage, names) || usage.size() != withUsage.size() || !r.atEnd())
        return std::nullopt;
    for (qsizetype i = 0; i < usage.size(); ++i)
        chat.messages[withUsage[i]].usage = usage[i];
    return chat;
}

QByteArray packIdentity(const FileIdentity& id)
{
    Writer w;
    w.number(id.device);
    w.number(id.inode);
    w.signedNumber(id.size);
    w.signedNumber(id.mtimeNs);
    w.signedNumber(id.ctimeNs);
    return w.take();
}

std::optional<FileIdentity> unpackIdentity(QByteArrayView blob)
{
    Reader r(blob);
    FileIdentity id;
    quint64 device;
    quint64 inode;
    if (!r.number(device) || !r.number(inode) || !r.signedNumber(id.size) ||
        !r.signedNumber(id.mtimeNs) || !r.signedNumber(id.ctimeNs) || !r.atEnd())
        return std::nullopt;
    id.device = device;
    id.inode = inode;
    return id;
}

QByteArray packFiles(const QList<QPair<QString, FileIdentity>>& files)
{
    Writer w;
    w.number(quint64(files.size()));
    for (const auto& [path, id] : files) {
        w.text(path);
        // The length in front lets unpackIdentity() get exactly its own bytes and insist on
        // reaching their end.
        w.bytes(packIdentity(id));
    }
    return w.take();
}

std::optional<QList<QPair<QString, FileIdentity>>> unpackFiles(QByteArrayView blob)
{
    Reader r(blob);
    quint64 count;
    if (!r.number(count) || count > quint64(blob.size()))
        return std::nullopt;
    QList<QPair<QString, FileIdentity>> out;
    for (quint64 i = 0; i < count; ++i) {
        QString path;
        QByteArrayView id;
        if (!r.text(path) || !r.bytes(id))
            return std::nullopt;
        const std::optional<FileIdentity> identity = unpackIdentity(id);
        if (!identity)
            return std::nullopt;
        out.append({path, *identity});
    }
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

} // namespace HistoryPacking
