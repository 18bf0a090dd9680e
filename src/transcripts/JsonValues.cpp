#include "transcripts/JsonValues.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <deque>
#include <string>

namespace JsonValues {

namespace {

// The strings this thread decoded itself (those simdjson declines), kept
// until the thread starts its next document.
std::deque<std::string>& decoded()
{
    thread_local std::deque<std::string> strings;
    return strings;
}

// Keeps the decoding of `quoted` for the rest of the document.
bool decodeKept(std::string_view quoted, std::string_view& out)
{
    std::string text;
    if (!decodeString(quoted, text))
        return false;
    out = decoded().emplace_back(std::move(text));
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `s[i]`, or -1.
int escapedUnit(std::string_view s, size_t i)
{
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int d = hexDigit(s[k]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool isHigh(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLow(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The characters between the quotes of the string token that starts at
// `token` (white space may follow it), or none.
std::optional<std::string_view> quotedOf(std::string_view token)
{
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r'))
        token.remove_suffix(1);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::nullopt;
    return token.substr(1, token.size() - 2);
}

} // namespace

simdjson::simdjson_result<ondemand::document> iterate(ondemand::parser& parser, const char* p,
                                                      size_t len, size_t room)
{
    std::deque<std::string>& strings = decoded();
    if (!strings.empty())
        strings.clear();
    return parser.iterate(p, len, room);
}

bool decodeString(std::string_view s, std::string& out)
{
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t plain = std::min(s.find('\\', i), s.size());
        out.append(s, i, plain - i);
        i = plain;
        if (i == s.size())
            break;
        if (i + 1 == s.size())
            return false;
        const char e = s[i + 1];
        if (e != 'u') {
            static constexpr std::string_view from = "\"\\/bfnrt";
            static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
            const size_t k = from.find(e);
            if (k == std::string_view::npos)
                return false;
            out += to[k];
            i += 2;
            continue;
        }
        const int unit = escapedUnit(s, i);
        if (unit < 0)
            return false;
        i += 6;
        if (isHigh(unit)) {
            const int next = escapedUnit(s, i);
            if (isLow(next)) {
                appendUtf8(out,
                           0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(next) - 0xDC00));
                i += 6;
                continue;
            }
        }
        appendUtf8(out, isHigh(unit) || isLow(unit) ? 0xFFFD : uint32_t(unit));
    }
    return true;
}

bool withLoneSurrogatesReplaced(std::string_view json, std::string& out)
{
    bool replaced = false;
    std::string copy;
    for (size_t i = json.find('\\'); i != std::string_view::npos; i = json.find('\\', i)) {
        const int unit = escapedUnit(json, i);
        if (unit < 0) {
            i += 2; // another escape: its character is never a quote or escape
            continue;
        }
        if (isHigh(unit) && isLow(escapedUnit(json, i + 6))) {
            i += 12;
            continue;
        }
        if (isHigh(unit) || isLow(unit)) {
            if (!replaced)
                copy.assign(json);
            replaced = true;
            copy.replace(i, 6, "\\ufffd");
        }
        i += 6;
    }
    if (replaced)
        out = std::move(copy);
    return replaced;
}

bool keyOf(ondemand::field& field, std::string_view& key)
{
    // The raw key ends at its closing quote unless it holds an escape.
    const char* raw = field.key().raw();
    size_t n = 0;
    while (raw[n] != '"' && raw[n] != '\\')
        ++n;
    if (raw[n] == '"') {
        key = std::string_view(raw, n);
        return true;
    }
    const simdjson::error_code error = field.unescaped_key().get(key);
    if (error != simdjson::STRING_ERROR)
        return error == simdjson::SUCCESS;
    // The parser found the key's closing quote: one not escaped.
    while (raw[n] != '"')
        n += raw[n] == '\\' ? 2 : 1;
    return decodeKept(std::string_view(raw, n), key);
}

bool typeOf(ondemand::value& v, ondemand::json_type& t)
{
    return v.type().get(t) == simdjson::SUCCESS;
}

bool textOf(ondemand::value& v, std::string_view& out)
{
    const simdjson::error_code error = v.get_string().get(out);
    if (error != simdjson::STRING_ERROR)
        return error == simdjson::SUCCESS;
    const std::optional<std::string_view> quoted = quotedOf(v.raw_json_token());
    return quoted && decodeKept(*quoted, out);
}

bool stringOf(ondemand::value& v, std::optional<std::string_view>& out)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    out.reset();
    if (t != ondemand::json_type::string)
        return true;
    std::string_view s;
    if (!textOf(v, s))
        return false;
    out = s;
    return true;
}

namespace {

// Whether a raw token is a JSON integer literal (trailing white space allowed).
bool isIntegerToken(std::string_view t)
{
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    size_t i = 0;
    if (i < t.size() && t[i] == '-')
        ++i;
    // Rejects a lone "-" and a leading zero such as "01"; "-0" fails too, since more than its zero
    // is not the reason: the check compares against the token's full length only for a zero digit.
    if (i >= t.size() || t[i] < '0' || t[i] > '9' || (t[i] == '0' && i + 1 < t.size()))
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

bool isWhite(UChar32 c)
{
    return c < 0x80 ? (c == ' ' || (c >= 0x09 && c <= 0x0D)) : bool(u_isUWhiteSpace(c));
}

} // namespace

bool countOf(ondemand::value& v, qint64& out)
{
    out = 0;
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (t != ondemand::json_type::number)
        return true;
    ondemand::number n;
    if (v.get_number().get(n)) {
        // Integers beyond 64 bits are valid JSON that simdjson declines:
        // they count 0. Anything else is a malformed number.
        return isIntegerToken(v.raw_json_token());
    }
    switch (n.get_number_type()) {
    case ondemand::number_type::signed_integer:
        out = n.get_int64();
        break;
    case ondemand::number_type::floating_point_number: {
        const double d = n.get_double();
        // 1.5e3 counts as 1500 and 2.5 stays 0. The bounds lie just inside the qint64 range,
        // because converting a double beyond it is undefined.
        if (d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18)
            out = qint64(d);
        break;
    }
    default: // above the signed 64-bit range
        break;
    }
    return true;
}

std::string_view trimmed(std::string_view s)
{
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t begin = 0;
    int32_t end = int32_t(s.size());
    while (begin < end) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(p, i, end, c);
        // ICU gives a negative code point for ill-formed UTF-8; trimming stops there and keeps
        // those bytes.
        if (c < 0 || !isWhite(c))
            break;
        begin = i;
    }
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, begin, i, c);
        if (c < 0 || !isWhite(c))
            break;
        end = i;
    }
    return s.substr(size_t(begin), size_t(end - begin));
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString interned(std::string_view text)
{
    static QMutex mutex;
    static QHash<QByteArray, QString> pool;
    // Each thread keeps the strings it was given, so that the shared pool
    // (and its lock) is met once per string and thread: a reload asks for
    // the same few model names for every record, on every thread at once.
    thread_local QHash<QByteArray, QString> seen;
    thread_local QByteArray lastKey;
    thread_local QString lastValue;
    // Most often the same as the last one.
    if (std::string_view(lastKey.constData(), size_t(lastKey.size())) == text && !lastKey.isNull())
        return lastValue;
    const QByteArray key = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    if (const auto it = seen.constFind(key); it != seen.constEnd()) {
        lastKey = it.key();
        lastValue = *it;
        return lastValue;
    }
    QByteArray owned(text.data(), qsizetype(text.size()));
    QString value;
    {
        QMutexLocker lock(&mutex);
        auto it = pool.constFind(key);
        value = it != pool.constEnd() ? *it : *pool.insert(owned, toQString(text));
    }
    seen.insert(owned, value);
    lastKey = owned;
    lastValue = value;
    return value;
}

} // namespace JsonValues
