/*
 * Holds one project's sessions as table rows and turns them into cell texts, sort keys, tooltips
 * and fields to copy. A refresh reads the sessions from the Store, computes one totals entry per
 * session in the same order, and then tells the views. It runs at construction, when the project
 * path changes and when the Store reports changed sessions or prices. Readers find a session and
 * its totals under the same row number, so the two lists have to change together.
 */
#include "sessions/SessionTableModel.h"

#include "catalogue/Store.h"
#include "sessions/Format.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {
const QString kDash = QStringLiteral("\u2014");
// Marks a cost that is partly the "default" row's estimate.
const QString kApprox = QStringLiteral("\u2248 ");
} // namespace

SessionTableModel::SessionTableModel(Store* store, const QString& projectPath, QObject* parent)
    : QAbstractTableModel(parent), m_store(store), m_path(projectPath)
{
    // The Store is not owned here and is read again later, by each refresh and by the cost
    // tooltip, so it has to outlive the use of this model.
    connect(store, &Store::sessionsChanged, this, &SessionTableModel::refresh);
    connect(store, &Store::pricesChanged, this, &SessionTableModel::refresh);
    refresh();
}

void SessionTableModel::setProjectPath(const QString& path)
{
    // An unchanged path causes no refresh, so views get neither a reset nor summaryChanged.
    if (path == m_path)
        return;
    m_path = path;
    refresh();
}

void SessionTableModel::refresh()
{
    QList<Session> next = m_store->sessionsFor(m_path);
    // A new price table or a reload that found the same sessions keeps the
    // rows: their cells are updated in place, so the table keeps its scroll
    // position. Anything else starts the table over.
    bool sameRows = next.size() == m_sessions.size();
    // The ids are compared in order, so the same sessions in another order also reset the table. A
    // difference in size skips the loop, which keeps m_sessions.at(i) in range.
    for (qsizetype i = 0; sameRows && i < next.size(); ++i)
        sameRows = next.at(i).id == m_sessions.at(i).id;
    // The reset has to begin before m_sessions is replaced, because views may read the old rows
    // until they are told.
    if (!sameRows)
        beginResetModel();
    m_sessions = std::move(next);
    const PriceTable& prices = m_store->prices();
    // Rebuilt in the order of m_sessions, so that m_totals[row] belongs to m_sessions.at(row).
    m_totals.clear();
    m_totals.reserve(size_t(m_sessions.size()));
    m_totalCost = 0;
    for (const Session& s : std::as_const(m_sessions)) {
        m_totals.push_back(sessionTotals(s, prices));
        m_totalCost += m_totals.back().cost;
    }
    m_datePattern = startPattern(QLocale());
    // Equal ids do not mean equal contents, so all cells are reported as changed. An empty table
    // has no corner cells to name, so nothing is sent for it.
    if (!sameRows)
        endResetModel();
    else if (!m_sessions.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_sessions.size()) - 1, ColumnCount - 1));
    // Sent last, since listeners read sessions(), summary() and longestText() and need the rows
    // and totals to agree.
    Q_EMIT summaryChanged();
}

QString SessionTableModel::summary() const
{
    return tr("%1 \u00b7 %2 estimated")
        .arg(fmtCount(m_sessions.size(), tr("session"), tr("sessions")), fmtDollars(m_totalCost));
}

int SessionTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_sessions.size());
}

int SessionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString SessionTableModel::title(int column)
{
    switch (column) {
    case Agent:
        return QString();
    case Started:
        return tr("Started");
    case Duration:
        return tr("Duration");
    case FirstPrompt:
        return tr("First prompt");
    case Turns:
        return tr("Turns");
    case Input:
        return tr("Input");
    case Output:
        return tr("Output");
    case Cache:
        return tr("Cache");
    case Cost:
        return tr("Est. cost");
    default:
        return {};
    }
}

int SessionTableModel::preferredWidth(int column)
{
    // Duration and the four figure columns share the default of 70; SessionsView widens the figure
    // columns when their texts need more.
    switch (column) {
    case Agent:
        return 28;
    case Started:
        return 140;
    case FirstPrompt:
        return 320;
    case Turns:
        return 50;
    default:
        return 70;
    }
}

bool SessionTableModel::isNumeric(int column)
{
    // Turns and Duration are right-aligned too but are left out here, so SessionsView neither fits
    // them to their texts nor gives them its figure delegate.
    return column == Input || column == Output || column == Cache || column == Cost;
}

Qt::Alignment SessionTableModel::alignment(int column)
{
    const bool figures = isNumeric(column) || column == Turns || column == Duration;
    return (figures ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

QVariant SessionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return title(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(alignment(section));
    return {};
}

QString SessionTableModel::cellText(int row, int column) const
{
    // The row is not checked here; data() and longestText() pass rows that lie within m_sessions.
    const Session& s = m_sessions.at(row);
    switch (column) {
    case Agent:
        return s.agent;
    case Started:
        // The start is in seconds, so 1.5 becomes 1500 ms. Rounding keeps a product such as
        // 1499.9999 from losing a millisecond.
        return QLocale().toString(
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(s.start * 1000.0))), m_datePattern);
    case Duration:
        // An end before the start shows as 0 rather than as a negative duration.
        return fmtDuration(qMax(0.0, s.end - s.start));
    case FirstPrompt:
        // The note about the missing transcript needs an archived session without a single turn;
        // other sessions without a prompt get the dash.
        if (s.firstPrompt.isEmpty())
            return s.archived && s.turns == 0 ? tr("(main transcript missing)") : kDash;
        // Only the cell's text is cut: the tooltip, the sort key and the copied field hold the
        // whole prompt.
        return s.firstPrompt.size() > kDisplayedPromptChars
                   ? s.firstPrompt.left(kDisplayedPromptChars)
                   : s.firstPrompt;
    case Turns:
        return QString::number(s.turns);
    case Input:
        return fmtTokens(m_totals[size_t(row)].input);
    case Output:
        return fmtTokens(m_totals[size_t(row)].output);
    case Cache:
        return fmtTokens(m_totals[size_t(row)].cache);
    case Cost: {
        const SessionTotals& t = m_totals[size_t(row)];
        return t.unpriced ? kApprox + fmtDollars(t.cost) : fmtDollars(t.cost);
    }
    default:
        return {};
    }
}

QStringList SessionTableModel::copyHeader()
{
    // The order has to match copyFields, which fills the same ten columns by position.
    return {QStringLiteral("agent"),    QStringLiteral("session"),     QStringLiteral("started"),
            QStringLiteral("duration"), QStringLiteral("firstPrompt"), QStringLiteral("turns"),
            QStringLiteral("input"),    QStringLiteral("output"),      QStringLiteral("cache"),
            QStringLiteral("cost")};
}

QStringList SessionTableModel::copyFields(int row) const
{
    // A row out of range gives an empty list, not ten empty fields.
    if (row < 0 || row >= m_sessions.size())
        return {};
    const Session& s = m_sessions.at(row);
    const SessionTotals& t = m_totals[size_t(row)];
    // Qt::ISODate writes no offset for a plain local time. The start is therefore converted to its
    // own fixed offset below, so that the text ends in one, such as +01:00.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(s.start * 1000.0)));
    // A difference that is not a number already becomes 0 here, because std::max keeps its first
    // argument when the comparison is false. An infinite one is caught by isfinite below, before
    // the cast to an integer. Seconds are cut, not rounded: 59.9 gives 59.
    const double seconds = std::max(0.0, s.end - s.start);
    return {s.agent,
            s.id,
            start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODate),
            QString::number(qint64(std::isfinite(seconds) ? std::trunc(seconds) : 0)),
            s.firstPrompt,
            QString::number(s.turns),
            QString::number(t.input),
            QString::number(t.output),
            QString::number(t.cache),
            QString::number(std::isfinite(t.cost) ? std::max(0.0, t.cost) : 0.0, 'f', 6)};
}

QString SessionTableModel::longestText(int column) const
{
    QString longest;
    // Formats the column's cell in each row, so the work grows with the number of sessions. Of
    // equally long texts the first stays, and an empty table gives an empty text.
    for (int r = 0; r < m_sessions.size(); ++r) {
        QString text = cellText(r, column);
        if (text.size() > longest.size())
            longest = std::move(text);
    }
    return longest;
}

QList<ModelCost> SessionTableModel::costRows(const Session& s, const PriceTable& prices)
{
    QList<ModelCost> rows = modelCosts(s, prices);
    // A cost that is not a number sorts last.
    auto key = [](double c) { return std::isnan(c) ? -HUGE_VAL : c; };
    // The sort needs a consistent order, and comparing with NaN is false both ways, so key() puts
    // NaN at minus infinity. The stable sort keeps equal costs in the order modelCosts gave them.
    std::stable_sort(rows.begin(), rows.end(), [&](const ModelCost& a, const ModelCost& b) {
        return key(a.cost) > key(b.cost);
    });
    return rows;
}

QString SessionTableModel::costTooltip(const Session& s, const PriceTable& prices)
{
    const QList<ModelCost> rows = costRows(s, prices);
    if (rows.isEmpty())
        return {};
    // Cells never wrap: a model name breaks at its hyphens otherwise.
    auto cell = [](const QString& text, bool number) {
        // The text goes into the markup as it is, so names have to be escaped before they get
        // here.
        return (number ? QStringLiteral("<td align=\"right\" style=\"white-space:pre\">")
                       : QStringLiteral("<td style=\"white-space:pre\">")) +
               text + QStringLiteral("</td>");
    };
    auto head = [](const QString& text, bool number) {
        return (number ? QStringLiteral("<th align=\"right\" style=\"white-space:pre\">")
                       : QStringLiteral("<th align=\"left\" style=\"white-space:pre\">")) +
               text + QStringLiteral("</th>");
    };
    QString html = QStringLiteral("<b>") + tr("Cost by model") +
                   QStringLiteral("</b><table cellspacing=\"0\" cellpadding=\"3\"><tr>");
    html += head(tr("Model"), false) + head(tr("Priced by"), false) + head(tr("Input"), true) +
            head(tr("Output"), true) + head(tr("Cache write 5m"), true) +
            head(tr("Cache write 1h"), true) + head(tr("Cache read"), true) +
            head(tr("Cost"), true) + QStringLiteral("</tr>");
    bool anyUnpriced = false;
    for (const ModelCost& m : rows) {
        QString row = m.row.toHtmlEscaped();
        if (m.longContext)
            row += QStringLiteral(" \u00b7 ") + tr("long context");
        if (m.unpriced) {
            row += QStringLiteral(" \u00b7 ") + tr("unpriced");
            anyUnpriced = true;
        }
        qint64 fiveMinutes;
        // The five-minute column shows what is left of cacheWrite without the one-hour part: 1000
        // less 300 gives 700. If the subtraction overflows, the whole cacheWrite is shown instead
        // of a wrapped number.
        if (__builtin_sub_overflow(m.cacheWrite, m.cacheWrite1h, &fiveMinutes))
            fiveMinutes = m.cacheWrite;
        const QString model = m.model.isEmpty() ? kDash : m.model.toHtmlEscaped();
        html += QStringLiteral("<tr>") + cell(model, false) + cell(row, false) +
                cell(fmtTokens(m.input), true) + cell(fmtTokens(m.output), true) +
                cell(fmtTokens(fiveMinutes), true) + cell(fmtTokens(m.cacheWrite1h), true) +
                cell(fmtTokens(m.cacheRead), true) +
                cell((m.unpriced ? kApprox : QString()) + fmtDollars(m.cost), true) +
                QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    // The mark is explained once below the table, however many rows carry it.
    if (anyUnpriced)
        html += QStringLiteral("<p>") +
                tr("\u2248 unpriced: no price row names the model, so the \u201cdefault\u201d "
                   "row estimates its cost.") +
                QStringLiteral("</p>");
    return html;
}

QString SessionTableModel::archivedText(Instant since)
{
    // The conversion uses local time, so the day is the one on the user's calendar.
    const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(since * 1000.0))).date();
    return tr("The transcript was deleted on %1; Cobaltrow kept its usage.")
        .arg(QLocale().toString(day, QStringLiteral("d MMM yyyy")));
}

QVariant SessionTableModel::data(const QModelIndex& index, int role) const
{
    // A valid index has no negative row or column, so only the upper ends are tested.
    if (!index.isValid() || index.row() >= m_sessions.size() || index.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case ArchivedRole:
        // AgentDelegate tests whether this value is valid, not what it is, so a session that is
        // not archived has to answer with an invalid one.
        if (const std::optional<Instant>& since = m_sessions.at(index.row()).archived)
            return *since;
        return {};
    case Qt::ToolTipRole:
        if (index.column() == Agent && m_sessions.at(index.row()).archived)
            return archivedText(*m_sessions.at(index.row()).archived);
        if (index.column() == FirstPrompt && !m_sessions.at(index.row()).firstPrompt.isEmpty())
            return m_sessions.at(index.row()).firstPrompt;
        // Built when asked for, from the Store's current prices; no tooltip text is stored.
        if (index.column() == Cost)
            return costTooltip(m_sessions.at(index.row()), m_store->prices());
        return {};
    case EstimateRole:
        if (index.column() == Cost)
            return m_totals[size_t(index.row())].unpriced;
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(alignment(index.column()));
    case SortRole:
        return sortKey(index.row(), index.column());
    default:
        return {};
    }
}

QVariant SessionTableModel::sortKey(int row, int column) const
{
    // The type of a key decides how SortModel compares it: texts by locale, doubles with care for
    // NaN, the rest as whole numbers. A changed type here changes the sorting.
    const Session& s = m_sessions.at(row);
    const SessionTotals& t = m_totals[size_t(row)];
    switch (column) {
    case Agent:
        return s.agent;
    case Started:
        return s.start;
    case Duration:
        // Clamped as in the cell's text, so that rows showing 0 also sort as 0.
        return qMax(0.0, s.end - s.start);
    case FirstPrompt:
        return s.firstPrompt;
    case Turns:
        return s.turns;
    case Input:
        return t.input;
    case Output:
        return t.output;
    case Cache:
        return t.cache;
    case Cost:
        return t.cost;
    default:
        return {};
    }
}
