#include "catalogue/PriceStore.h"

#include "catalogue/AtomicFile.h"
#include "catalogue/Project.h"
#include "catalogue/SettingsFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace PriceStore {

QString dir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString d = base + QStringLiteral("/Cobaltrow");
    QDir().mkpath(d);
    return d;
}

namespace {

PriceRow builtin(const char* key, PriceRates rates, qint64 longAbove = 0, PriceRates tier = {})
{
    PriceRow row;
    row.id = QUuid::createUuid();
    row.key = QString::fromLatin1(key);
    row.input = rates.input;
    row.output = rates.output;
    row.cacheWrite = rates.cacheWrite;
    row.cacheWrite1h = rates.cacheWrite1h;
    row.cacheRead = rates.cacheRead;
    row.longAbove = longAbove;
    row.longContext = tier;
    return row;
}

} // namespace

const PriceTable& defaults()
{
    // Input / output / cache write (5 minutes) / cache write (1 hour) / cache
    // read. Table order matters: the first key found in a model name wins, so
    // the versioned keys come before their family's generic one, which keeps
    // the older prices for older and unknown models of that family.
    constexpr PriceRates opus45{5, 25, 6.25, 10, 0.5};
    constexpr PriceRates opus{15, 75, 18.75, 30, 1.5};
    constexpr PriceRates sonnet{3, 15, 3.75, 6, 0.3};
    constexpr PriceRates sonnetLong{6, 22.5, 7.5, 12, 0.6};
    constexpr PriceRates haiku45{1, 5, 1.25, 2, 0.1};
    constexpr qint64 longPrompt = 200000;
    static const PriceTable rows = {
        builtin("opus-4-5", opus45),
        builtin("opus-4-6", opus45),
        builtin("opus-4-7", opus45),
        builtin("opus-4-8", opus45),
        builtin("opus", opus),
        builtin("sonnet-4-5", sonnet, longPrompt, sonnetLong),
        // The dated Sonnet 4 ids (claude-sonnet-4-20250514), not 4.5 or 4.6.
        builtin("sonnet-4-20", sonnet, longPrompt, sonnetLong),
        builtin("sonnet", sonnet),
        builtin("haiku-4-5", haiku45),
        builtin("3-5-haiku", {0.8, 4, 1, 1.6, 0.08}),
        builtin("3-haiku", {0.25, 1.25, 0.3, 0.5, 0.03}),
        builtin("haiku", haiku45),
        // Codex CLI and Gemini CLI models, from LiteLLM's price list. Their
        // providers bill cached input at the cache-read price and charge no
        // surcharge for cache writes, which therefore cost as much as input.
        // "gpt-5" is in every GPT-5 name: it comes last of them, each
        // "-codex", "-mini" or "-nano" row before the row of its version.
        builtin("gpt-5.5", {5, 30, 5, 5, 0.5}, 272000, {10, 45, 10, 10, 1}),
        builtin("gpt-5.4-mini", {0.75, 4.5, 0.75, 0.75, 0.075}),
        builtin("gpt-5.4-nano", {0.2, 1.25, 0.2, 0.2, 0.02}),
        builtin("gpt-5.4", {2.5, 15, 2.5, 2.5, 0.25}),
        builtin("gpt-5.3-codex", {1.75, 14, 1.75, 1.75, 0.175}),
        builtin("gpt-5.2-codex", {1.75, 14, 1.75, 1.75, 0.175}),
        builtin("gpt-5.2", {1.75, 14, 1.75, 1.75, 0.175}),
        builtin("gpt-5.1-codex-max", {1.25, 10, 1.25, 1.25, 0.125}),
        builtin("gpt-5.1-codex-mini", {0.25, 2, 0.25, 0.25, 0.025}),
        builtin("gpt-5.1-codex", {1.25, 10, 1.25, 1.25, 0.125}),
        builtin("gpt-5.1", {1.25, 10, 1.25, 1.25, 0.125}),
        builtin("gpt-5-codex", {1.25, 10, 1.25, 1.25, 0.125}),
        builtin("gpt-5-mini", {0.25, 2, 0.25, 0.25, 0.025}),
        builtin("gpt-5-nano", {0.05, 0.4, 0.05, 0.05, 0.005}),
        builtin("gpt-5", {1.25, 10, 1.25, 1.25, 0.125}),
        builtin("gemini-2.5-flash-lite", {0.1, 0.4, 0.1, 0.1, 0.01}),
        builtin("gemini-2.5-flash", {0.3, 2.5, 0.3, 0.3, 0.03}),
        builtin("gemini-2.5-pro", {1.25, 10, 1.25, 1.25, 0.125}, longPrompt,
                {2.5, 15, 2.5, 2.5, 0.25}),
        builtin("gemini-3.1-flash-lite", {0.25, 1.5, 0.25, 0.25, 0.025}),
        builtin("gemini-3-flash", {0.5, 3, 0.5, 0.5, 0.05}),
        builtin("gemini-3-pro", {2, 12, 2, 2, 0.2}, longPrompt, {4, 18, 4, 4, 0.4}),
        builtin("gemini-3.1-pro", {2, 12, 2, 2, 0.2}, longPrompt, {4, 18, 4, 4, 0.4}),
        // Qwen Code's own models (DashScope), from LiteLLM's price list: its
        // first tier up to 32K prompt tokens, its second above; no charge
        // for cache writes, and none listed for qwen3-max's cache reads.
        builtin("qwen3-coder-plus", {1, 5, 1, 1, 0.1}, 32000, {1.8, 9, 1.8, 1.8, 0.18}),
        builtin("qwen3-coder-flash", {0.3, 1.5, 0.3, 0.3, 0.08}, 32000, {0.5, 2.5, 0.5, 0.5, 0.12}),
        builtin("qwen3-max", {1.2, 6, 1.2, 1.2, 1.2}, 32000, {2.4, 12, 2.4, 2.4, 2.4}),
        builtin("default", sonnet),
    };
    return rows;
}

qsizetype defaultRowIndex(const PriceTable& rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).key.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

PriceTable withDefaultRow(PriceTable rows)
{
    if (defaultRowIndex(rows) < 0) {
        const PriceTable& builtins = defaults();
        rows.append(builtins.at(defaultRowIndex(builtins)));
    }
    return rows;
}

namespace {

// Exactly the 36-character form: 8-4-4-4-12 hexadecimal digits, either case.
std::optional<QUuid> parseUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                     (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

std::optional<QJsonArray> parseArray(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

} // namespace

namespace {

// The largest "above" that a JSON number holds exactly.
constexpr double kMaxAbove = 9007199254740992.0; // 2^53

void insertRates(QJsonObject& o, const PriceRates& p)
{
    o.insert(QLatin1String("input"), p.input);
    o.insert(QLatin1String("output"), p.output);
    o.insert(QLatin1String("cacheWrite"), p.cacheWrite);
    o.insert(QLatin1String("cacheWrite1h"), p.cacheWrite1h);
    o.insert(QLatin1String("cacheRead"), p.cacheRead);
}

// A price as prices.json may hold it: a number, not below zero.
bool isPrice(const QJsonValue& n)
{
    return n.isDouble() && !std::signbit(n.toDouble());
}

// The four prices that every row and tier must have; false when one is
// missing, not a number or negative.
bool readRequired(const QJsonObject& o, PriceRates& p)
{
    const std::pair<const char*, double*> numbers[] = {{"input", &p.input},
                                                       {"output", &p.output},
                                                       {"cacheWrite", &p.cacheWrite},
                                                       {"cacheRead", &p.cacheRead}};
    for (const auto& [name, into] : numbers) {
        const QJsonValue n = o.value(QLatin1String(name));
        if (!isPrice(n))
            return false;
        *into = n.toDouble();
    }
    return true;
}

// The long-context tier of a row, or none when the object is missing or any
// of its members is missing or of the wrong type (then the row has no tier;
// the row itself stays).
std::optional<std::pair<qint64, PriceRates>> readTier(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue above = o.value(QLatin1String("above"));
    if (!above.isDouble())
        return std::nullopt;
    const double a = above.toDouble();
    if (!(a >= 1 && a <= kMaxAbove) || a != std::floor(a))
        return std::nullopt;
    PriceRates p;
    if (!readRequired(o, p))
        return std::nullopt;
    const QJsonValue hour = o.value(QLatin1String("cacheWrite1h"));
    if (hour.isUndefined() && std::isfinite(2 * p.input))
        p.cacheWrite1h = 2 * p.input;
    else if (isPrice(hour))
        p.cacheWrite1h = hour.toDouble();
    else
        return std::nullopt;
    return std::pair{qint64(a), p};
}

} // namespace

QByteArray encodePrices(const PriceTable& rows)
{
    QJsonArray array;
    for (const PriceRow& r : rows) {
        QJsonObject o;
        o.insert(QLatin1String("id"), r.id.toString(QUuid::WithoutBraces).toUpper());
        o.insert(QLatin1String("key"), r.key);
        insertRates(o, r.rates());
        if (r.hasLongTier()) {
            QJsonObject tier;
            tier.insert(QLatin1String("above"), r.longAbove);
            insertRates(tier, r.longContext);
            o.insert(QLatin1String("longContext"), tier);
        }
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

namespace {

// Whether a tier object holds a price below zero.
bool hasNegativePrice(const QJsonValue& tier)
{
    const QJsonObject o = tier.toObject();
    for (const char* name : {"input", "output", "cacheWrite", "cacheWrite1h", "cacheRead"}) {
        const QJsonValue n = o.value(QLatin1String(name));
        if (n.isDouble() && std::signbit(n.toDouble()))
            return true;
    }
    return false;
}

// One row of a price table; none when a required key is missing or of the
// wrong type, or a price is negative.
std::optional<PriceRow> readRow(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value(QLatin1String("id"));
    const QJsonValue key = o.value(QLatin1String("key"));
    if (!id.isString() || !key.isString())
        return std::nullopt;
    const std::optional<QUuid> uuid = parseUuid(id.toString());
    if (!uuid)
        return std::nullopt;
    PriceRates p;
    if (!readRequired(o, p))
        return std::nullopt;
    // Tables saved before one-hour cache writes were priced: those cost
    // twice the input price. A value that is not a number counts as absent.
    const QJsonValue hour = o.value(QLatin1String("cacheWrite1h"));
    if (hour.isDouble() && !isPrice(hour))
        return std::nullopt;
    p.cacheWrite1h = hour.isDouble() ? hour.toDouble() : 2 * p.input;
    // A negative price anywhere keeps the whole row out of pricing.
    if (hasNegativePrice(o.value(QLatin1String("longContext"))))
        return std::nullopt;
    PriceRow row;
    row.id = *uuid;
    row.key = key.toString();
    row.input = p.input;
    row.output = p.output;
    row.cacheWrite = p.cacheWrite;
    row.cacheWrite1h = p.cacheWrite1h;
    row.cacheRead = p.cacheRead;
    if (const auto tier = readTier(o.value(QLatin1String("longContext")))) {
        row.longAbove = tier->first;
        row.longContext = tier->second;
    }
    return row;
}

} // namespace

std::optional<PriceTable> decodePrices(const QByteArray& json)
{
    const std::optional<QJsonArray> array = parseArray(json);
    if (!array)
        return std::nullopt;
    PriceTable rows;
    rows.reserve(array->size());
    for (const QJsonValue& v : *array) {
        std::optional<PriceRow> row = readRow(v);
        if (!row)
            return std::nullopt;
        rows.append(*row);
    }
    return rows;
}

PriceTable decodeValidPrices(const QByteArray& json, bool& damaged)
{
    damaged = false;
    const std::optional<QJsonArray> array = parseArray(json);
    if (!array) {
        damaged = true;
        return {};
    }
    PriceTable rows;
    rows.reserve(array->size());
    for (const QJsonValue& v : *array) {
        if (std::optional<PriceRow> row = readRow(v))
            rows.append(*row);
        else
            damaged = true;
    }
    return rows;
}

QByteArray encodeAdded(const QStringList& added)
{
    return QJsonDocument(QJsonArray::fromStringList(added)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> decodeAdded(const QByteArray& json)
{
    const std::optional<QJsonArray> array = parseArray(json);
    if (!array)
        return std::nullopt;
    QStringList added;
    added.reserve(array->size());
    for (const QJsonValue& v : *array) {
        if (!v.isString())
            return std::nullopt;
        added.append(v.toString());
    }
    return added;
}

QStringList decodeValidAdded(const QByteArray& json, bool& damaged)
{
    damaged = false;
    const std::optional<QJsonArray> array = parseArray(json);
    if (!array) {
        damaged = true;
        return {};
    }
    QStringList added;
    for (const QJsonValue& v : *array) {
        const QString path = v.toString();
        if (!v.isString() || !isProjectPath(path)) {
            damaged = true;
            continue;
        }
        if (!added.contains(path))
            added.append(path);
    }
    return added;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    return bool(AtomicFile::write(path, bytes));
}

std::optional<QByteArray> readFile(const QString& path)
{
    return SettingsFile(path).read(maxFileBytes);
}

QString pricesPath()
{
    return dir() + QStringLiteral("/prices.json");
}

QString addedPath()
{
    return dir() + QStringLiteral("/projects.json");
}

QString hiddenPath()
{
    return dir() + QStringLiteral("/hidden.json");
}

PriceTable readPrices(SettingsFile& file)
{
    if (const auto bytes = file.read(maxFileBytes)) {
        bool damaged = false;
        PriceTable rows = decodeValidPrices(*bytes, damaged);
        if (damaged)
            file.markDamaged();
        if (!rows.isEmpty())
            return withDefaultRow(std::move(rows));
    }
    return defaults();
}

QStringList readAdded(SettingsFile& file)
{
    if (const auto bytes = file.read(maxFileBytes)) {
        bool damaged = false;
        QStringList added = decodeValidAdded(*bytes, damaged);
        if (damaged)
            file.markDamaged();
        return added;
    }
    return {};
}

PriceTable loadPrices()
{
    SettingsFile file(pricesPath());
    return readPrices(file);
}

QStringList loadAdded()
{
    SettingsFile file(addedPath());
    return readAdded(file);
}

bool savePrices(const PriceTable& rows)
{
    return writeFileAtomically(pricesPath(), encodePrices(rows));
}

bool saveAdded(const QStringList& added)
{
    return writeFileAtomically(addedPath(), encodeAdded(added));
}

} // namespace PriceStore
