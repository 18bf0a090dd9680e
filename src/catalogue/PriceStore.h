#pragma once

#include "catalogue/PriceRow.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

class SettingsFile;

namespace PriceStore {

// $XDG_DATA_HOME/Cobaltrow (else ~/.local/share/Cobaltrow). Created, with its
// parents, on every call; a failure to create it is ignored.
QString dir();

// The built-in table: the current Claude models' rows before their family's
// generic "opus", "sonnet" and "haiku" rows, then "default". Made once per run.
const PriceTable& defaults();

// The row that prices every model no other row matches: the first whose key
// is "default" (in any case); -1 when there is none.
qsizetype defaultRowIndex(const PriceTable& rows);
// `rows` with the built-in "default" row appended when it has none.
PriceTable withDefaultRow(PriceTable rows);

// prices.json: a compact array of {"id","key","input","output","cacheWrite",
// "cacheRead","cacheWrite1h"}, with "longContext":{"above","input","output",
// "cacheWrite","cacheWrite1h","cacheRead"} on a row that has a tier.
QByteArray encodePrices(const PriceTable& rows);
// None when the text is not such an array or any row lacks one of the first
// six keys or has a negative price (its own or its tier's). Tables written before the one-hour
// price read it as twice the input price; a long-context object with a member missing or of the
// wrong type leaves its row without a tier (a missing tier "cacheWrite1h" is twice the tier's input
// price).
std::optional<PriceTable> decodePrices(const QByteArray& json);
// The valid rows of such an array, in order; `damaged` when the text is no
// such array or any row was dropped.
PriceTable decodeValidPrices(const QByteArray& json, bool& damaged);

// projects.json: a compact array of strings.
QByteArray encodeAdded(const QStringList& added);
std::optional<QStringList> decodeAdded(const QByteArray& json);
// The absolute paths of such an array, in order, without repeats; `damaged`
// when the text is no such array or any entry was dropped (not a string, not
// an absolute path).
QStringList decodeValidAdded(const QByteArray& json, bool& damaged);

// Writes the file by atomic replacement (AtomicFile); false on failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// The bytes of a regular file of at most maxFileBytes; none for a missing or
// unreadable file, a folder or a larger file.
inline constexpr qint64 maxFileBytes = qint64(16) << 20;
std::optional<QByteArray> readFile(const QString& path);

// The files in dir(). hidden.json lists the projects hidden from the
// sidebar, in projects.json's form; it is a file of its own so that
// projects.json stays as versions without hidden projects read it.
QString pricesPath();
QString addedPath();
QString hiddenPath();

// Reads prices.json through `file`: its valid rows (the defaults when the file
// is missing, unreadable or holds no valid row), with the built-in "default"
// row added when the file has none. A file that could not be read whole, or
// had a row dropped, is left marked damaged.
PriceTable readPrices(SettingsFile& file);
// Reads projects.json the same way: its valid entries (none when unreadable).
QStringList readAdded(SettingsFile& file);

// The same for the files in dir(), without keeping their state.
PriceTable loadPrices();
QStringList loadAdded();
// Writes them by atomic replacement; false on failure.
bool savePrices(const PriceTable& rows);
bool saveAdded(const QStringList& added);

} // namespace PriceStore
