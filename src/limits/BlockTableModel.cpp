/*
 * Presents the newest usage blocks of a LimitsModel as a flat, read-only table. Nothing but the
 * row count is stored here; cells are read from the limits model when a view asks, so that model
 * must outlive this one. Its change signal resets the whole table, which drops selections and
 * persistent indexes in attached views.
 */
#include "limits/BlockTableModel.h"

#include "limits/LimitsModel.h"
#include "limits/LimitsText.h"
#include "sessions/Format.h"

#include <QDateTime>
#include <QLocale>

BlockTableModel::BlockTableModel(LimitsModel* limits, QObject* parent)
    : QAbstractTableModel(parent), m_limits(limits)
{
    auto reset = [this] {
        beginResetModel();
        // The count changes only between the begin and end of a reset, as views rely on it in
        // between. 35 blocks give 20 rows, 8 give 8.
        m_rows = int(std::min<qsizetype>(shown, m_limits->claude().blocks.size()));
        endResetModel();
    };
    connect(limits, &LimitsModel::changed, this, reset);
    reset();
}

// The rows have no children, so a valid parent has none to report.
int BlockTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int BlockTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BlockTableModel::data(const QModelIndex& index, int role) const
{
    const QList<UsageBlock>& blocks = m_limits->claude().blocks;
    // The list is also checked by its own size, since it may already be shorter than the count
    // taken at the last reset.
    if (!index.isValid() || index.row() >= m_rows || index.row() >= blocks.size())
        return {};
    // Blocks are stored oldest first. With 35 of them, row 0 is block 34 and row 19 is block 15.
    const UsageBlock& b = blocks[blocks.size() - 1 - index.row()];
    const bool active = m_limits->claude().active &&
                        m_limits->claude().active->index == blocks.size() - 1 - index.row();
    if (role == Qt::TextAlignmentRole)
        return index.column() == Tokens || index.column() == Cost
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // The cell has room for the last notice only; the tooltip lists them all, each with the tokens
    // used before it.
    if (role == Qt::ToolTipRole && index.column() == Notice && !b.notices.isEmpty()) {
        QStringList lines;
        for (const BlockNotice& n : b.notices)
            lines << tr("%1 after %2 tokens: %3")
                         .arg(fmtStart(n.at), LimitsText::tokens(n.tokensBefore), n.text);
        return lines.join(u'\n');
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Start:
        return active ? tr("%1 (now)").arg(fmtStart(b.start)) : fmtStart(b.start);
    case End:
        return fmtStart(b.end);
    case Tokens:
        return LimitsText::tokens(b.tokens);
    case Cost:
        return fmtDollars(b.cost);
    case Notice:
        return b.notices.isEmpty() ? QString() : b.notices.last().text;
    default:
        return {};
    }
}

QVariant BlockTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Start:
        return tr("Start");
    case End:
        return tr("End");
    case Tokens:
        return tr("Tokens");
    case Cost:
        return tr("Cost");
    case Notice:
        return tr("Notice");
    default:
        return {};
    }
}
