#pragma once

#include <QDialog>
#include <QSet>
#include <QUuid>

#include <vector>

class PriceEditorModel;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class Store;

// The price table editor: a window-modal dialog over a copy of Store.prices.
// Save assigns the copy to the Store (which writes prices.json); Cancel, Escape
// or closing the window drop it. Each row shows its own prices; a disclosure
// button opens a line under it with the row's long-context tier.
class PriceEditor : public QDialog {
    Q_OBJECT
public:
    explicit PriceEditor(Store* store, QWidget* parent = nullptr);

    PriceEditorModel* model() const { return m_model; }

    // The key field of a row, its number field for a PriceEditorModel::Field
    // (the long-context ones sit on the row's disclosure line), the tier's
    // threshold field and the row's buttons.
    QLineEdit* keyField(int row) const;
    QLineEdit* priceField(int row, int field) const;
    QLineEdit* longAboveField(int row) const;
    QToolButton* disclosureButton(int row) const;
    QPushButton* removeButton(int row) const;
    // Whether the row's long-context line shows.
    bool isExpanded(int row) const;
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* addRowButton() const { return m_addRow; }
    QPushButton* resetButton() const { return m_reset; }
    QLabel* storedIn() const { return m_storedIn; }

    // Whether a number field marks its text as not a number (red frame and
    // tooltip).
    static bool isMarkedInvalid(const QLineEdit* field);

    // "~/.local/share/Cobaltrow" style: the folder of prices.json, with the
    // home folder written as "~".
    static QString storedInText();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct RowWidgets {
        QToolButton* disclosure = nullptr;
        QLineEdit* key = nullptr;
        std::vector<QLineEdit*> prices; // by PriceEditorModel::Field
        QWidget* above = nullptr;       // the threshold with its label
        QLineEdit* aboveField = nullptr;
        QPushButton* remove = nullptr;
        QList<QWidget*> longLine; // what the disclosure shows and hides
    };

    void rebuildRows();
    // Tab and Shift+Tab go through the fields in reading order.
    void chainFocus();
    void layoutColumns(QGridLayout* grid) const;
    void showPrices();
    QLineEdit* numberField(QWidget* parent);
    // Follows the text of a number field as the user types: a red frame and
    // a tooltip while `valid` says it would not be taken.
    void watchNumberField(QLineEdit* field, bool (*valid)(const QString&, const QLocale&));
    void markInvalid(QLineEdit* field, bool invalid, const QString& why = {});
    // A commit was refused: the field shows the row's value again and stays
    // marked until its next edit.
    void refuse(QLineEdit* field, const QString& typed, const QString& shown);
    void setExpanded(int row, bool expanded);

    Store* m_store;
    PriceEditorModel* m_model;
    QWidget* m_gridHost;
    QGridLayout* m_grid;
    class QScrollArea* m_scroll = nullptr;
    int m_keyWidth = 110;
    int m_disclosureWidth = 0;
    int m_removeWidth = 0;
    int m_removedAt = -1; // the row whose Remove was pressed
    std::vector<RowWidgets> m_rows;
    QList<QWidget*> m_rowWidgets;
    QPushButton* m_addRow;
    QPushButton* m_reset;
    QLabel* m_storedIn;
    QPushButton* m_cancel;
    QPushButton* m_save;
    // A commit refused in the current event: Return in that field does not
    // also save, so the refusal is seen.
    bool m_refusedNow = false;
    // Rows (by id) whose long-context line is open, and rows shown so far.
    QSet<QUuid> m_expanded;
    QSet<QUuid> m_seen;
};
