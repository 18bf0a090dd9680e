#pragma once

#include "usage/UsageReport.h"

#include <QAbstractTableModel>
#include <QList>

class UsageModel;

// The Usage tab's table: the rows of the model's report (one per bucket, or
// per bucket and project, model or agent) and a last row of totals, which
// stays last whatever the order. Sorting orders the other rows by a column.
class UsageTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Bucket,
        Key,
        Input,
        Output,
        CacheWrite,
        CacheRead,
        Tokens,
        Cost,
        Sessions,
        ColumnCount
    };
    enum Role { SortRole = Qt::UserRole + 1, TotalRole };

    explicit UsageTableModel(UsageModel* usage, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    static bool isNumeric(int column) { return column >= Input; }
    // Whether the key column has anything to show (not for the time group).
    bool hasKeys() const;
    // The totals row: the last one.
    bool isTotal(int row) const { return row == int(m_order.size()); }
    const UsageFigures& figures(int row) const;

    // The header and the given rows (every row when empty), in the order
    // given, as tab-separated lines of the texts shown: what Ctrl+C copies.
    QString text(const QList<int>& rows = {}) const;

private:
    void reset();
    QString cellText(int row, int column) const;

    UsageModel* m_usage;
    QList<int> m_order; // report rows in the order shown
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
