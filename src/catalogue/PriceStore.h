#pragma once

#include "catalogue/PriceRow.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace PriceStore {

// $XDG_DATA_HOME/Cobaltrow (else ~/.local/share/Cobaltrow). Created, with its
// parents, on every call; a failure to create it is ignored.
QString dir();

// The built-in table: the current Claude models' rows before their family's
// generic "opus", "sonnet" and "haiku" rows, then "default". Made once per run.
const PriceTable& defaults();

// prices.json: a compact array of {"id","key","input","output","cacheWrite",
// "cacheRead","cacheWrite1h"}, with "longContext":{"above","input","output",
// "cacheWrite","cacheWrite1h","cacheRead"} on a row that has a tier.
QByteArray encodePrices(const PriceTable& rows);
// None when the text is not such an array or any row lacks one of the first
// six keys. Tables written before the one-hour price read it as twice the
// input price; a long-context object with a member missing or of the wrong
// type leaves its row without a tier (a missing tier "cacheWrite1h" is twice
// the tier's input price).
std::optional<PriceTable> decodePrices(const QByteArray& json);

// projects.json: a compact array of strings.
QByteArray encodeAdded(const QStringList& added);
std::optional<QStringList> decodeAdded(const QByteArray& json);

// Writes the file by atomic replacement; false on failure (callers ignore it).
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// The bytes of a regular file of at most maxFileBytes; none for a missing or
// unreadable file, a folder or a larger file.
inline constexpr qint64 maxFileBytes = qint64(16) << 20;
std::optional<QByteArray> readFile(const QString& path);

// The two files in dir(), decoded: prices.json (the defaults when missing,
// unreadable, malformed or empty) and projects.json (empty on any failure).
PriceTable loadPrices();
QStringList loadAdded();
// Writes them by atomic replacement; false on failure.
bool savePrices(const PriceTable& rows);
bool saveAdded(const QStringList& added);

} // namespace PriceStore
