#pragma once

#include "live/LiveModel.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QList>

// The rows of the Live table: Agent, PID, Folder, CPU, Uptime, Session,
// Tokens, Cost, Context and the Stop button column. Rows are identified by pid.
class LiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        AgentColumn,
        PidColumn,
        FolderColumn,
        CpuColumn,
        UptimeColumn,
        SessionColumn,
        TokensColumn,
        CostColumn,
        ContextColumn,
        StopColumn,
        ColumnCount
    };
    // The Context column's fraction (a double), or nothing without one.
    static constexpr int ContextRole = Qt::UserRole + 1;

    explicit LiveTableModel(QObject* parent = nullptr);

    void setRows(const QList<LiveRow>& rows);
    // The same with records alone (no session figures).
    void setRecords(const QList<AgentProcess>& records);
    const AgentProcess& record(int row) const { return m_rows.at(row).process; }
    const LiveRow& row(int row) const { return m_rows.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The fonts of the bold agent column and of the figure columns.
    void setFonts(const QFont& bold, const QFont& figures);

private:
    QList<LiveRow> m_rows;
    QFont m_bold;
    QFont m_figures;
};
