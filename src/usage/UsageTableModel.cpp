/*
 * Presents the rows of the current usage report as a Qt table with one extra row of totals at the
 * end. The figures are not copied: m_order holds indexes into the report's rows, and cell text,
 * raw values and copied text are looked up through it on each request. When the report changes,
 * reset() rebuilds that list and repeats the last sort; sort() rearranges the list and leaves the
 * report alone. The totals row has no entry in m_order, so its position is simply the list's size.
 */
#include "usage/UsageTableModel.h"

#include "sessions/Format.h"
#include "usage/UsageModel.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>

UsageTableModel::UsageTableModel(UsageModel* usage, QObject* parent)
    : QAbstractTableModel(parent), m_usage(usage)
{
    connect(usage, &UsageModel::daysChanged, this, &UsageTableModel::reset);
    reset();
}

// Starts again from the report's own order (0, 1, 2 and so on). m_order must have one entry per
// report row, since the lookups index the report with it unchecked.
void UsageTableModel::reset()
{
    beginResetModel();
    m_order.resize(m_usage->report().rows.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    endResetModel();
    // The last chosen sort column survives a new report. This comes after endResetModel() because
    // sort() announces a layout change of its own, which must not fall inside the reset.
    if (m_sortColumn >= 0)
        sort(m_sortColumn, m_sortOrder);
}

bool UsageTableModel::hasKeys() const
{
    return m_usage->report().group != UsageGroup::Time;
}

int UsageTableModel::rowCount(const QModelIndex& parent) const
{
    // The extra row is the totals row, so an empty report still gives one row. A valid parent has
    // no children, as Qt expects of a flat table.
    return parent.isValid() ? 0 : int(m_order.size()) + 1;
}

int UsageTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const UsageFigures& UsageTableModel::figures(int row) const
{
    const UsageReport& r = m_usage->report();
    // The totals row must be tested first, because its row number is one past the end of m_order.
    // The result refers into the model's report and is good only until that report changes.
    return isTotal(row) ? r.total : r.rows[m_order[row]].figures;
}

QString UsageTableModel::cellText(int row, int column) const
{
    const UsageReport& report = m_usage->report();
    const UsageFigures& f = figures(row);
    const QLocale locale;
    switch (column) {
    case Bucket:
        return isTotal(row) ? tr("Total") : report.bucketName(report.rows[m_order[row]].bucket);
    case Key:
        return isTotal(row) ? QString() : report.rows[m_order[row]].key;
    case Input:
        return locale.toString(f.input);
    case Output:
        return locale.toString(f.output);
    case CacheWrite:
        return locale.toString(f.cacheWrite);
    case CacheRead:
        return locale.toString(f.cacheRead);
    case Tokens:
        return locale.toString(f.tokens);
    case Cost:
        return fmtDollars(f.cost);
    case Sessions:
        return locale.toString(f.sessions);
    }
    return {};
}

QVariant UsageTableModel::data(const QModelIndex& index, int role) const
{
    // Only the upper bounds are checked here, since a valid index has no negative row or column.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, column);
    case Qt::ToolTipRole:
        if (column == Key && !isTotal(row))
            return cellText(row, column);
        return {};
    case Qt::TextAlignmentRole:
        return isNumeric(column) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                 : int(Qt::AlignLeft | Qt::AlignVCenter);
    case TotalRole:
        return isTotal(row);
    case SortRole: {
        const UsageFigures& f = figures(row);
        switch (column) {
        case Bucket:
            // The bucket sorts by its position in time rather than by its name, and -1 puts the
            // totals row before bucket 0.
            return isTotal(row) ? -1 : int(m_usage->report().rows[m_order[row]].bucket);
        case Key:
            return cellText(row, column);
        case Input:
            return f.input;
        case Output:
            return f.output;
        case CacheWrite:
            return f.cacheWrite;
        case CacheRead:
            return f.cacheRead;
        case Tokens:
            return f.tokens;
        case Cost:
            return f.cost;
        case Sessions:
            return f.sessions;
        }
        return {};
    }
    }
    return {};
}

QVariant UsageTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return isNumeric(section) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                  : int(Qt::AlignLeft | Qt::AlignVCenter);
    // The header view asks for this on the first click on a column: figures start with the
    // largest, names and buckets with the smallest.
    if (role == Qt::InitialSortOrderRole)
        return int(isNumeric(section) ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Bucket:
        switch (m_usage->report().bucket) {
        case UsagePeriod::Bucket::Day:
            return tr("Day");
        case UsagePeriod::Bucket::Week:
            return tr("Week");
        case UsagePeriod::Bucket::Month:
            return tr("Month");
        }
        return {};
    case Key:
        switch (m_usage->report().group) {
        case UsageGroup::Project:
            return tr("Project");
        case UsageGroup::Model:
            return tr("Model");
        case UsageGroup::Agent:
            return tr("Agent");
        case UsageGroup::Time:
            break;
        }
        return QString();
    case Input:
        return tr("Input");
    case Output:
        return tr("Output");
    case CacheWrite:
        return tr("Cache write");
    case CacheRead:
        return tr("Cache read");
    case Tokens:
        return tr("Tokens");
    case Cost:
        return tr("Cost");
    case Sessions:
        return tr("Sessions");
    }
    return {};
}

// Reorders m_order by one column and moves the view's persistent indexes along, so that selected
// rows stay selected. The totals row takes no part.
void UsageTableModel::sort(int column, Qt::SortOrder order)
{
    // Qt passes -1 for "no sorting"; the present order and the remembered column are then left as
    // they are.
    if (column < 0 || column >= ColumnCount)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    const UsageReport& report = m_usage->report();
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // The old order is needed after sorting to find out which report row each persistent index
    // stood for.
    QList<int> oldOrder = m_order;
    const QLocale locale;
    // Gives a number for every column but the key column, which gives text, so one comparison
    // serves them all. The argument is a report row, not a table row.
    auto key = [&](int r) -> std::pair<double, QString> {
        const UsageReport::Row& row = report.rows[r];
        const UsageFigures& f = row.figures;
        switch (column) {
        case Bucket:
            return {double(row.bucket), {}};
        case Key:
            return {0, row.key};
        case Input:
            return {double(f.input), {}};
        case Output:
            return {double(f.output), {}};
        case CacheWrite:
            return {double(f.cacheWrite), {}};
        case CacheRead:
            return {double(f.cacheRead), {}};
        case Tokens:
            return {double(f.tokens), {}};
        case Cost:
            // NaN compares false with everything, which would break the ordering std::stable_sort
            // requires; as minus infinity it sorts below every other cost.
            return {std::isnan(f.cost) ? -HUGE_VAL : f.cost, {}};
        case Sessions:
            return {double(f.sessions), {}};
        }
        return {0, {}};
    };
    // Equal keys keep the report's order (by bucket, then cost).
    std::sort(m_order.begin(), m_order.end());
    // Descending order swaps the comparison instead of reversing the result, so ties stay in
    // report order both ways. With costs 5, 9, 5 in rows 0, 1, 2, descending gives 1, 0, 2 and
    // ascending 0, 2, 1.
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
        const auto ka = key(a);
        const auto kb = key(b);
        const bool less =
            column == Key ? ka.second.localeAwareCompare(kb.second) < 0 : ka.first < kb.first;
        const bool more =
            column == Key ? kb.second.localeAwareCompare(ka.second) < 0 : kb.first < ka.first;
        return order == Qt::AscendingOrder ? less : more;
    });
    QModelIndexList after;
    for (const QModelIndex& i : before) {
        if (isTotal(i.row()) || i.row() >= oldOrder.size()) {
            after.append(i);
            continue;
        }
        // Goes from the old table row to its report row and then to the new table row. If m_order
        // went from 0, 1, 2 to 2, 0, 1, an index on row 2 moves to row 0.
        after.append(index(int(m_order.indexOf(oldOrder[i.row()])), i.column()));
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

QString UsageTableModel::text(const QList<int>& rows) const
{
    QList<int> chosen = rows;
    if (chosen.isEmpty())
        for (int r = 0; r < rowCount(); ++r)
            chosen.append(r);
    // A tab or line break inside a key would split the cell when pasted into a spreadsheet, so
    // each becomes a space.
    auto clean = [](QString t) {
        for (QChar& c : t)
            if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                c = QLatin1Char(' ');
        return t;
    };
    // The key column is left out when the rows are plain buckets, as it would be empty in every
    // line.
    QList<int> columns;
    for (int c = 0; c < ColumnCount; ++c)
        if (c != Key || hasKeys())
            columns.append(c);
    QStringList header;
    for (int c : columns)
        header.append(headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    QString out = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int r : chosen) {
        // Row numbers outside the table are skipped, so a stale list of rows does no harm.
        if (r < 0 || r >= rowCount())
            continue;
        QStringList fields;
        for (int c : columns)
            fields.append(clean(cellText(r, c)));
        out += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}
