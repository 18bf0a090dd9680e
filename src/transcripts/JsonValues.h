#pragma once

#include <QString>
#include <QtGlobal>

#include <simdjson.h>

#include <optional>
#include <string_view>

// Small readers of simdjson on-demand values, shared by the agents' readers.
// Each returns false when the text is malformed (the line is then dropped);
// a value of another type than the one wanted is not an error and reads as
// absent. Strings point into the parser and live until its next document;
// the readers start every document with iterate() below.
//
// Every JSON string of the agents' files is decoded here (the conversation
// readers' documents through withLoneSurrogatesReplaced): simdjson refuses a
// string with a lone surrogate escape ("\ud83d", what an emoji cut in half
// becomes), and such a string reads with U+FFFD in the escape's place.
namespace JsonValues {

namespace ondemand = simdjson::ondemand;

// Starts a document: `parser.iterate(p, len, room)`, after letting go of the
// strings that this thread decoded itself for the documents before.
simdjson::simdjson_result<ondemand::document> iterate(ondemand::parser& parser, const char* p,
                                                      size_t len, size_t room);

// The key of an object field, escape sequences resolved.
bool keyOf(ondemand::field& field, std::string_view& key);

// The value's JSON type.
bool typeOf(ondemand::value& v, ondemand::json_type& t);

// The text of a value known to be a string, escape sequences resolved.
bool textOf(ondemand::value& v, std::string_view& out);

// A string value, or none for a value of another type.
bool stringOf(ondemand::value& v, std::optional<std::string_view>& out);

// The UTF-8 text of the JSON string whose characters between the quotes are
// `quoted`, each lone surrogate escape (a high one not followed by a low
// one, a low one not preceded by a high one) read as U+FFFD. False when an
// escape is malformed.
bool decodeString(std::string_view quoted, std::string& out);

// `json` with every lone surrogate escape of its strings written as
// "\ufffd" (of the same length), in `out`; false, and `out` untouched, when
// it has none. For valid JSON text: a backslash only occurs in strings.
bool withLoneSurrogatesReplaced(std::string_view json, std::string& out);

// A token count: a whole number that fits 64 bits; anything else reads 0.
bool countOf(ondemand::value& v, qint64& out);

// Iterates an object's fields, calling `f(key, value)`, which returns false
// for malformed text. A value of another type than object is skipped and
// reads as no fields; `isObject` tells which it was.
template <class F> bool forEachField(ondemand::value& v, F&& f, bool* isObject = nullptr)
{
    ondemand::json_type t;
    if (!typeOf(v, t))
        return false;
    if (isObject)
        *isObject = t == ondemand::json_type::object;
    if (t != ondemand::json_type::object)
        return true;
    ondemand::object object;
    if (v.get_object().get(object))
        return false;
    for (auto field : object) {
        ondemand::field fd;
        std::string_view key;
        if (std::move(field).get(fd) || !keyOf(fd, key) || !f(key, fd.value()))
            return false;
    }
    return true;
}

// Unicode white space (line breaks included) removed from both ends of
// valid UTF-8 text.
std::string_view trimmed(std::string_view text);

QString toQString(std::string_view text);

// One shared QString per distinct text (model names repeat on every record).
QString interned(std::string_view text);

} // namespace JsonValues
