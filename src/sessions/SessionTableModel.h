#pragma once

#include "catalogue/Cost.h"
#include "transcripts/Session.h"

#include <QAbstractTableModel>
#include <QList>
#include <vector>

class Store;

// The rows of the Sessions tab: the Store's sessions of one project, newest
// first, one row per session. Totals are recomputed from the records and the
// current price table once per change of the Store; the cell texts are made
// only when a view asks for them, that is for the rows on screen.
class SessionTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Agent,
        Started,
        Duration,
        FirstPrompt,
        Turns,
        Input,
        Output,
        Cache,
        Cost,
        ColumnCount
    };
    // The value a column sorts by: numbers as numbers, the prompt as text.
    static constexpr int SortRole = Qt::UserRole + 1;
    // On the cost cell: true when part of the cost is an estimate by the
    // "default" row for a model no price row names (the cell then reads
    // "≈ $1.23" and is drawn in the secondary colour).
    static constexpr int EstimateRole = Qt::UserRole + 2;
    // On every cell of an archived session (its file is gone): when it was
    // first found missing, as seconds since the epoch; otherwise invalid.
    static constexpr int ArchivedRole = Qt::UserRole + 3;

    // "The transcript was deleted on <date>; Cobaltrow kept its usage."
    static QString archivedText(Instant since);

    SessionTableModel(Store* store, const QString& projectPath, QObject* parent = nullptr);

    void setProjectPath(const QString& path);
    const QString& projectPath() const { return m_path; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QList<Session>& sessions() const { return m_sessions; }
    double totalCost() const { return m_totalCost; }
    // "N sessions · $X estimated"
    QString summary() const;

    // The cost of a session per model, most expensive first (equal costs in
    // order of first appearance), as the cost cell's tooltip lists them.
    static QList<ModelCost> costRows(const Session& s, const PriceTable& prices);
    // The cost cell's tooltip: a rich-text table of costRows.
    static QString costTooltip(const Session& s, const PriceTable& prices);

    // What Ctrl+C copies of a session: the names of the fields, then per
    // session its raw values (tokens as integers, the cost with six
    // decimals, the start as ISO 8601 local time with its offset, the
    // duration in whole seconds, the whole first prompt).
    static QStringList copyHeader();
    QStringList copyFields(int row) const;

    // The longest text of a column's cells (figures have digits of equal
    // width: the longest is the widest).
    QString longestText(int column) const;

    // The column's title and its preferred width.
    static QString title(int column);
    static int preferredWidth(int column);
    // The columns whose figures are drawn with digits of equal width.
    static bool isNumeric(int column);
    static Qt::Alignment alignment(int column);

    // Longest prompt text handed to a view for display; two wrapped lines never
    // show more, and laying out whole pasted files would slow scrolling.
    static constexpr int kDisplayedPromptChars = 600;

Q_SIGNALS:
    void summaryChanged();

private:
    void refresh();
    QString cellText(int row, int column) const;
    QVariant sortKey(int row, int column) const;

    Store* m_store;
    QString m_path;
    QList<Session> m_sessions;
    std::vector<SessionTotals> m_totals;
    double m_totalCost = 0;
    QString m_datePattern;
};
