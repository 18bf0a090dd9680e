#pragma once

#include <QAbstractTableModel>

class LimitsModel;

// The last 20 of Claude's 5-hour blocks, newest first: start, end, tokens,
// cost and the notice in it (the last one).
class BlockTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Start, End, Tokens, Cost, Notice, ColumnCount };
    static constexpr int shown = 20;

    explicit BlockTableModel(LimitsModel* limits, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    LimitsModel* m_limits;
    int m_rows = 0;
};
