#include "sessions/PriceEditorModel.h"

#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"

#include <cmath>

namespace {

// The price of one column of a row, for reading (const row) or writing.
template <class Row> auto& priceField(Row& r, PriceEditorModel::Field field)
{
    switch (field) {
    case PriceEditorModel::Input:
        return r.input;
    case PriceEditorModel::Output:
        return r.output;
    case PriceEditorModel::CacheWrite:
        return r.cacheWrite;
    case PriceEditorModel::CacheRead:
        break;
    }
    return r.cacheRead;
}

} // namespace

PriceEditorModel::PriceEditorModel(QObject* parent) : QObject(parent) {}

PriceRow PriceEditorModel::newRow()
{
    return PriceRow{QUuid::createUuid(), QStringLiteral("model"), 3, 15, 3.75, 0.3};
}

void PriceEditorModel::load(const PriceTable& table)
{
    m_rows = table;
    Q_EMIT rowsReset();
}

void PriceEditorModel::addRow()
{
    m_rows.append(newRow());
    Q_EMIT rowsReset();
}

void PriceEditorModel::removeRow(const QUuid& id)
{
    m_rows.removeIf([&id](const PriceRow& r) { return r.id == id; });
    Q_EMIT rowsReset();
}

void PriceEditorModel::resetToDefaults()
{
    m_rows = PriceStore::defaults();
    Q_EMIT rowsReset();
}

void PriceEditorModel::setKey(int row, const QString& key)
{
    if (row >= 0 && row < m_rows.size())
        m_rows[row].key = key;
}

bool PriceEditorModel::commitPrice(int row, Field field, const QString& text, const QLocale& locale)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    // A non-finite price cannot be written to prices.json and would poison
    // every cost, so it is refused like any other unreadable text.
    if (!ok || !std::isfinite(value))
        return false;
    priceField(m_rows[row], field) = value;
    return true;
}

double PriceEditorModel::price(int row, Field field) const
{
    if (row < 0 || row >= m_rows.size())
        return 0;
    return priceField(m_rows.at(row), field);
}

QString PriceEditorModel::priceText(int row, Field field, const QLocale& locale) const
{
    return locale.toString(price(row, field), 'f', QLocale::FloatingPointShortest);
}

void PriceEditorModel::save(Store* store) const
{
    store->setPrices(m_rows);
}
