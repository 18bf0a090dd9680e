#include "transcripts/ClaudeTranscript.h"

#include "transcripts/JsonValues.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>

#include <simdjson.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ondemand = simdjson::ondemand;

namespace ClaudeTranscript {
namespace {

// ---------------------------------------------------------------------------
// Model names repeat on every assistant line; records share one QString per
// distinct name, process-wide.

QString internModel(std::string_view name)
{
    static QMutex mutex;
    static QHash<QByteArray, QString> pool;
    const QByteArray key = QByteArray::fromRawData(name.data(), qsizetype(name.size()));
    QMutexLocker lock(&mutex);
    auto it = pool.constFind(key);
    if (it != pool.constEnd())
        return *it;
    QByteArray owned(name.data(), qsizetype(name.size()));
    return *pool.insert(owned, QString::fromUtf8(owned));
}

// A per-file front for internModel: a transcript names one or two models.
class ModelNames {
public:
    QString get(std::string_view name)
    {
        for (const auto& [bytes, text] : m_seen)
            if (bytes == name)
                return text;
        m_seen.emplace_back(std::string(name), internModel(name));
        return m_seen.back().second;
    }

private:
    std::vector<std::pair<std::string, QString>> m_seen;
};

// ---------------------------------------------------------------------------
// JSON value and UTF-8 helpers, shared with the other readers. simdjson has
// validated every string we see.

using JsonValues::countOf;
using JsonValues::stringOf;
using JsonValues::trimmed;
using JsonValues::typeOf;

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// What one line yields. Strings point into the parser's string buffer and
// stay valid until the parser reads the next line.

struct Content {
    enum Kind { None, Text, Blocks } kind = None;
    std::string_view text;               // Kind::Text
    bool toolResult = false;             // Kind::Blocks
    std::vector<std::string_view> texts; // Kind::Blocks

    void reset()
    {
        kind = None;
        text = {};
        toolResult = false;
        texts.clear();
    }
};

// Message id -> record slot: open addressing over (tag, slot) pairs of eight
// bytes, so that a lookup touches one flat array and looks further only when
// the tag (the upper half of the id's hash) matches. The index hands out the
// slots first(), first() + 1, ... in order. An id is known by its 64-bit
// hash alone: two ids of one transcript that share one (odds of about one in
// 10^12 for ten thousand messages) would be taken for one message. Keeping
// the hash rather than the text keeps the index of a long history small,
// since a read that may go on later holds it. Slots and tags are 32-bit: a
// transcript would need four billion messages to run out.
class IdIndex {
public:
    explicit IdIndex(size_t first = 0) : m_first(first) {}

    static uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>()(id); }

    // Starts loading the entry where the search for an id of hash `h` (from
    // hashOf) begins. In a long transcript the table outgrows the caches:
    // asking early, while the rest of the line is read, hides the miss.
    void prefetch(uint64_t h) const
    {
        if (!m_table.empty())
            __builtin_prefetch(m_table.data() + (h & (m_table.size() - 1)));
    }

    // The slot of the id of hash `h` (from hashOf), or none.
    std::optional<size_t> find(uint64_t h) const
    {
        if (m_table.empty())
            return std::nullopt;
        const uint32_t tag = tagOf(h);
        const size_t mask = m_table.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Entry& e = m_table[i];
            if (e.tag == 0)
                return std::nullopt;
            if (e.tag == tag && m_hashes[e.slot] == h)
                return m_first + e.slot;
        }
    }

    // The slot of the id of hash `h`, or the next free slot after adding it.
    size_t findOrAdd(uint64_t h)
    {
        if ((count() + 1) * 2 > m_table.size())
            rehash(std::max<size_t>(64, m_table.size() * 2));
        const uint32_t tag = tagOf(h);
        const size_t mask = m_table.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& e = m_table[i];
            if (e.tag == 0) {
                e = {tag, uint32_t(count())};
                m_hashes.push_back(h);
                return m_first + e.slot;
            }
            if (e.tag == tag && m_hashes[e.slot] == h)
                return m_first + e.slot;
        }
    }

    size_t first() const { return m_first; }
    size_t count() const { return m_hashes.size(); }
    size_t next() const { return m_first + count(); }

    // Each slot's id hash, in slot order.
    const std::vector<uint64_t>& hashes() const { return m_hashes; }

private:
    struct Entry {
        uint32_t tag = 0;  // 0 marks a free entry
        uint32_t slot = 0; // counted from m_first
    };
    static uint32_t tagOf(uint64_t h) { return uint32_t(h >> 32) | 1; }
    void rehash(size_t size)
    {
        std::vector<Entry> old = std::move(m_table);
        m_table.assign(size, Entry{});
        const size_t mask = size - 1;
        for (const Entry& e : old) {
            if (e.tag == 0)
                continue;
            size_t i = m_hashes[e.slot] & mask;
            while (m_table[i].tag != 0)
                i = (i + 1) & mask;
            m_table[i] = e;
        }
    }

    size_t m_first = 0;
    std::vector<Entry> m_table;     // empty until the first id
    std::vector<uint64_t> m_hashes; // each slot's id hash
};

// The ids of the reads before, for a read that goes on from them: their
// hashes sorted, each with its slot, twelve bytes an id. Made once, then
// only looked in.
class SettledIds {
public:
    // The ids of `earlier` (none: there are none) and those of `recent`,
    // whose slots follow them.
    SettledIds(const SettledIds* earlier, const IdIndex& recent) : m_next(recent.next())
    {
        std::vector<std::pair<uint64_t, uint32_t>> added;
        added.reserve(recent.count());
        for (size_t i = 0; i < recent.count(); ++i)
            added.push_back({recent.hashes()[i], uint32_t(recent.first() + i)});
        std::sort(added.begin(), added.end());
        const size_t before = earlier ? earlier->m_hashes.size() : 0;
        m_hashes.reserve(before + added.size());
        m_slots.reserve(before + added.size());
        size_t a = 0;
        size_t b = 0;
        while (a < before || b < added.size()) {
            if (b == added.size() || (a < before && earlier->m_hashes[a] < added[b].first)) {
                m_hashes.push_back(earlier->m_hashes[a]);
                m_slots.push_back(earlier->m_slots[a]);
                ++a;
            } else {
                m_hashes.push_back(added[b].first);
                m_slots.push_back(added[b].second);
                ++b;
            }
        }
    }

    // The slot of the id of hash `h`, or none.
    std::optional<size_t> find(uint64_t h) const
    {
        const auto it = std::lower_bound(m_hashes.begin(), m_hashes.end(), h);
        if (it == m_hashes.end() || *it != h)
            return std::nullopt;
        return m_slots[size_t(it - m_hashes.begin())];
    }

    size_t count() const { return m_hashes.size(); }
    size_t next() const { return m_next; }

private:
    std::vector<uint64_t> m_hashes; // sorted
    std::vector<uint32_t> m_slots;  // the slot of each hash
    size_t m_next = 0;              // the first slot after them
};

struct Line {
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> type;
    bool isMeta = false;
    bool hasMessage = false;
    Content content;
    // An assistant message's text, where it may be a limit notice.
    std::optional<std::string_view> noticeText;
    bool hasUsage = false;
    qint64 counts[4] = {0, 0, 0, 0}; // input, output, cache write, cache read
    qint64 cacheWrite1h = 0;         // as written; clamped into the record
    std::optional<std::string_view> model;
    std::optional<std::string_view> id;
    uint64_t idHash = 0;          // IdIndex::hashOf(*id)
    const IdIndex* ids = nullptr; // the index the id will be looked up in

    void reset()
    {
        timestamp.reset();
        type.reset();
        isMeta = false;
        resetMessage();
    }
    void resetMessage()
    {
        hasMessage = false;
        content.reset();
        noticeText.reset();
        hasUsage = false;
        std::fill(std::begin(counts), std::end(counts), 0);
        cacheWrite1h = 0;
        model.reset();
        id.reset();
        idHash = 0;
    }
};

// Throughout, a simdjson error other than a type mismatch means the line is
// not valid JSON; the walkers report it by returning false.

// A set of object keys to look for, each at most 32 bytes, kept as the
// little-endian words of its text with masks for the last partial word, so
// that a key is compared in place without a call to memcmp.
template <size_t N> class KeySet {
public:
    constexpr explicit KeySet(const std::array<std::string_view, N>& keys)
    {
        for (size_t i = 0; i < N; ++i) {
            const std::string_view k = keys[i];
            m_keys[i] = k;
            m_candidates[uint8_t(k[0])] |= uint8_t(1u << i);
            for (size_t b = 0; b < k.size(); ++b) {
                m_words[i][b / 8] |= uint64_t(uint8_t(k[b])) << (8 * (b % 8));
                m_masks[i][b / 8] |= uint64_t(0xFF) << (8 * (b % 8));
            }
        }
    }
    static_assert(N <= 8);
    // The keys that start with byte `c`, as a bit set.
    unsigned candidates(char c) const { return m_candidates[uint8_t(c)]; }
    constexpr std::string_view key(size_t i) const { return m_keys[i]; }
    // Whether the bytes at `raw` start with key i; `first` is raw's first word.
    bool startsWith(const char* raw, uint64_t first, size_t i) const
    {
        if ((first & m_masks[i][0]) != m_words[i][0])
            return false;
        for (size_t w = 1; w * 8 < m_keys[i].size(); ++w)
            if ((load(raw + 8 * w) & m_masks[i][w]) != m_words[i][w])
                return false;
        return true;
    }
    static uint64_t load(const char* p)
    {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap64(v);
        return v;
    }

private:
    std::string_view m_keys[N];
    uint64_t m_words[N][4] = {};
    uint64_t m_masks[N][4] = {};
    uint8_t m_candidates[256] = {};
};

// Which of `targets` a field's key is: its index, or -1 for any other key.
// Keys are compared in place; only a key that could hide an escape sequence
// (one that starts like a target, or with a backslash) is looked at further.
// `ok` turns false when the key is malformed.
template <size_t N> int keyIndex(ondemand::field& field, const KeySet<N>& targets, bool& ok)
{
    // The text is padded, so reading whole words past a shorter key is
    // safe; its closing quote then differs from the target.
    const char* raw = field.key().raw();
    unsigned candidates = targets.candidates(raw[0]);
    if (candidates == 0 && raw[0] != '\\')
        return -1;
    if (candidates != 0) {
        const uint64_t first = KeySet<N>::load(raw);
        do {
            const size_t i = size_t(std::countr_zero(candidates));
            if (targets.startsWith(raw, first, i) && raw[targets.key(i).size()] == '"')
                return int(i);
            candidates &= candidates - 1;
        } while (candidates != 0);
    }
    // The key starts like a target or with a backslash: it may spell a
    // target with escape sequences.
    size_t n = 0;
    while (raw[n] != '"' && raw[n] != '\\')
        ++n;
    if (raw[n] == '"')
        return -1;
    std::string_view key;
    if (!JsonValues::keyOf(field, key)) {
        ok = false;
        return -1;
    }
    for (size_t i = 0; i < N; ++i)
        if (key == targets.key(i))
            return int(i);
    return -1;
}

// The field of one step of an object iteration, used where it lies: copying
// it out of the result first costs a stalled load on every field. Only valid
// when the result holds no error.
ondemand::field& fieldOf(simdjson::simdjson_result<ondemand::field>& f)
{
    return const_cast<ondemand::field&>(std::as_const(f).value_unsafe());
}

bool readContent(ondemand::value& v, Content& c)
{
    c.reset();
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (t == ondemand::json_type::string) {
        if (!JsonValues::textOf(v, c.text))
            return false;
        c.kind = Content::Text;
        return true;
    }
    if (t != ondemand::json_type::array)
        return true;
    ondemand::array blocks;
    if (v.get_array().get(blocks))
        return false;
    bool allObjects = true;
    for (auto element : blocks) {
        ondemand::value block;
        if (std::move(element).get(block))
            return false;
        ondemand::json_type bt;
        if (!typeOf(block, bt))
            return false;
        if (bt != ondemand::json_type::object) {
            allObjects = false;
            continue; // skipped by the iteration
        }
        ondemand::object fields;
        if (block.get_object().get(fields))
            return false;
        std::optional<std::string_view> blockType, blockText;
        static constexpr KeySet<2> keys(std::array<std::string_view, 2>{"type", "text"});
        for (auto f : fields) {
            bool ok = f.error() == simdjson::SUCCESS;
            ondemand::field& field = fieldOf(f);
            const int k = ok ? keyIndex(field, keys, ok) : -1;
            if (k == 0)
                ok = ok && stringOf(field.value(), blockType);
            else if (k == 1)
                ok = ok && stringOf(field.value(), blockText);
            if (!ok)
                return false;
        }
        if (blockType == "tool_result")
            c.toolResult = true;
        else if (blockType == "text" && blockText)
            c.texts.push_back(*blockText);
    }
    if (allObjects)
        c.kind = Content::Blocks;
    return true;
}

// What a limit notice starts with, in lower case (the apostrophe also as
// U+2019).
constexpr std::string_view noticeStarts[] = {"claude ai usage limit reached",
                                             "you've hit your",
                                             "you\xE2\x80\x99ve hit your",
                                             "you have hit your",
                                             "5-hour limit reached",
                                             "weekly limit reached",
                                             "opus limit reached",
                                             "sonnet limit reached"};

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the raw JSON text of a string (from its opening quote on) may be a
// limit notice once unescaped: after leading white space its first bytes
// match the start of one, as far as they can be compared without
// unescaping. Assistant texts are many and long; only these few are
// unescaped.
bool mayBeNotice(std::string_view raw)
{
    size_t i = 1;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == ' ' || c == '\t')
            ++i;
        else if (c == '\\' && i + 1 < raw.size() &&
                 (raw[i + 1] == 'n' || raw[i + 1] == 't' || raw[i + 1] == 'r'))
            i += 2;
        else
            break;
    }
    for (const std::string_view start : noticeStarts) {
        size_t k = 0;
        while (k < start.size() && i + k < raw.size() && raw[i + k] != '\\' &&
               lowerAscii(raw[i + k]) == start[k])
            ++k;
        if (k == start.size() || (i + k < raw.size() && raw[i + k] == '\\'))
            return true;
    }
    return false;
}

// Whether the content array at `p` (its "[") is plainly no notice by its
// first bytes, in the compact form Claude Code writes: a first block
// {"type":"text","text":"…"} whose text begins with a byte that is no space,
// no escape, and starts none of the notices. Anything else is for the
// parser to tell. Reads at most up to the first byte that differs (at the
// latest the text's closing quote), so never past a whole line; a cut line
// has its padding behind it.
bool plainlyNoNotice(const char* p)
{
    static constexpr std::string_view lead = "[{\"type\":\"text\",\"text\":\"";
    if (std::memcmp(p, lead.data(), lead.size()) != 0)
        return false;
    const char* t = p + lead.size();
    const char first = lowerAscii(*t);
    if (first == ' ' || first == '\\' || first == '\t')
        return false;
    for (const std::string_view start : noticeStarts) {
        if (start[0] != first)
            continue;
        size_t k = 0;
        while (k < start.size() && t[k] != '\\' && lowerAscii(t[k]) == start[k])
            ++k;
        if (k == start.size() || t[k] == '\\')
            return false;
    }
    return true;
}

// A string value that may be a notice (see mayBeNotice), unescaped into
// `text`; other strings leave it empty.
bool readNoticeString(ondemand::value& v, std::optional<std::string_view>& text)
{
    if (!mayBeNotice(v.raw_json_token()))
        return true;
    return stringOf(v, text);
}

// The text of an assistant message's content that could be a limit notice:
// a string content, or the first "text" block of an array.
bool readNoticeText(ondemand::value& v, std::optional<std::string_view>& text)
{
    text.reset();
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (t == ondemand::json_type::string)
        return readNoticeString(v, text);
    if (t != ondemand::json_type::array)
        return true;
    ondemand::array blocks;
    if (v.get_array().get(blocks))
        return false;
    for (auto element : blocks) {
        ondemand::value block;
        if (std::move(element).get(block))
            return false;
        ondemand::json_type bt;
        if (!typeOf(block, bt))
            return false;
        if (bt != ondemand::json_type::object)
            continue;
        ondemand::object fields;
        if (block.get_object().get(fields))
            return false;
        std::optional<std::string_view> blockType, blockText;
        static constexpr KeySet<2> keys(std::array<std::string_view, 2>{"type", "text"});
        for (auto f : fields) {
            bool ok = f.error() == simdjson::SUCCESS;
            ondemand::field& field = fieldOf(f);
            const int k = ok ? keyIndex(field, keys, ok) : -1;
            if (k == 0) {
                ok = ok && stringOf(field.value(), blockType);
                // Another block than text: the rest of it is skipped by the
                // iteration of the blocks.
                if (ok && blockType != "text")
                    break;
            } else if (k == 1) {
                ondemand::json_type tt;
                ok = ok && typeOf(field.value(), tt);
                if (ok && tt == ondemand::json_type::string)
                    ok = readNoticeString(field.value(), blockText);
            }
            if (!ok)
                return false;
        }
        if (blockType == "text") {
            // The first text block decides; the rest is skipped by the
            // iteration of the message.
            text = blockText;
            return true;
        }
    }
    return true;
}

// The one-hour part of the cache writes: usage.cache_creation's
// "ephemeral_1h_input_tokens". Another type than an object counts as absent.
bool readCacheCreation(ondemand::value& v, qint64& oneHour)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    oneHour = 0;
    if (t != ondemand::json_type::object)
        return true;
    ondemand::object creation;
    if (v.get_object().get(creation))
        return false;
    static constexpr KeySet<1> keys(std::array<std::string_view, 1>{"ephemeral_1h_input_tokens"});
    for (auto f : creation) {
        bool ok = f.error() == simdjson::SUCCESS;
        ondemand::field& field = fieldOf(f);
        if (ok && keyIndex(field, keys, ok) == 0)
            ok = countOf(field.value(), oneHour);
        if (!ok)
            return false;
    }
    return true;
}

bool readUsage(ondemand::value& v, Line& line)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    line.hasUsage = false;
    std::fill(std::begin(line.counts), std::end(line.counts), 0);
    line.cacheWrite1h = 0;
    if (t != ondemand::json_type::object)
        return true;
    ondemand::object usage;
    if (v.get_object().get(usage))
        return false;
    line.hasUsage = true;
    static constexpr KeySet<5> keys(std::array<std::string_view, 5>{
        "input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens",
        "cache_creation"});
    for (auto f : usage) {
        bool ok = f.error() == simdjson::SUCCESS;
        ondemand::field& field = fieldOf(f);
        const int slot = ok ? keyIndex(field, keys, ok) : -1;
        if (slot == 4)
            ok = readCacheCreation(field.value(), line.cacheWrite1h);
        else if (ok && slot >= 0)
            ok = countOf(field.value(), line.counts[slot]);
        if (!ok)
            return false;
    }
    return true;
}

// `wantContent`: whether the prompt text may still matter for this line.
// `wantNotice`: whether a limit notice's text may matter for this line.
bool readMessage(ondemand::value& v, Line& line, bool wantContent, bool wantNotice)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    line.resetMessage();
    if (t != ondemand::json_type::object)
        return true;
    ondemand::object message;
    if (v.get_object().get(message))
        return false;
    line.hasMessage = true;
    static constexpr KeySet<4> keys(
        std::array<std::string_view, 4>{"content", "usage", "model", "id"});
    for (auto f : message) {
        bool ok = f.error() == simdjson::SUCCESS;
        ondemand::field& field = fieldOf(f);
        switch (ok ? keyIndex(field, keys, ok) : -1) {
        case 0:
            if (wantContent)
                ok = readContent(field.value(), line.content);
            else if (wantNotice) {
                const std::string_view token = field.value().raw_json_token();
                if (token.empty() || token[0] != '[' || !plainlyNoNotice(token.data()))
                    ok = readNoticeText(field.value(), line.noticeText);
            }
            break;
        case 1:
            ok = readUsage(field.value(), line);
            break;
        case 2:
            ok = stringOf(field.value(), line.model);
            break;
        case 3:
            ok = stringOf(field.value(), line.id);
            if (ok && line.id && line.ids) {
                line.idHash = IdIndex::hashOf(*line.id);
                line.ids->prefetch(line.idHash);
            }
            break;
        default:
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Reads the keys a transcript line is made of. False when the text is not a
// JSON object; only the values of the keys read are examined in full, the
// others are skipped by their brackets.
bool readLine(ondemand::document& doc, Line& line)
{
    line.reset();
    ondemand::object top;
    if (doc.get_object().get(top))
        return false;
    static constexpr KeySet<4> keys(
        std::array<std::string_view, 4>{"timestamp", "type", "isMeta", "message"});
    for (auto f : top) {
        bool ok = f.error() == simdjson::SUCCESS;
        ondemand::field& field = fieldOf(f);
        switch (ok ? keyIndex(field, keys, ok) : -1) {
        case 0:
            ok = stringOf(field.value(), line.timestamp);
            break;
        case 1:
            ok = stringOf(field.value(), line.type);
            break;
        case 2: {
            ondemand::json_type t;
            ok = typeOf(field.value(), t);
            line.isMeta = false;
            if (ok && t == ondemand::json_type::boolean)
                ok = field.value().get_bool().get(line.isMeta) == simdjson::SUCCESS;
            break;
        }
        case 3:
            // The prompt matters only on user lines, a notice only on
            // assistant lines; "type" usually comes first, and when it does
            // not the blocks are read anyway.
            ok = readMessage(field.value(), line, !line.type || *line.type == "user",
                             !line.type || *line.type == "assistant");
            break;
        default:
            break;
        }
        if (!ok)
            return false;
    }
    // Anything after the object makes the line invalid.
    return doc.current_location().error() != simdjson::SUCCESS;
}

// The prompt of a user message's content, before trimming; empty optional
// when there is none. `joined` holds the text of several blocks.
std::optional<std::string_view> rawPrompt(const Content& c, std::string& joined)
{
    switch (c.kind) {
    case Content::Text:
        return c.text;
    case Content::Blocks:
        if (c.toolResult || c.texts.empty())
            return std::nullopt;
        if (c.texts.size() == 1)
            return c.texts.front();
        joined.clear();
        for (size_t i = 0; i < c.texts.size(); ++i) {
            if (i)
                joined += '\n';
            joined.append(c.texts[i]);
        }
        return std::string_view(joined);
    case Content::None:
        break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Per-thread parsing state: the simdjson parser and the read buffer are kept
// between files so that a worker allocates them once.

struct Worker {
    ondemand::parser parser;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0; // usable bytes; SIMDJSON_PADDING more are allocated

    // Grows the buffer to hold `bytes`, keeping its first `keep` bytes.
    bool ensure(size_t bytes, size_t keep = 0)
    {
        if (bytes <= capacity)
            return true;
        size_t cap = std::max<size_t>(capacity, 4096);
        while (cap < bytes)
            cap *= 2;
        std::unique_ptr<char[]> grown(new (std::nothrow) char[cap + simdjson::SIMDJSON_PADDING]);
        if (!grown)
            return false;
        if (keep)
            std::memcpy(grown.get(), buffer.get(), keep);
        buffer = std::move(grown);
        capacity = cap;
        return true;
    }

    // Gives memory back after a file with a very long line.
    void shrink(size_t chunk)
    {
        constexpr size_t keep = size_t(8) << 20;
        if (capacity > std::max(keep, 2 * chunk)) {
            buffer.reset();
            capacity = 0;
        }
        if (parser.capacity() > keep)
            parser = ondemand::parser();
    }

    // Parses `len` bytes at `p`; `room` bytes are readable from `p`, which is
    // at least len + SIMDJSON_PADDING.
    simdjson::simdjson_result<ondemand::document> iterate(const char* p, size_t len, size_t room)
    {
        if (parser.capacity() < len) {
            size_t cap = std::max<size_t>(parser.capacity(), 4096);
            while (cap < len)
                cap *= 2;
            if (parser.allocate(cap) != simdjson::SUCCESS &&
                parser.allocate(len) != simdjson::SUCCESS)
                return simdjson::MEMALLOC;
        }
        return JsonValues::iterate(parser, p, len, room);
    }
};

Worker& worker()
{
    thread_local Worker w;
    return w;
}

class Fd {
public:
    explicit Fd(const QString& path)
    {
        const QByteArray native = path.toUtf8();
        // Non-blocking, so that a FIFO named like a transcript cannot stall
        // the open; only regular files are read (a device could be endless).
        do
            m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        while (m_fd < 0 && errno == EINTR);
        struct stat st;
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

    // Bytes read (0 at the end), or -1 on error.
    ssize_t read(char* into, size_t max) const
    {
        ssize_t n;
        do
            n = ::read(m_fd, into, max);
        while (n < 0 && errno == EINTR);
        return n;
    }

private:
    int m_fd = -1;
};

// Accumulates the session of one transcript, line by line. A copy is cheap:
// the records are shared until either copy changes them, and the ids of all
// but the latest lines lie in an index the copies share.
class SessionBuilder {
public:
    void add(const Line& line)
    {
        std::optional<Instant> t;
        if (line.timestamp)
            t = Timestamps::timestamp(*line.timestamp);
        if (t) {
            if (!m_start || *t < *m_start)
                m_start = t;
            if (!m_end || *t > *m_end)
                m_end = t;
        }
        if (!line.type)
            return;
        if (*line.type == "user")
            addUser(line);
        else if (*line.type == "assistant") {
            addAssistant(line, t);
            addNotice(line, t);
        }
    }

    // The index new message ids are looked up in, for prefetching.
    const IdIndex* ids() const { return &m_recent; }

    // Moves the recent ids into the shared index once they are many next to
    // it, so that a copy stays small while the shared part grows by doubling.
    void settle()
    {
        if (m_recent.count() == 0 || (m_shared && m_recent.count() * 8 <= m_shared->count()))
            return;
        m_shared = std::make_shared<const SettledIds>(m_shared.get(), m_recent);
        m_recent = IdIndex(m_shared->next());
    }

    // The first record slot that an add() changed or appended since the
    // last call, or -1 when none did; starts counting anew.
    qsizetype takeFirstTouched()
    {
        const qsizetype first = m_firstTouched;
        m_firstTouched = -1;
        return first;
    }

    // Whether finish() gives the records in slot order, as they are kept.
    bool inSlotOrder() const { return m_plain.isEmpty() && m_descents == 0; }

    // Gives back the room the record lists grew by, and the scratch text.
    // A builder that is to go on growing (`growing`: reads on from it are
    // expected) keeps room for them instead, up to what one growth gives, or
    // each read on would copy its records to grow them and, squeezed, to
    // shrink them again; `makeRoom` (after a whole read) makes sure of at
    // least an eighth more.
    void squeeze(bool growing, bool makeRoom)
    {
        auto tight = [growing, makeRoom](QList<UsageRecord>& l) {
            const qsizetype n = l.size();
            if (!growing) {
                // A catalogue holds every list for as long as it runs: a
                // copy now costs less than the room kept.
                if (l.capacity() > n)
                    l.squeeze();
                return;
            }
            if (l.capacity() > 2 * n + 64)
                l.squeeze();
            if (makeRoom && n > 0 && l.capacity() < n + n / 8 + 16)
                l.reserve(n + n / 4 + 64);
        };
        tight(m_keyed);
        tight(m_plain);
        std::string().swap(m_joined); // scratch, as large as the longest prompt
    }

    std::optional<Session> finish(const QString& file) const
    {
        if (!m_start)
            return std::nullopt;
        Session s;
        QString name = file.mid(file.lastIndexOf(u'/') + 1);
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0)
            name.truncate(dot);
        s.id = name;
        s.agent = QStringLiteral("claude");
        s.file = file;
        s.start = *m_start;
        s.end = *m_end;
        s.firstPrompt = m_firstPrompt;
        s.turns = m_turns;
        s.notices = m_notices;
        std::stable_sort(s.notices.begin(), s.notices.end(),
                         [](const LimitNotice& a, const LimitNotice& b) { return a.at < b.at; });
        auto byDate = [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; };
        if (inSlotOrder()) {
            // The usual case: the session shares the list with the builder.
            s.records = m_keyed;
        } else {
            s.records.reserve(m_keyed.size() + m_plain.size());
            s.records.append(m_keyed);
            s.records.append(m_plain);
            std::stable_sort(s.records.begin(), s.records.end(), byDate);
        }
        return s;
    }

private:
    void addUser(const Line& line)
    {
        if (line.isMeta || !line.hasMessage)
            return;
        const std::optional<std::string_view> raw = rawPrompt(line.content, m_joined);
        if (!raw)
            return;
        const std::string_view text = trimmed(*raw);
        if (text.empty() || startsWith(text, "<command-") || startsWith(text, "<local-command") ||
            startsWith(text, "Caveat:"))
            return;
        ++m_turns;
        if (m_firstPrompt.isEmpty())
            m_firstPrompt = QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    void addAssistant(const Line& line, std::optional<Instant> t)
    {
        if (!line.hasMessage || !line.hasUsage)
            return;
        UsageRecord r;
        if (t)
            r.date = *t;
        else if (m_start)
            r.date = *m_start;
        else
            r.date = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        if (line.model)
            r.model = m_models.get(*line.model);
        r.input = line.counts[0];
        r.output = line.counts[1];
        r.cacheWrite = line.counts[2];
        r.cacheRead = line.counts[3];
        // The one-hour writes are a part of all cache writes.
        r.cacheWrite1h = std::max<qint64>(0, std::min(line.cacheWrite1h, r.cacheWrite));
        if (line.id) {
            // The lines of one message usually follow each other: check the
            // previous id before the index.
            size_t slot;
            if (m_hasLast && m_lastId == *line.id) {
                slot = m_lastSlot;
            } else {
                const uint64_t h = line.idHash ? line.idHash : IdIndex::hashOf(*line.id);
                std::optional<size_t> known;
                if (m_shared)
                    known = m_shared->find(h);
                slot = known ? *known : m_recent.findOrAdd(h);
                m_lastId.assign(*line.id);
                m_hasLast = true;
            }
            own(m_keyed);
            const qsizetype at = qsizetype(slot);
            if (at == m_keyed.size()) {
                m_keyed.append(std::move(r));
                m_descents += descentsAround(at);
            } else {
                // The last line of a message gives its counts, the first its
                // time: the lines of one message are streamed seconds apart,
                // but a resumed session writes its earlier messages again at
                // the time of the resume.
                r.date = m_keyed[at].date;
                m_keyed[at] = std::move(r);
            }
            m_lastSlot = slot;
            if (m_firstTouched < 0 || at < m_firstTouched)
                m_firstTouched = at;
        } else {
            own(m_plain);
            m_plain.push_back(std::move(r));
        }
    }

    void addNotice(const Line& line, std::optional<Instant> t)
    {
        std::optional<std::string_view> text = line.noticeText;
        if (!text && line.content.kind == Content::Text)
            text = line.content.text;
        else if (!text && line.content.kind == Content::Blocks && !line.content.texts.empty())
            text = line.content.texts.front();
        if (!text)
            return;
        std::optional<LimitNotice> n = limitNotice(*text, t ? *t : m_start.value_or(0));
        if (!n)
            return;
        // A resumed session writes its earlier messages again: a notice
        // counts once per message.
        if (line.id) {
            if (std::find(m_noticeIds.cbegin(), m_noticeIds.cend(), *line.id) != m_noticeIds.cend())
                return;
            m_noticeIds.emplace_back(*line.id);
        }
        m_notices.append(std::move(*n));
    }

    // A list shared with an earlier copy is copied before it changes, with
    // some room to grow: growing a shared list would copy it again.
    static void own(QList<UsageRecord>& list)
    {
        if (!list.isDetached())
            list.reserve(list.size() + list.size() / 32 + 64);
    }

    // How many of the neighbours of keyed record `at` are out of date order
    // with it.
    qsizetype descentsAround(qsizetype at) const
    {
        const UsageRecord* k = m_keyed.constData();
        return (at > 0 && k[at - 1].date > k[at].date) +
               (at + 1 < m_keyed.size() && k[at].date > k[at + 1].date);
    }

    std::optional<Instant> m_start, m_end;
    QString m_firstPrompt;
    qint64 m_turns = 0;
    bool m_hasLast = false;
    std::string m_lastId;
    size_t m_lastSlot = 0;
    std::shared_ptr<const SettledIds> m_shared; // the ids of earlier reads
    IdIndex m_recent;                        // ids added since, slots after the shared ones
    QList<UsageRecord> m_keyed;              // by slot: in order of first appearance
    qsizetype m_descents = 0;                // neighbours in m_keyed out of date order
    qsizetype m_firstTouched = -1;           // see takeFirstTouched()
    QList<UsageRecord> m_plain;              // in file order
    ModelNames m_models;
    std::string m_joined;
    QList<LimitNotice> m_notices;         // in file order
    std::vector<std::string> m_noticeIds; // the message ids of m_notices
};

uint64_t hashOfBytes(const char* p, size_t n)
{
    return std::hash<std::string_view>()(std::string_view(p, n));
}

// Bytes hashed at the start of a file and before the point a read ended, to
// tell later whether the file still begins with what was read.
constexpr size_t checkBytes = 4096;

} // namespace

// What a parse learnt of a file: where it stopped, what the bytes before
// that looked like, and the session of the whole lines up to there.
struct ParseState {
    quint64 device = 0;
    quint64 inode = 0;
    size_t maxLine = 0; // the limit the lines were read with
    qint64 size = 0;    // the file's size and modification time when read
    qint64 mtimeNs = 0;
    qint64 offset = 0;     // after the last line feed read; the end when skipping
    bool skipping = false; // inside a line longer than maxLine
    qint64 headLength = 0;
    uint64_t headHash = 0; // of the bytes [0, headLength)
    qint64 tailLength = 0;
    uint64_t tailHash = 0; // of the bytes [offset - tailLength, offset)
    // What the session handed out with this state held beyond the builder's:
    // the first record slot its unfinished last line changed (-1: none), and
    // whether its records were in slot order.
    qsizetype unfinishedSlot = -1;
    bool inSlotOrder = true;
    qsizetype sessionRecords = 0; // how many records that session had
    SessionBuilder builder;
};

namespace {

// Reads exactly `n` bytes at `offset`; false on an error or a short read.
bool readAt(int fd, qint64 offset, char* into, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, into + done, n - done, off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

qint64 mtimeOf(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Whether the open file still holds what `state` read, so that reading can
// go on from its offset.
bool stillHolds(const Fd& fd, const struct stat& st, const ParseState& state, size_t maxLine,
                Worker& w)
{
    if (quint64(st.st_dev) != state.device || quint64(st.st_ino) != state.inode ||
        qint64(st.st_size) < state.offset || state.maxLine != maxLine)
        return false;
    // An append always grows the file: the same size written again is a
    // rewrite, which may have changed any byte.
    if (qint64(st.st_size) == state.size && mtimeOf(st) != state.mtimeNs)
        return false;
    const size_t n = size_t(std::max(state.headLength, state.tailLength));
    if (!w.ensure(std::max<size_t>(n, 1)))
        return false;
    char* p = w.buffer.get();
    return readAt(fd.get(), 0, p, size_t(state.headLength)) &&
           hashOfBytes(p, size_t(state.headLength)) == state.headHash &&
           readAt(fd.get(), state.offset - state.tailLength, p, size_t(state.tailLength)) &&
           hashOfBytes(p, size_t(state.tailLength)) == state.tailHash;
}

} // namespace

Resumed detail::parseFrom(const QString& file, std::shared_ptr<const ParseState> previous,
                          size_t maxLine, size_t chunk, bool following)
{
    Resumed out;
    const Fd fd(file);
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return out;
    chunk = std::max<size_t>(chunk, 1);
    Worker& w = worker();

    auto state = std::make_shared<ParseState>();
    state->device = quint64(st.st_dev);
    state->inode = quint64(st.st_ino);
    state->maxLine = maxLine;
    state->size = qint64(st.st_size);
    state->mtimeNs = mtimeOf(st);

    // The buffer holds the file's bytes from `base` on: up to checkBytes
    // already handled, then the unfinished line from `lineStart` and the
    // bytes read after it; `scan` is where the search for "\n" resumes. Its
    // size stays within the chunk plus the longest line.
    qint64 base = 0;
    size_t lineStart = 0, scan = 0, end = 0;
    bool skipping = false; // inside a line longer than maxLine
    bool headDone = false;
    bool failed = !w.ensure(chunk + checkBytes);
    if (!failed && previous && stillHolds(fd, st, *previous, maxLine, w)) {
        // Go on where the last read ended, with the bytes checked before it
        // in front, as a read from the start would have them.
        out.resumed = true;
        if (previous.use_count() == 1) {
            // Nobody else holds the state: take its builder over rather than
            // share it, so that the records grow in place. (States are made
            // here, never as const objects.)
            state->builder = std::move(const_cast<ParseState&>(*previous).builder);
        } else {
            state->builder = previous->builder;
        }
        state->builder.takeFirstTouched();
        state->headLength = previous->headLength;
        state->headHash = previous->headHash;
        headDone = true;
        skipping = previous->skipping;
        base = previous->offset - previous->tailLength;
        lineStart = scan = end = size_t(previous->tailLength);
        // stillHolds() left the bytes before the offset at the buffer's front.
    }
    if (!failed && ::lseek(fd.get(), off_t(base + qint64(end)), SEEK_SET) < 0)
        failed = true;
    const qint64 readFrom = base + qint64(end);

    SessionBuilder& builder = state->builder;
    Line line;
    line.ids = builder.ids();
    auto parseLine = [&](size_t begin, size_t stop) {
        const char* p = w.buffer.get() + begin;
        ondemand::document d;
        return w.iterate(p, stop - begin, w.capacity + simdjson::SIMDJSON_PADDING - begin).get(d) ==
                   simdjson::SUCCESS &&
               readLine(d, line);
    };
    auto takeHead = [&] {
        if (!headDone && base == 0) {
            state->headLength = qint64(std::min(end, checkBytes));
            state->headHash = hashOfBytes(w.buffer.get(), size_t(state->headLength));
        }
        headDone = true;
    };

    while (!failed) {
        if (w.capacity - end < std::max<size_t>(chunk / 2, 1)) {
            // Keep the last checkBytes before the unfinished line.
            const size_t from = lineStart - std::min(lineStart, checkBytes);
            if (from > 0) {
                takeHead();
                std::memmove(w.buffer.get(), w.buffer.get() + from, end - from);
                base += qint64(from);
                end -= from;
                scan -= from;
                lineStart -= from;
            }
            if (w.capacity - end < std::max<size_t>(chunk / 2, 1) && !w.ensure(end + chunk, end)) {
                failed = true;
                break;
            }
        }
        const ssize_t n = fd.read(w.buffer.get() + end, std::min(chunk, w.capacity - end));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        end += size_t(n);
        while (scan < end) {
            const void* nl = std::memchr(w.buffer.get() + scan, '\n', end - scan);
            if (!nl) {
                scan = end;
                break;
            }
            const size_t at = size_t(static_cast<const char*>(nl) - w.buffer.get());
            // A line longer than the limit is skipped whole, however the
            // reads cut it.
            if (skipping)
                skipping = false;
            else if (at > lineStart && at - lineStart <= maxLine && parseLine(lineStart, at))
                builder.add(line);
            lineStart = scan = at + 1;
        }
        if (end - lineStart > maxLine || (skipping && end > lineStart)) {
            // Too long to parse: drop what is buffered of it and everything
            // up to the next line feed.
            skipping = true;
            lineStart = scan = end;
        }
    }
    if (failed) {
        w.shrink(chunk);
        return out;
    }
    // A write while the file was read (a truncation racing the read can even
    // show zeros in place of text) may have left bytes in the middle that the
    // two checked ends cannot vouch for: such a read gives its session but no
    // state to go on from, so the next read starts over.
    struct stat after;
    const bool steady =
        ::fstat(fd.get(), &after) == 0 && after.st_size == st.st_size &&
        after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
        after.st_ctim.tv_sec == st.st_ctim.tv_sec && after.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    takeHead();
    out.bytesRead = base + qint64(end) - readFrom;
    state->skipping = skipping;
    state->offset = base + qint64(lineStart);
    state->tailLength = qint64(std::min(lineStart, checkBytes));
    state->tailHash = hashOfBytes(w.buffer.get() + lineStart - size_t(state->tailLength),
                                  size_t(state->tailLength));
    builder.settle();
    builder.squeeze(following, following && !out.resumed);

    // The records that stayed as the previous read gave them: those before
    // the first slot that the lines read now, or that read's unfinished line,
    // changed; as long as both lists are in slot order.
    qsizetype touched = builder.takeFirstTouched();
    auto firstOf = [](qsizetype a, qsizetype b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
    bool ordered = builder.inSlotOrder();
    // An unfinished last line counts as it stands, but the state is of the
    // whole lines only: the next read takes it up again from its start.
    if (!skipping && end > lineStart && parseLine(lineStart, end)) {
        SessionBuilder withLast = builder;
        withLast.add(line);
        state->unfinishedSlot = withLast.takeFirstTouched();
        touched = firstOf(touched, state->unfinishedSlot);
        ordered = withLast.inSlotOrder();
        out.session = withLast.finish(file);
    } else {
        out.session = builder.finish(file);
    }
    state->inSlotOrder = ordered;
    state->sessionRecords = out.session ? out.session->records.size() : 0;
    if (out.resumed && out.session) {
        const qsizetype count = std::min(out.session->records.size(), previous->sessionRecords);
        touched = firstOf(touched, previous->unfinishedSlot);
        out.keptRecords = !ordered || !previous->inSlotOrder ? 0
                          : touched < 0                      ? count
                                                             : std::min(touched, count);
    }
    previous.reset();
    w.shrink(chunk);
    if (steady)
        out.state = std::move(state);
    return out;
}

std::optional<Session> detail::parse(const QString& file, size_t maxLine, size_t chunk)
{
    return parseFrom(file, nullptr, maxLine, chunk).session;
}

Resumed parseFrom(const QString& file, std::shared_ptr<const ParseState> previous, bool following)
{
    return detail::parseFrom(file, std::move(previous), maxLineBytes, chunkBytes, following);
}

std::optional<Session> parse(const QString& file)
{
    return detail::parse(file, maxLineBytes, chunkBytes);
}

namespace {

// The "cwd" string of one line, if it is a JSON object that has one.
std::optional<QString> cwdOf(Worker& w, const char* p, size_t len, size_t room)
{
    ondemand::document doc;
    ondemand::object top;
    if (w.iterate(p, len, room).get(doc) != simdjson::SUCCESS ||
        doc.get_object().get(top) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<std::string_view> found;
    static constexpr KeySet<1> keys(std::array<std::string_view, 1>{"cwd"});
    for (auto f : top) {
        bool ok = f.error() == simdjson::SUCCESS;
        ondemand::field& field = fieldOf(f);
        if (ok && keyIndex(field, keys, ok) == 0 && !found)
            ok = stringOf(field.value(), found);
        if (!ok)
            return std::nullopt;
    }
    if (!found || doc.current_location().error() == simdjson::SUCCESS)
        return std::nullopt;
    return QString::fromUtf8(found->data(), qsizetype(found->size()));
}

} // namespace

std::optional<QString> cwd(const QString& file)
{
    constexpr size_t limit = 262144;
    constexpr int maxPieces = 80;
    const Fd fd(file);
    if (fd.get() < 0)
        return std::nullopt;
    // Reads grow towards the limit only while no line has named the folder:
    // usually the first few KiB decide.
    const size_t room = limit + simdjson::SIMDJSON_PADDING;
    std::unique_ptr<char[]> bytes(new char[room]);
    Worker& w = worker();
    size_t size = 0;
    size_t begin = 0;
    size_t step = 16384;
    bool atEnd = false;
    int pieces = 0;
    while (pieces < maxPieces) {
        const void* nl =
            begin < size ? std::memchr(bytes.get() + begin, '\n', size - begin) : nullptr;
        if (!nl && !atEnd && size < limit) {
            const ssize_t n = fd.read(bytes.get() + size, std::min(step, limit - size));
            if (n <= 0)
                atEnd = true; // a read error leaves what was read so far
            else
                size += size_t(n);
            step = std::min(step * 2, limit);
            continue;
        }
        if (!nl && begin >= size)
            break;
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - bytes.get()) : size;
        if (end > begin) {
            ++pieces;
            if (auto found = cwdOf(w, bytes.get() + begin, end - begin, room - begin))
                return found;
        }
        begin = end + 1;
        if (!nl)
            break;
    }
    return std::nullopt;
}

std::optional<LimitNotice> limitNotice(std::string_view text, Instant at)
{
    const std::string_view t = trimmed(text);
    auto startsWithIgnoringCase = [&t](std::string_view start) {
        if (t.size() < start.size())
            return false;
        for (size_t i = 0; i < start.size(); ++i)
            if (lowerAscii(t[i]) != start[i])
                return false;
        return true;
    };
    if (std::none_of(std::begin(noticeStarts), std::end(noticeStarts), startsWithIgnoringCase))
        return std::nullopt;
    LimitNotice n;
    n.at = at;
    n.text = QString::fromUtf8(t.data(), qsizetype(t.size()));
    // "...|1759100000": the reset time in epoch seconds.
    size_t digits = 0;
    while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9')
        ++digits;
    if (digits >= 9 && digits <= 11 && digits < t.size() && t[t.size() - 1 - digits] == '|') {
        qint64 v = 0;
        for (size_t i = t.size() - digits; i < t.size(); ++i)
            v = v * 10 + (t[i] - '0');
        n.resetsAt = v;
    }
    return n;
}

std::optional<QString> promptText(std::optional<std::string_view> contentJson)
{
    if (!contentJson)
        return std::nullopt;
    // Wrap the value so that the reader of a line's content reads it.
    std::string doc;
    doc.reserve(contentJson->size() + 16 + simdjson::SIMDJSON_PADDING);
    doc = "{\"content\":";
    doc.append(*contentJson);
    doc += '}';
    const size_t len = doc.size();
    doc.resize(len + simdjson::SIMDJSON_PADDING);
    ondemand::parser parser;
    ondemand::document d;
    if (JsonValues::iterate(parser, doc.data(), len, doc.size()).get(d))
        return std::nullopt;
    ondemand::object top;
    if (d.get_object().get(top))
        return std::nullopt;
    Content content;
    for (auto f : top) {
        ondemand::field field;
        if (std::move(f).get(field) || !readContent(field.value(), content))
            return std::nullopt;
    }
    if (d.current_location().error() == simdjson::SUCCESS)
        return std::nullopt;
    std::string joined;
    const std::optional<std::string_view> raw = rawPrompt(content, joined);
    if (!raw)
        return std::nullopt;
    return QString::fromUtf8(raw->data(), qsizetype(raw->size()));
}

} // namespace ClaudeTranscript
