/*
 * Holds one JSON object that maps a table kind to its sorted column and direction. Attaching a
 * header restores the stored order and then writes each later change back, announcing it through
 * changed(). The stored state is read only at that moment, so setState has to come before attach
 * to affect a header.
 */
#include "widgets/SortMemory.h"

#include <QHeaderView>
#include <QJsonValue>
#include <QPointer>

SortMemory* SortMemory::instance()
{
    static SortMemory* memory = new SortMemory;
    return memory;
}

void SortMemory::attach(QHeaderView* header, const QString& kind)
{
    SortMemory* memory = instance();
    const QJsonObject saved = memory->m_state.value(kind).toObject();
    const int column = saved.value(QLatin1String("column")).toInt(-1);
    // A missing entry reads as -1 and a stored column may exceed this header's count; both leave
    // the header's order alone.
    if (column >= 0 && column < header->count()) {
        const Qt::SortOrder order =
            saved.value(QLatin1String("order")).toString() == QLatin1String("ascending")
                ? Qt::AscendingOrder
                : Qt::DescendingOrder;
        header->setSortIndicator(column, order);
    }
    // Connected after the restore, so restoring is not recorded as a change.
    QObject::connect(header, &QHeaderView::sortIndicatorChanged, memory,
                     [memory, kind](int section, Qt::SortOrder order) {
                         QJsonObject o;
                         o.insert(QLatin1String("column"), section);
                         o.insert(QLatin1String("order"), order == Qt::AscendingOrder
                                                              ? QLatin1String("ascending")
                                                              : QLatin1String("descending"));
                         // Repeating the stored order emits nothing.
                         if (memory->m_state.value(kind).toObject() == o)
                             return;
                         memory->m_state.insert(kind, o);
                         Q_EMIT memory->changed();
                     });
}
