#pragma once

#include "catalogue/PriceRow.h"

#include <QLocale>
#include <QObject>

class Store;

// The price editor's working copy of the price table. Nothing reaches the
// Store (or prices.json) before save().
class PriceEditorModel : public QObject {
    Q_OBJECT
public:
    // A row's prices: its own five, then the five of its long-context tier.
    enum Field {
        Input,
        Output,
        CacheWrite,
        CacheRead,
        CacheWrite1h,
        LongInput,
        LongOutput,
        LongCacheWrite,
        LongCacheRead,
        LongCacheWrite1h,
        FieldCount
    };

    explicit PriceEditorModel(QObject* parent = nullptr);

    const PriceTable& rows() const { return m_rows; }

    // Starts over from a copy of `table` (with the built-in "default" row
    // added when it has none).
    void load(const PriceTable& table);
    // Appends a new row: a fresh id, key "model", 3 / 15 / 3.75 / 6 (one-hour
    // cache writes) / 0.3, no long-context tier.
    void addRow();
    // Removes every row with that id; the "default" row that prices what no
    // other row matches stays.
    void removeRow(const QUuid& id);
    // Whether the row is that "default" row: it cannot be removed and its
    // key cannot be changed.
    bool isDefaultRow(int row) const;
    // Replaces the rows with the built-in table.
    void resetToDefaults();

    // Changes the key of any row but the "default" one.
    void setKey(int row, const QString& key);
    // Takes `text` as the row's price when it reads as a finite number of at
    // least zero in `locale`; returns false (and changes nothing) otherwise.
    bool commitPrice(int row, Field field, const QString& text, const QLocale& locale = QLocale());
    double price(int row, Field field) const;
    // The price as a number field shows it: plain decimal in `locale`, with as
    // many decimals as the value needs.
    QString priceText(int row, Field field, const QLocale& locale = QLocale()) const;

    // The prompt size above which the row's long-context prices apply: a
    // whole number of tokens, 0 for no tier. A row that gains a tier whose
    // prices are all 0 starts them from the row's own prices. Returns false
    // (and changes nothing) for text that is not such a number.
    bool commitLongAbove(int row, const QString& text, const QLocale& locale = QLocale());
    QString longAboveText(int row, const QLocale& locale = QLocale()) const;

    // Whether `text` would be taken by commitPrice / commitLongAbove.
    static bool isPriceText(const QString& text, const QLocale& locale = QLocale());
    static bool isLongAboveText(const QString& text, const QLocale& locale = QLocale());
    // Whether `text` is a number below zero (refused as a price).
    static bool isNegativeText(const QString& text, const QLocale& locale = QLocale());

    // Assigns the rows to the Store's price table (which writes prices.json).
    void save(Store* store) const;

    static PriceRow newRow();

Q_SIGNALS:
    // Rows were added, removed or replaced.
    void rowsReset();

private:
    PriceTable m_rows;
};
