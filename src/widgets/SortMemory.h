#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QHeaderView;

// The sort order of each kind of table, kept for the run (a project's tabs
// are built afresh for each project) and handed to the window's state file
// for the next run. A table names its kind ("sessions"); every table of that
// kind shares one order.
class SortMemory : public QObject {
    Q_OBJECT
public:
    static SortMemory* instance();

    // Gives the header the remembered order of `kind` (if any) and follows
    // the user's changes to it from then on.
    static void attach(QHeaderView* header, const QString& kind);

    // {"sessions":{"column":3,"order":"descending"}, ...}
    QJsonObject state() const { return m_state; }
    void setState(const QJsonObject& state) { m_state = state; }

Q_SIGNALS:
    void changed();

private:
    QJsonObject m_state;
};
