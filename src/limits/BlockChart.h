#pragma once

#include "limits/ClaudeBlocks.h"

#include <QChartView>

class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// The active block's cumulative tokens over its five hours, and the
// projection from now to its end, dashed.
class BlockChart : public QChartView {
    Q_OBJECT
public:
    explicit BlockChart(QWidget* parent = nullptr);

    void setBlock(const UsageBlock& block, const ActiveBlock& active, Instant now);
    void clear();

    QLineSeries* used() const { return m_used; }
    QLineSeries* projection() const { return m_projection; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyPalette();

    QLineSeries* m_used;
    QLineSeries* m_projection;
    QDateTimeAxis* m_time;
    QValueAxis* m_tokens;
};
