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
    enum Field { Input, Output, CacheWrite, CacheRead };

    explicit PriceEditorModel(QObject* parent = nullptr);

    const PriceTable& rows() const { return m_rows; }

    // Starts over from a copy of `table`.
    void load(const PriceTable& table);
    // Appends a new row: a fresh id, key "model", 3 / 15 / 3.75 / 0.3.
    void addRow();
    // Removes every row with that id.
    void removeRow(const QUuid& id);
    // Replaces the rows with the built-in table.
    void resetToDefaults();

    void setKey(int row, const QString& key);
    // Takes `text` as the row's price when it reads as a finite number in
    // `locale`; returns false (and changes nothing) otherwise.
    bool commitPrice(int row, Field field, const QString& text, const QLocale& locale = QLocale());
    double price(int row, Field field) const;
    // The price as a number field shows it: plain decimal in `locale`, with as
    // many decimals as the value needs.
    QString priceText(int row, Field field, const QLocale& locale = QLocale()) const;

    // Assigns the rows to the Store's price table (which writes prices.json).
    void save(Store* store) const;

    static PriceRow newRow();

Q_SIGNALS:
    // Rows were added, removed or replaced.
    void rowsReset();

private:
    PriceTable m_rows;
};
