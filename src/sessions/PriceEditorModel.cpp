/*
 * Keeps an editable copy of the price rows and turns text into numbers and back in a given locale.
 * Text goes through one parser per kind of number, shared by the check made while typing and by
 * the commit, so the two cannot disagree. Changes to the set of rows emit rowsReset; changes to a
 * key or number do not, as the views already show them. The store sees the rows only in save().
 */
#include "sessions/PriceEditorModel.h"

#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"

#include <cmath>
#include <optional>

namespace {

// The price of one field of a row, for reading (const row) or writing.
template <class Row> auto& priceField(Row& r, PriceEditorModel::Field field)
{
    switch (field) {
    case PriceEditorModel::Input:
        return r.input;
    case PriceEditorModel::Output:
        return r.output;
    case PriceEditorModel::CacheWrite:
        return r.cacheWrite;
    case PriceEditorModel::CacheWrite1h:
        return r.cacheWrite1h;
    case PriceEditorModel::LongInput:
        return r.longContext.input;
    case PriceEditorModel::LongOutput:
        return r.longContext.output;
    case PriceEditorModel::LongCacheWrite:
        return r.longContext.cacheWrite;
    case PriceEditorModel::LongCacheWrite1h:
        return r.longContext.cacheWrite1h;
    case PriceEditorModel::LongCacheRead:
        return r.longContext.cacheRead;
    case PriceEditorModel::CacheRead:
    case PriceEditorModel::FieldCount:
        break;
    }
    // CacheRead leaves the switch for this line, which gives the function a return on every path.
    return r.cacheRead;
}

std::optional<double> parsePrice(const QString& text, const QLocale& locale)
{
    bool ok = false;
    // Spaces around the number are dropped, so " 3.75 " reads as 3.75 in US English.
    const double value = locale.toDouble(text.trimmed(), &ok);
    // A non-finite price cannot be written to prices.json and would poison
    // every cost, so it is refused like any other unreadable text; so is a
    // negative one (-0 included), which would make costs negative.
    if (!ok || !std::isfinite(value) || std::signbit(value))
        return std::nullopt;
    return value;
}

// The largest threshold prices.json holds exactly.
constexpr qint64 kMaxAbove = qint64(1) << 53;

// Takes whole numbers from 0 to 2^53, both included. In US English "200000" is taken, while "1.5"
// and "-1" are refused.
std::optional<qint64> parseAbove(const QString& text, const QLocale& locale)
{
    bool ok = false;
    const qlonglong value = locale.toLongLong(text.trimmed(), &ok);
    if (!ok || value < 0 || value > kMaxAbove)
        return std::nullopt;
    return qint64(value);
}

bool validRow(int row, qsizetype rows)
{
    return row >= 0 && row < rows;
}

} // namespace

PriceEditorModel::PriceEditorModel(QObject* parent) : QObject(parent) {}

PriceRow PriceEditorModel::newRow()
{
    PriceRow row;
    // New rows all start with the same key, so only the id tells them apart for removal and for
    // the editor's open lines.
    row.id = QUuid::createUuid();
    row.key = QStringLiteral("model");
    row.input = 3;
    row.output = 15;
    row.cacheWrite = 3.75;
    row.cacheWrite1h = 6;
    row.cacheRead = 0.3;
    return row;
}

void PriceEditorModel::load(const PriceTable& table)
{
    m_rows = PriceStore::withDefaultRow(table);
    Q_EMIT rowsReset();
}

void PriceEditorModel::addRow()
{
    m_rows.append(newRow());
    Q_EMIT rowsReset();
}

void PriceEditorModel::removeRow(const QUuid& id)
{
    // The default row is looked up at each call, as its index shifts when rows are removed.
    const qsizetype fallback = PriceStore::defaultRowIndex(m_rows);
    if (fallback >= 0 && m_rows.at(fallback).id == id)
        return;
    m_rows.removeIf([&id](const PriceRow& r) { return r.id == id; });
    Q_EMIT rowsReset();
}

bool PriceEditorModel::isDefaultRow(int row) const
{
    return validRow(row, m_rows.size()) && PriceStore::defaultRowIndex(m_rows) == row;
}

void PriceEditorModel::resetToDefaults()
{
    m_rows = PriceStore::defaults();
    Q_EMIT rowsReset();
}

void PriceEditorModel::setKey(int row, const QString& key)
{
    // No rowsReset here: a rebuild would replace the key field while the user is typing in it.
    if (validRow(row, m_rows.size()) && !isDefaultRow(row))
        m_rows[row].key = key;
}

bool PriceEditorModel::isPriceText(const QString& text, const QLocale& locale)
{
    return parsePrice(text, locale).has_value();
}

bool PriceEditorModel::isNegativeText(const QString& text, const QLocale& locale)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    // signbit also catches -0, which a comparison with zero would miss, in line with what
    // parsePrice refuses.
    return ok && std::isfinite(value) && std::signbit(value);
}

bool PriceEditorModel::isLongAboveText(const QString& text, const QLocale& locale)
{
    return parseAbove(text, locale).has_value();
}

bool PriceEditorModel::commitPrice(int row, Field field, const QString& text, const QLocale& locale)
{
    // Checked before anything is parsed or written, so a refusal leaves the row as it was.
    if (!validRow(row, m_rows.size()) || field < 0 || field >= FieldCount)
        return false;
    const std::optional<double> value = parsePrice(text, locale);
    if (!value)
        return false;
    priceField(m_rows[row], field) = *value;
    return true;
}

double PriceEditorModel::price(int row, Field field) const
{
    if (!validRow(row, m_rows.size()))
        return 0;
    return priceField(m_rows.at(row), field);
}

QString PriceEditorModel::priceText(int row, Field field, const QLocale& locale) const
{
    // Format 'f' avoids exponents, and the shortest precision gives just the digits that read back
    // as the same value, such as 0.3 or 3.75.
    return locale.toString(price(row, field), 'f', QLocale::FloatingPointShortest);
}

bool PriceEditorModel::commitLongAbove(int row, const QString& text, const QLocale& locale)
{
    if (!validRow(row, m_rows.size()))
        return false;
    const std::optional<qint64> above = parseAbove(text, locale);
    if (!above)
        return false;
    PriceRow& r = m_rows[row];
    // A row at 3 / 15 that gets a threshold of 200000 starts its tier at 3 / 15. Setting the
    // threshold back to 0 leaves those prices stored, so a later threshold finds them non-zero and
    // does not overwrite them.
    if (!r.hasLongTier() && *above > 0 && r.longContext == PriceRates{})
        r.longContext = r.rates();
    r.longAbove = *above;
    return true;
}

QString PriceEditorModel::longAboveText(int row, const QLocale& locale) const
{
    if (!validRow(row, m_rows.size()))
        return {};
    return locale.toString(qlonglong(m_rows.at(row).longAbove));
}

void PriceEditorModel::save(Store* store) const
{
    store->setPrices(m_rows);
}
