/*
 * Supplies the Live table's cells from a list of LiveRow values that it copies and replaces whole.
 * A new list comes in through setRows, directly or by way of setRecords, which decides between a
 * full reset and a plain value change. Views then pull text, fonts, tooltips and the context
 * fraction through data, which leaves formatting to LiveModel and the fmt helpers. Nothing can be
 * edited here, and the row order is the caller's.
 */
#include "live/LiveTableModel.h"

#include "sessions/Format.h"

LiveTableModel::LiveTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LiveTableModel::setRows(const QList<LiveRow>& rows)
{
    // Equal sizes are checked first, so the loop can index both lists; it stops at the first
    // differing pid. Pids 5, 9 followed by 9, 5 count as different, because position matters as
    // well as membership.
    bool samePids = rows.size() == m_rows.size();
    for (qsizetype i = 0; samePids && i < rows.size(); ++i)
        samePids = rows[i].process.pid == m_rows[i].process.pid;
    if (!samePids) {
        // A reset makes views drop their selection and current cell, so it is kept for a changed
        // set or order of pids.
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // The same rows in the same order: only their values change.
    m_rows = rows;
    // With no rows the last index would be row -1, which is invalid, so nothing is announced.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void LiveTableModel::setRecords(const QList<AgentProcess>& records)
{
    QList<LiveRow> rows;
    // Without a session, data shows a dash for Tokens and Cost instead of these zeros, and without
    // a fraction one for Context.
    for (const AgentProcess& r : records)
        rows.append(LiveRow{r, {}, 0, 0, std::nullopt, std::nullopt});
    setRows(rows);
}

int LiveTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no tree below its cells, so a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LiveTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LiveTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LiveRow& row = m_rows.at(index.row());
    const AgentProcess& r = row.process;
    const bool hasSession = row.session.session.has_value();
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
            return LiveModel::fmtUptime(r.uptime);
        case SessionColumn:
            return LiveModel::sessionText(row);
        case TokensColumn:
            return hasSession ? fmtTokens(row.tokens) : QStringLiteral("\u2014");
        case CostColumn:
            return hasSession ? fmtDollars(row.cost) : QStringLiteral("\u2014");
        case ContextColumn:
            return row.context ? LiveModel::fmtContext(*row.context) : QStringLiteral("\u2014");
        case StopColumn:
            return QStringLiteral("Stop");
        }
        break;
    case ContextRole:
        // Without a fraction the answer is an invalid QVariant, which ContextBarDelegate takes as
        // "draw no bar".
        if (index.column() == ContextColumn && row.context)
            return *row.context;
        break;
    case Qt::ToolTipRole:
        if (index.column() == FolderColumn)
            return r.folder;
        if (index.column() == SessionColumn)
            return LiveModel::sessionToolTip(row);
        if (index.column() == ContextColumn && row.context)
            return QStringLiteral("%1 of %2 tokens")
                .arg(fmtTokens(row.session.prompt), fmtTokens(row.session.window));
        // Reached by the columns without a tooltip of their own, and by Context when it has no
        // fraction. An empty text becomes an invalid QVariant.
        if (index.column() != StopColumn) {
            const QString why = LiveModel::rowToolTip(row);
            if (!why.isEmpty())
                return why;
        }
        break;
    case Qt::FontRole:
        if (index.column() == AgentColumn)
            return m_bold;
        if (index.column() == PidColumn || index.column() == CpuColumn ||
            index.column() == UptimeColumn || index.column() == TokensColumn ||
            index.column() == CostColumn || index.column() == ContextColumn)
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
    case SessionColumn:
        return QStringLiteral("Session");
    case TokensColumn:
        return QStringLiteral("Tokens");
    case CostColumn:
        return QStringLiteral("Cost");
    case ContextColumn:
        return QStringLiteral("Context");
    }
    // StopColumn has no case above, so its heading is empty.
    return QString();
}

Qt::ItemFlags LiveTableModel::flags(const QModelIndex& index) const
{
    // Shown only: no editing. Rows can be picked (Enter or a double-click
    // opens the agent's session).
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void LiveTableModel::setFonts(const QFont& bold, const QFont& figures)
{
    m_bold = bold;
    m_figures = figures;
    // Naming the role tells views that only fonts changed, not the values.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::FontRole});
}
