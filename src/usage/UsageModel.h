#pragma once

#include "usage/UsageAggregation.h"
#include "usage/UsageReport.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class Store;

// What the Usage tab shows, the same in every project and from one run to
// the next: the period, the bucket size (none: the period's default), what
// the bars are stacked by and what the table's rows are.
struct UsageChoices {
    UsagePeriod::Kind period = UsagePeriod::Kind::Last30Days;
    UsagePeriod::Range custom; // the dates of a custom period
    std::optional<UsagePeriod::Bucket> bucket;
    UsageStack stack = UsageStack::Agent;
    UsageGroup table = UsageGroup::Time;

    friend bool operator==(const UsageChoices&, const UsageChoices&) = default;

    // usage.json in PriceStore::dir(): {"period","from","to","bucket",
    // "stack","table"}; the defaults for anything missing or unknown.
    static UsageChoices load();
    bool save() const;
    static QByteArray encode(const UsageChoices& choices);
    static UsageChoices decode(const QByteArray& json);
};

// The state of one project's Usage tab: the scope of the bucket charts, the
// choices and the figures last computed for drawing. The figures are
// recomputed from the Store whenever its projects, sessions or prices change
// and whenever a choice changes; a scope change recomputes the buckets only.
// The period follows the clock: at each local midnight the figures are
// computed again. Records dated after today count in buckets of their own
// after the period.
class UsageModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<Instant()>;

    UsageModel(Store* store, const QString& projectPath, QObject* parent = nullptr);

    // True: the bucket series cover every project; false: only this one.
    bool scopeAll() const { return m_scopeAll; }
    void setScopeAll(bool all);

    const QString& projectPath() const { return m_projectPath; }
    void setProjectPath(const QString& path);

    const UsageChoices& choices() const { return m_choices; }
    // Each setter saves the choices. A new period goes back to its default
    // bucket size.
    void setPeriod(UsagePeriod::Kind period);
    void setCustomRange(const UsagePeriod::Range& range);
    void setBucket(UsagePeriod::Bucket bucket);
    void setStack(UsageStack stack);
    void setTableGroup(UsageGroup group);
    // The period's dates today and the bucket size in use.
    UsagePeriod::Range range() const;
    UsagePeriod::Bucket bucket() const;

    // The figures of the scope over the period, the table's rows included.
    const UsageReport& report() const { return m_report; }
    // The models that get a colour of their own when stacked by model, in
    // colour order (the most tokens over the whole history first).
    const QStringList& colouredModels() const { return m_models; }

    // The buckets as days: each bucket's first instant and its figures.
    const QList<DayUsage>& days() const { return m_days; }
    // The bucket series split by the agents that have tokens in it.
    const QList<UsageAggregation::AgentDays>& agents() const { return m_agents; }
    const QList<ProjectUsage>& perProject() const { return m_perProject; }
    qint64 totalTokens() const;
    double totalCost() const;
    // The part of totalCost() and of the per-project costs that models no
    // price row names contribute (priced by the "default" row).
    double unpricedCost() const;
    double perProjectUnpricedCost() const;
    // No bucket has tokens and no project has usage: the tab shows its empty state.
    bool isEmpty() const;
    // The bucket series has no tokens (while another project may have some).
    bool daysEmpty() const;

    // What "now" is (the system clock unless replaced); replacing it
    // recomputes the series and sets the midnight timer again.
    void setClock(Clock clock);
    Instant now() const { return m_clock(); }
    // Fires at the next local midnight (or within the hour, to notice a
    // clock that jumped, for instance after a suspend).
    const QTimer& midnightTimer() const { return m_midnight; }

    // Recomputes everything now.
    void refresh();

Q_SIGNALS:
    void daysChanged();
    void perProjectChanged();
    void choicesChanged();

private:
    std::optional<QString> scope() const;
    UsageQuery query(bool perProject) const;
    void compute(bool perProject);
    void choose(const UsageChoices& choices);
    void armMidnight();
    void midnightPassed();

    Store* m_store;
    QString m_projectPath;
    bool m_scopeAll = true;
    UsageChoices m_choices;
    UsageReport m_report;
    QStringList m_models;
    QDate m_earliest;
    QList<DayUsage> m_days;
    QList<UsageAggregation::AgentDays> m_agents;
    QList<ProjectUsage> m_perProject;
    Clock m_clock;
    QTimer m_midnight;
    QDate m_today; // the local day the series were computed for
};
