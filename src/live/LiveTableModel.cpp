#include "live/LiveTableModel.h"

#include "live/LiveModel.h"

LiveTableModel::LiveTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LiveTableModel::setRecords(const QList<AgentProcess>& records)
{
    bool samePids = records.size() == m_records.size();
    for (qsizetype i = 0; samePids && i < records.size(); ++i)
        samePids = records[i].pid == m_records[i].pid;
    if (!samePids) {
        beginResetModel();
        m_records = records;
        endResetModel();
        return;
    }
    // The same rows in the same order: only their values change.
    m_records = records;
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int LiveTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int LiveTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LiveTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const AgentProcess& r = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case AgentColumn:
            return r.agent;
        case PidColumn:
            return QString::number(r.pid);
        case FolderColumn:
            return r.folder;
        case CpuColumn:
            return LiveModel::fmtCpu(r.cpu);
        case UptimeColumn:
            return r.uptime;
        case StopColumn:
            return QStringLiteral("Stop");
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == FolderColumn)
            return r.folder;
        break;
    case Qt::FontRole:
        if (index.column() == AgentColumn)
            return m_bold;
        if (index.column() == PidColumn || index.column() == CpuColumn ||
            index.column() == UptimeColumn)
            return m_figures;
        break;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant LiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case AgentColumn:
        return QStringLiteral("Agent");
    case PidColumn:
        return QStringLiteral("PID");
    case FolderColumn:
        return QStringLiteral("Folder");
    case CpuColumn:
        return QStringLiteral("CPU");
    case UptimeColumn:
        return QStringLiteral("Uptime");
    }
    return QString();
}

Qt::ItemFlags LiveTableModel::flags(const QModelIndex& index) const
{
    // Shown only: no selection, no editing.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void LiveTableModel::setFonts(const QFont& bold, const QFont& figures)
{
    m_bold = bold;
    m_figures = figures;
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::FontRole});
}
