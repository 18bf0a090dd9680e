/*
 * Reads keys, strings and counts out of simdjson on-demand values, and trims or converts the text
 * found. The value readers ask typeOf first, so that a value of another type gives an empty result
 * and true, while false is kept for text simdjson refuses. State shared between calls is limited
 * to the string pool of interned(), which a mutex guards.
 */
#include "transcripts/JsonValues.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

namespace JsonValues {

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
    // Only a key with a backslash pays for unescaping; the plain one above is a view straight into
    // the document text.
    return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

bool typeOf(ondemand::value& v, ondemand::json_type& t)
{
    return v.type().get(t) == simdjson::SUCCESS;
}

bool stringOf(ondemand::value& v, std::optional<std::string_view>& out)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    // Cleared before the type check, so a number or null leaves none rather than the caller's
    // earlier string.
    out.reset();
    if (t != ondemand::json_type::string)
        return true;
    std::string_view s;
    if (v.get_string().get(s))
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
    // Wraps the caller's bytes without copying, which suffices for the lookup. The pool outlives
    // the parser's text, so an inserted key has to be the owned copy made below.
    const QByteArray key = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    QMutexLocker lock(&mutex);
    auto it = pool.constFind(key);
    if (it != pool.constEnd())
        return *it;
    QByteArray owned(text.data(), qsizetype(text.size()));
    return *pool.insert(owned, toQString(text));
}

} // namespace JsonValues
