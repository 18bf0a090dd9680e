#pragma once

#include "catalogue/PriceRow.h"
#include "transcripts/Session.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

// The running figures of a session together with its sub-agents' sessions:
// the tokens and the cost of all their records, summed in the order of the
// records merged by date (the session's own first, then each sub-agent's in
// turn, among records of the same date), which is the order in which
// sessionTotals() and sessionTokens() sum a merged session. A refresh brings
// it up to date from what its reads added or changed: the sums of the
// records before the first change are kept as they were, and only the rest
// is summed again, so that the figures equal those of a full read to the
// last bit at a cost that follows what was appended, not the session's size.
//
// Immutable once made: a tally is shared between the refresh that made it,
// the rows that show it and the next refresh that goes on from it, and it
// keeps its own copy of the records (in blocks shared between the tallies
// that hold them alike), so that the readers' lists are not held.
class SessionTally {
public:
    // The records of one of the sessions, and how many of its first ones are
    // as they were when the previous tally was made (from the reader:
    // ClaudeTranscript::Resumed::keptRecords; 0 when read whole).
    struct Source {
        const QList<UsageRecord>* records = nullptr;
        qsizetype kept = 0;
    };

    // `previous` (none for a first tally) brought up to date with `sources`,
    // named by `names` (the session's own file first, then its sub-agents'):
    // with other names or prices of another generation, everything is summed
    // anew. `previous` itself is given back when nothing changed.
    static std::shared_ptr<const SessionTally>
    update(const std::shared_ptr<const SessionTally>& previous, const QStringList& names,
           const QList<Source>& sources, const PriceTable& prices, quint64 pricesGeneration);

    // input + output + cache write + cache read of all records, saturating.
    qint64 tokens() const;
    // The cost under the prices it was made with.
    double cost() const;
    quint64 pricesGeneration() const { return m_generation; }
    // The cost under other prices, summed anew over all records.
    double repriced(const PriceTable& prices) const;
    // The context window that the session's own prompts fill: 200,000, or
    // 1,000,000 once one of them passed 200,000.
    qint64 window() const;

    qsizetype size() const { return m_size; }
    // How many records the update that made this tally summed (an update
    // that found nothing changed gives back the tally it went on from).
    qsizetype summed() const { return m_summed; }
    // The records in the order they are summed.
    QList<UsageRecord> records() const;

private:
    struct Entry {
        UsageRecord record;
        qint32 source = 0;
        qsizetype pos = 0; // its index in its source's records
        qint64 tokens = 0; // the running sums up to and with this record
        double cost = 0;
    };
    using Block = std::vector<Entry>;
    static constexpr qsizetype blockSize = 256;

    const Entry& at(qsizetype i) const
    {
        return (*m_blocks[size_t(i / blockSize)])[size_t(i % blockSize)];
    }
    void truncate(qsizetype size);
    void append(Entry e);

    std::vector<std::shared_ptr<Block>> m_blocks; // full blocks of blockSize but the last
    qsizetype m_size = 0;
    QStringList m_names;
    QList<qsizetype> m_counts; // records per source
    qsizetype m_large = 0;     // the session's own records whose prompt passed 200,000
    quint64 m_generation = 0;
    qsizetype m_summed = 0;
};
