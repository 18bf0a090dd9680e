/*
 * Draws a usage block as two lines over a shared time axis: the tokens used so far as a staircase,
 * and a straight projection from now to the block's end. Each call of setBlock replaces both lines
 * and refits both axes, so no state carries over between blocks. Colours are taken from the
 * widget's palette at construction and again when the palette or style changes.
 */
#include "limits/BlockChart.h"

#include "widgets/Style.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QLineSeries>
#include <QLocale>
#include <QValueAxis>

#include <cmath>

namespace {

// An Instant counts seconds, while the time axis works in milliseconds since the epoch.
qreal msecs(Instant at)
{
    return qreal(std::llround(at * 1000.0));
}

} // namespace

BlockChart::BlockChart(QWidget* parent)
    : QChartView(new QChart, parent), m_used(new QLineSeries), m_projection(new QLineSeries),
      m_time(new QDateTimeAxis), m_tokens(new QValueAxis)
{
    setObjectName(QStringLiteral("blockChart"));
    QChart* chart = this->chart();
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    // A series has to be in the chart before an axis can be attached to it, and so does the axis;
    // the chart then owns them all.
    chart->addSeries(m_used);
    chart->addSeries(m_projection);
    // The times as the rest of the window writes them.
    m_time->setFormat(QLocale().timeFormat(QLocale::ShortFormat));
    // Six ticks make five intervals, one hour each over a 5-hour block.
    m_time->setTickCount(6);
    m_tokens->setLabelFormat(QStringLiteral("%.1f M"));
    m_tokens->setMin(0);
    chart->addAxis(m_time, Qt::AlignBottom);
    chart->addAxis(m_tokens, Qt::AlignLeft);
    for (QLineSeries* s : {m_used, m_projection}) {
        s->attachAxis(m_time);
        s->attachAxis(m_tokens);
    }
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::NoBrush);
    setMinimumHeight(170);
    setAccessibleName(tr("Tokens of the current 5-hour block"));
    applyPalette();
}

// Only the lines go; the axes keep their last ranges.
void BlockChart::clear()
{
    m_used->clear();
    m_projection->clear();
}

void BlockChart::setBlock(const UsageBlock& block, const ActiveBlock& active, Instant now)
{
    QList<QPointF> points;
    points.reserve(active.cumulative.size() + 2);
    // The line starts at zero at the block's start, even when the first record comes later.
    points.append({msecs(block.start), 0});
    qint64 last = 0;
    for (const ActiveBlock::Point& p : active.cumulative) {
        // A step at each record: the total holds until the next one.
        points.append({msecs(p.at), qreal(last) / 1e6});
        // Totals of 2 M at 10:00 and 5 M at 10:30 give (10:00, 0), (10:00, 2), (10:30, 2), (10:30,
        // 5).
        points.append({msecs(p.at), qreal(p.tokens) / 1e6});
        last = p.tokens;
    }
    points.append({msecs(std::min(now, block.end)), qreal(block.tokens) / 1e6});
    m_used->replace(points);
    // Starts at the point where the used line ends, so that the two join.
    m_projection->replace(
        QList<QPointF>{{msecs(std::min(now, block.end)), qreal(block.tokens) / 1e6},
                       {msecs(block.end), qreal(active.projectedTokens) / 1e6}});
    m_time->setRange(QDateTime::fromMSecsSinceEpoch(qint64(msecs(block.start))),
                     QDateTime::fromMSecsSinceEpoch(qint64(msecs(block.end))));
    const qreal top = qreal(std::max(block.tokens, active.projectedTokens)) / 1e6;
    // Leaves a tenth free above the higher total: 10 M gives an axis up to 11. Without tokens it
    // runs to 1, as a range from 0 to 0 could not be drawn.
    m_tokens->setRange(0, top > 0 ? top * 1.1 : 1);
}

void BlockChart::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyPalette();
    QChartView::changeEvent(event);
}

void BlockChart::applyPalette()
{
    const QPalette p = palette();
    const QColor text = p.color(QPalette::WindowText);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(m_time), static_cast<QAbstractAxis*>(m_tokens)}) {
        axis->setLabelsColor(text);
        axis->setLinePenColor(Style::withAlpha(text, 0.3));
        axis->setGridLineColor(Style::withAlpha(text, 0.12));
    }
    QPen used(Style::blue(), 2);
    m_used->setPen(used);
    QPen dashed(Style::blue(), 2, Qt::DashLine);
    m_projection->setPen(dashed);
}
