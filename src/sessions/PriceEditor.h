#pragma once

#include <QDialog>

class PriceEditorModel;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class Store;

// The price table editor: a window-modal dialog over a copy of Store.prices.
// Save assigns the copy to the Store (which writes prices.json); Cancel, Escape
// or closing the window drop it.
class PriceEditor : public QDialog {
    Q_OBJECT
public:
    explicit PriceEditor(Store* store, QWidget* parent = nullptr);

    PriceEditorModel* model() const { return m_model; }

    // The key field of a row and its four number fields (input, output, cache
    // write, cache read).
    QLineEdit* keyField(int row) const;
    QLineEdit* priceField(int row, int field) const;
    QPushButton* removeButton(int row) const;
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* addRowButton() const { return m_addRow; }
    QPushButton* resetButton() const { return m_reset; }
    QLabel* storedIn() const { return m_storedIn; }

    // "~/.local/share/Cobaltrow" style: the folder of prices.json, with the
    // home folder written as "~".
    static QString storedInText();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildRows();
    void showPrices();

    Store* m_store;
    PriceEditorModel* m_model;
    QWidget* m_gridHost;
    QGridLayout* m_grid;
    QList<QWidget*> m_rowWidgets;
    QPushButton* m_addRow;
    QPushButton* m_reset;
    QLabel* m_storedIn;
    QPushButton* m_cancel;
    QPushButton* m_save;
};
