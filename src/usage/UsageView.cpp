/*
 * Shows token usage and estimated cost as a page of bar charts with a table of figures, and keeps
 * it in step with a UsageModel. The controls change nothing on the page themselves: they pass the
 * choice to the model, whose signals lead to showDays, showPerProject and showChoices, and these
 * read the model back. While showChoices sets the buttons, m_showingChoices stops their handlers
 * from sending the same choice to the model again. Each BarChart wraps one Qt chart with its axes,
 * legend and tooltips, and is refilled rather than rebuilt. Copying takes its text from the table
 * model, while exporting writes the report itself.
 */
#include "usage/UsageView.h"

#include "catalogue/Store.h"
#include "sessions/Format.h"
#include "usage/UsageExport.h"
#include "usage/UsageModel.h"
#include "usage/UsageTableModel.h"
#include "widgets/AgentStyle.h"
#include "widgets/EmptyState.h"
#include "widgets/Style.h"

#include <QAbstractBarSeries>
#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSet>
#include <QStackedBarSeries>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// In pixels. The empty state that stands in for the two bucket charts takes twice this height.
constexpr int kChartHeight = 180;

// One colour for light themes and one for dark themes; BarChart picks between them from its
// palette.
struct Tint {
    QColor light;
    QColor dark;
};

const Tint kBlue{QColor(0x00, 0x7a, 0xff), QColor(0x0a, 0x84, 0xff)};
const Tint kOrange{QColor(0xff, 0x95, 0x00), QColor(0xff, 0x9f, 0x0a)};

// Judges the theme by the lightness of the window colour, on a scale of 0 to 255, so it follows
// the widget's palette rather than a system setting.
bool isDark(const QPalette& p)
{
    return p.color(QPalette::Window).lightness() < 128;
}

// Category axes need distinct labels, but two projects may share a folder
// name (and far-apart days a short date). Later equal labels get invisible
// zero-width spaces appended, so they read the same and stay apart.
QStringList distinct(const QStringList& labels)
{
    QSet<QString> seen;
    QStringList out;
    out.reserve(labels.size());
    for (QString l : labels) {
        // An empty label becomes a space, so that it also takes part in the check for duplicates
        // below.
        if (l.isEmpty())
            l = QStringLiteral(" ");
        // Three labels "app" come out as "app", "app" with one zero-width space and "app" with
        // two.
        while (seen.contains(l))
            l.append(QChar(0x200b));
        seen.insert(l);
        out.append(l);
    }
    return out;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without this a QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// How much of a cost heading's total comes from models that no price row
// names (priced by the "default" row); nothing when none does.
QString unpricedNote(double unpriced)
{
    // Callers append the result straight to a heading, which is why the text below begins with a
    // space and why this case gives an empty string.
    if (unpriced == 0)
        return {};
    return QCoreApplication::translate("UsageView", " (\u2248 %1 from unpriced models)")
        .arg(fmtDollars(unpriced));
}

// Digits after the point needed to tell ticks `step` apart.
int decimalsFor(double step)
{
    if (step >= 1)
        return 0;
    // A step of 0.05 has -log10 of about 1.3 and gets 2 digits. The small subtraction keeps a step
    // of 0.1, whose logarithm may come out a hair above 1, from getting 2 digits instead of 1.
    // More than 6 digits are never used.
    return std::min(6, int(std::ceil(-std::log10(step) - 1e-9)));
}

// Short tick labels, scaled to the axis: "0", "500", "250k", "1.5M", "$0.25", "$20".
QString tickLabel(double v, double step, double top, bool dollars)
{
    // A tick computed as first + i * step can miss zero by a rounding error, which could print as
    // "-0.0".
    if (std::abs(v) < step * 1e-9)
        v = 0;
    if (dollars)
        return QLatin1Char('$') + QString::number(v, 'f', decimalsFor(step));
    double unit = 1;
    QString suffix;
    // The unit follows the top of the axis and not the single value, so that all labels of an axis
    // share it. With a top of 2,000,000 and a step of 500,000, the ticks read "0", "0.5M", "1.0M",
    // "1.5M" and "2.0M". Below 10,000 numbers are written out.
    if (top >= 1e9) {
        unit = 1e9;
        suffix = QStringLiteral("B");
    } else if (top >= 1e6) {
        unit = 1e6;
        suffix = QStringLiteral("M");
    } else if (top >= 1e4) {
        unit = 1e3;
        suffix = QStringLiteral("k");
    }
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v / unit, 'f', decimalsFor(step / unit)) + suffix;
}

// A round step (1, 2 or 5 times a power of ten) giving about `ticks` intervals.
double niceStep(double span, int ticks)
{
    // The span must be above zero, as its logarithm is taken; setValueTicks sees to that. A span
    // of 10 with 4 ticks gives raw 2.5 and base 1, so the step is 5.
    const double raw = span / ticks;
    const double base = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * base)
            return m * base;
    // Reached when raw lies above 5 times the base: a span of 37,000 gives raw 9,250 and base
    // 1,000, and so a step of 10,000.
    return 10 * base;
}

// Decides the form of the tick labels, the smallest step (tokens are whole numbers) and the range
// of an axis without data.
enum class Values { Tokens, Dollars };

} // namespace

// One bar chart: vertical bars over the days of the window, stacked by agent,
// or horizontal bars over projects in one colour. Its sets of bars are kept
// and refilled on every redraw. The value axis gets round ticks with short
// labels; the day axis labels only as many days as fit, always including the
// last one. Each bar's tooltip shows while the pointer is over its column (or
// row), and stays there as long as the pointer does.
struct BarChart : QObject {
    // One stacked part of the bars: an agent's or a model's values, one per
    // category. A stack with a colour of its own keeps it in both themes;
    // the others take a shade of the chart's colour by agent.
    struct Stack {
        QString agent; // the key the sets are kept by ("model:" for a model)
        QList<qreal> values;
        QString label = {};
        QColor colour = {};
    };

    // Builds the chart, its axes and its view once; later calls replace only bars, ticks, labels
    // and colours. The parent widget owns the view, the view owns the chart, and the chart owns
    // the series and axes, so the raw pointers kept here must not be deleted by hand.
    BarChart(bool horizontal, const Tint& tint, Values kind, const QString& valueName,
             const QString& categoryName, QWidget* parent)
        : tint(tint), valueName(valueName), kind(kind), horizontal(horizontal)
    {
        chart = new QChart;
        chart->legend()->hide();
        chart->legend()->setAlignment(Qt::AlignTop);
        chart->setBackgroundVisible(false);
        chart->setPlotAreaBackgroundVisible(false);
        // Room for the outermost tick labels, which stick out of the plot.
        chart->setMargins(QMargins(0, 8, 24, 0));
        chart->layout()->setContentsMargins(0, 0, 0, 0);
        chart->setBackgroundRoundness(0);

        if (horizontal)
            series = new QHorizontalBarSeries;
        else
            series = new QStackedBarSeries;
        series->setBarWidth(0.7);
        // The one set of a horizontal chart exists before the axes are
        // attached; made later, its category labels would be laid out with
        // no room and drawn as ellipses.
        if (horizontal)
            setStacks({Stack{QString(), {}}});
        chart->addSeries(series);

        // A category axis stands in for a value axis because it accepts free text at chosen
        // values, which labels such as "250k" need. Each label sits on its value, not in the
        // middle of the stretch before it.
        values = new QCategoryAxis;
        values->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        values->setTitleText(valueName);
        values->setTitleVisible(false);
        if (horizontal) {
            names = new QBarCategoryAxis;
            // The charts' layout can give the names less room than they need
            // when there are few rows; they are shown whole instead of as "…".
            names->setTruncateLabels(false);
            categoryAxis = names;
        } else {
            // Unlike a bar category axis, this one can leave categories without a label, which
            // relabelDays relies on.
            days = new QCategoryAxis;
            days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
            categoryAxis = days;
        }
        categoryAxis->setTitleText(categoryName);
        categoryAxis->setTitleVisible(false);
        categoryAxis->setGridLineVisible(false);
        // Series and axes must both belong to the chart before they can be attached to each other,
        // so the addSeries and addAxis calls come before attachAxis.
        chart->addAxis(categoryAxis, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
        chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
        series->attachAxis(categoryAxis);
        series->attachAxis(values);

        view = new QChartView(chart, parent);
        view->setRenderHint(QPainter::Antialiasing);
        view->setFrameShape(QFrame::NoFrame);
        // Transparent through the palette, not a style sheet: a style sheet
        // would reach the tooltips shown for the view as well.
        view->setBackgroundBrush(Qt::NoBrush);
        view->setAutoFillBackground(false);
        view->viewport()->setAutoFillBackground(false);
        view->setAccessibleName(valueName + QStringLiteral(" per ") + categoryName);
        // Two filters are needed: the handler looks for resize events on the view itself and for
        // tooltip events on its viewport.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

    // Horizontal bars of one colour, the first entry at the top.
    void setBars(QStringList labels, QList<qreal> data, QStringList tipTexts)
    {
        // Horizontal bars run from the bottom up: reverse so that the
        // first entry is drawn at the top.
        std::reverse(labels.begin(), labels.end());
        // Labels, values and tooltips are reversed together, because categoryAt uses one index for
        // all three.
        std::reverse(data.begin(), data.end());
        std::reverse(tipTexts.begin(), tipTexts.end());
        // The key is always empty here, so setStacks finds the set it made in the constructor and
        // only refills it.
        setStacks({Stack{QString(), data}});
        tips = tipTexts;
        categoryLabels = distinct(labels);
        // The bar category axis ignores repeated names, which would shift the remaining bars
        // against their labels; hence the distinct list.
        names->setCategories(categoryLabels);
        setValueTicks(data);
    }

    // Vertical bars, one category per label, stacked in the order given.
    void setDays(const QStringList& labels, const QList<Stack>& stacks, const QStringList& tipTexts)
    {
        setStacks(stacks);
        tips = tipTexts;
        categoryLabels = labels;
        // The value axis must reach the top of the whole stack: parts of 300 and 200 on one day
        // need room for 500. Values that are not finite are left out, since one of them would
        // spoil the sum.
        QList<qreal> totals(labels.size(), 0);
        for (const Stack& s : stacks)
            for (qsizetype i = 0; i < s.values.size() && i < totals.size(); ++i)
                if (std::isfinite(s.values[i]))
                    totals[i] += s.values[i];
        // Needs categoryLabels, which is set just above.
        relabelDays();
        setValueTicks(totals);
        // A legend names the agents; one set alone needs none when it has no
        // agent (the per-project charts).
        const bool named = !stacks.isEmpty() && !stacks.first().agent.isEmpty();
        chart->legend()->setVisible(named);
    }

    // Keeps the sets whose agents stay, so that a redraw with the same agents
    // only refills values.
    void setStacks(const QList<Stack>& stacks)
    {
        QStringList want;
        QList<QColor> colours;
        for (const Stack& s : stacks) {
            want.append(s.agent);
            colours.append(s.colour);
        }
        // Order counts too, because the sets are stacked in the order in which they were appended.
        // A changed colour also leads to new sets.
        if (want != setAgents || colours != setColours) {
            // Clearing the series deletes its sets, so the pointers in `sets` are dead from here
            // on and must be dropped at once.
            series->clear();
            sets.clear();
            for (const Stack& s : stacks) {
                // The legend's name is the stack's own label if it has one, then the value's name
                // for a stack without an agent, and otherwise the agent's title.
                const QString name = !s.label.isEmpty()  ? s.label
                                     : s.agent.isEmpty() ? valueName
                                                         : AgentStyle::title(s.agent);
                auto* set = new QBarSet(name);
                set->setBorderColor(Qt::transparent);
                series->append(set);
                sets.append(set);
            }
            // Must be stored before colourSets runs, which reads both lists by the index of the
            // set.
            setAgents = want;
            setColours = colours;
            colourSets();
        }
        // From here on `sets` has one entry per stack in the same order, whether it was rebuilt or
        // kept.
        for (qsizetype i = 0; i < stacks.size(); ++i) {
            QBarSet* set = sets[i];
            // The old values are removed first; appending alone would add further categories to
            // the right of the old ones.
            if (set->count() > 0)
                set->remove(0, set->count());
            set->append(stacks[i].values);
        }
    }

    // Chooses round ticks that enclose the data and zero, then writes them as labels on the value
    // axis.
    void setValueTicks(const QList<qreal>& data)
    {
        // Both limits start at zero, so the axis always contains the base line of the bars.
        double lo = 0;
        double hi = 0;
        for (qreal v : data) {
            if (std::isfinite(v)) {
                lo = std::min(lo, double(v));
                hi = std::max(hi, double(v));
            }
        }
        // Without this an axis with no data, or with zeros alone, would have no span to divide.
        // Tokens then run from 0 to 10 in steps of 5, dollars from 0 to 1 in steps of 0.5.
        if (hi - lo <= 0)
            hi = lo + (kind == Values::Tokens ? 10.0 : 1.0);
        // With a highest value of 1,230,000 a quarter is 307,500, the step becomes 500,000 and the
        // axis ends at 1,500,000.
        double step = niceStep(hi - lo, 4);
        // Tokens have no fractions: a highest value of 2 would give a step of 0.5, which is raised
        // to 1.
        if (kind == Values::Tokens)
            step = std::max(step, 1.0);
        const double first = std::floor(lo / step) * step;
        const double last = std::ceil(hi / step) * step;
        // The labels come as a list of their own, so removing them from the axis during the loop
        // does not disturb it.
        for (const QString& l : values->categoriesLabels())
            values->remove(l);
        // The start lies just below the first tick so that it gets a label too.
        values->setStartValue(first - step * 1e-6);
        QStringList seen;
        const double top = std::max(std::abs(first), std::abs(last));
        // The tolerance keeps a rounding error from dropping the last tick. The limit of 64 ends
        // the loop even if the step is tiny compared with the range.
        for (int i = 0; first + i * step <= last + step * 1e-9 && i < 64; ++i) {
            const double v = first + i * step;
            QString label = tickLabel(v, step, top, kind == Values::Dollars);
            // The axis accepts a label text only once, so a repeated one is told apart by an
            // invisible character.
            while (seen.contains(label))
                label.append(QChar(0x200b));
            seen.append(label);
            values->append(label, v);
        }
        values->setRange(first, last);
    }

    // Labels every k-th day, counting back from the last, with k as small as
    // the chart's width allows. Empty labels (the break of a broken axis)
    // are left out.
    void relabelDays()
    {
        // Horizontal charts have no day axis, yet their resize events lead here as well.
        if (!days)
            return;
        for (const QString& l : days->categoriesLabels())
            days->remove(l);
        const qsizetype n = categoryLabels.size();
        // Bar i is centred on the value i, so its column runs from i - 0.5 to i + 0.5 and the axis
        // starts half a unit before bar 0.
        days->setStartValue(-0.5);
        int widest = 1;
        const QFontMetrics fm(days->labelsFont());
        for (const QString& l : categoryLabels)
            widest = std::max(widest, fm.horizontalAdvance(l));
        // At least 1, so that a view that is still very narrow does not give a zero or negative
        // width per bar.
        const int plot = std::max(1, view->width() - 70);
        qsizetype k = 1;
        if (n > 0) {
            const double perBar = double(plot) / double(n);
            // A view 770 wide with 30 days has about 23.3 pixels per bar. If the widest label
            // takes 40, 50 are needed: steps 1 and 2 give 23.3 and 46.7, step 3 gives 70, so every
            // third day is labelled. If nothing fits, the last step, 90, stays.
            for (qsizetype step : {1, 2, 3, 5, 7, 10, 14, 21, 30, 60, 90}) {
                k = step;
                if (perBar * double(step) >= widest + 10)
                    break;
            }
        }
        QSet<QString> used;
        for (qsizetype i = 0; i < n; ++i) {
            QString label = categoryLabels[i];
            // Counting from the end makes the remainder 0 for the last day whatever k is. With 30
            // days and k = 3 the labelled indexes are 29, 26, 23 and so on down to 2.
            if ((n - 1 - i) % k != 0 || label.isEmpty())
                continue;
            // The same short date can occur twice on a long axis, for example one year apart, and
            // the axis would refuse the second.
            while (used.contains(label))
                label.append(QChar(0x200b));
            used.insert(label);
            days->append(label, qreal(i));
        }
        // With no categories the range is still one unit wide, because an axis needs a range that
        // is not empty.
        days->setRange(-0.5, qreal(std::max<qsizetype>(n, 1)) - 0.5);
    }

    // The category under a point of the viewport, or -1.
    int categoryAt(const QPoint& pos) const
    {
        // Positions pass from the viewport to the scene, then to the chart, and below to axis
        // values.
        const QPointF inChart = chart->mapFromScene(view->mapToScene(pos));
        if (!chart->plotArea().contains(inChart))
            return -1;
        const QPointF v = chart->mapToValue(inChart, series);
        // Bars are centred on whole numbers, so rounding finds the column: 2.4 belongs to bar 2
        // and 2.6 to bar 3. Horizontal charts have their categories along y.
        const int i = int(std::lround(horizontal ? v.y() : v.x()));
        // Checked against the tooltips, because showTip uses the result as an index into them.
        return i >= 0 && i < tips.size() ? i : -1;
    }

    // The column (or row) of a category, in viewport coordinates.
    QRect categoryRect(int i) const
    {
        // The rectangle spans the whole plot area across the bars, so that a tooltip also shows
        // beside or above a short bar.
        const QRectF plot = chart->plotArea();
        QRectF r;
        if (horizontal) {
            // Pixels grow downwards while the axis values grow upwards, so the two edges are put
            // in order with min and abs.
            const qreal a = chart->mapToPosition(QPointF(0, i - 0.5), series).y();
            const qreal b = chart->mapToPosition(QPointF(0, i + 0.5), series).y();
            r = QRectF(plot.left(), std::min(a, b), plot.width(), std::abs(b - a));
        } else {
            const qreal a = chart->mapToPosition(QPointF(i - 0.5, 0), series).x();
            const qreal b = chart->mapToPosition(QPointF(i + 0.5, 0), series).x();
            r = QRectF(std::min(a, b), plot.top(), std::abs(b - a), plot.height());
        }
        return view->mapFromScene(chart->mapToScene(r)).boundingRect();
    }

    // Shows the tooltip of the bar under `pos`; true when there is one.
    bool showTip(const QPoint& pos, const QPoint& globalPos)
    {
        const int i = categoryAt(pos);
        // An empty tooltip marks a category that stands for nothing, such as the break between
        // days that are far apart.
        if (i < 0 || tips[i].isEmpty()) {
            QToolTip::hideText();
            return false;
        }
        // Given the rectangle, Qt keeps the tooltip up while the pointer stays inside it and hides
        // it once the pointer leaves.
        QToolTip::showText(globalPos, tips[i], view->viewport(), categoryRect(i));
        return true;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The number of day labels that fit depends on the width. The event is not consumed, so
        // the view still handles its own resize.
        if (watched == view && event->type() == QEvent::Resize)
            relabelDays();
        // The chart's scene would answer with its items' (empty) tooltips
        // and hide ours at once; the bars' tooltips are answered here.
        if (watched == view->viewport() && event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (!showTip(help->pos(), help->globalPos()))
                event->ignore();
            // Consumed even without a tooltip to show; otherwise the event would go on to the
            // scene.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

    // Colours the axes, the legend and the bars from the palette. The theme is remembered in
    // `dark`, because setStacks colours new sets later without a palette at hand.
    void applyPalette(const QPalette& palette)
    {
        const QColor text = palette.color(QPalette::WindowText);
        QColor grid = text;
        grid.setAlphaF(0.15);
        for (QAbstractAxis* axis : {categoryAxis, static_cast<QAbstractAxis*>(values)}) {
            axis->setLabelsColor(text);
            axis->setTitleBrush(text);
            axis->setLinePenColor(grid);
            axis->setGridLineColor(grid);
        }
        chart->legend()->setLabelColor(text);
        dark = isDark(palette);
        colourSets();
    }

    // A stack's own colour comes first, then the chart's colour for a stack without an agent, then
    // the agent's shade for the theme. Looking the colour up with value(i) gives an invalid one
    // when the list is shorter.
    void colourSets()
    {
        const QColor base = dark ? tint.dark : tint.light;
        for (qsizetype i = 0; i < sets.size(); ++i)
            sets[i]->setColor(setColours.value(i).isValid() ? setColours[i]
                              : setAgents[i].isEmpty()      ? base
                                                       : AgentStyle::color(setAgents[i], dark));
    }

    QChartView* view = nullptr;
    QChart* chart = nullptr;
    QAbstractBarSeries* series = nullptr;
    // Owned by the series, in stacking order; setAgents and setColours describe the same sets by
    // index.
    QList<QBarSet*> sets;
    QStringList setAgents;
    QList<QColor> setColours;
    QAbstractAxis* categoryAxis = nullptr;
    QBarCategoryAxis* names = nullptr; // horizontal charts
    QCategoryAxis* days = nullptr;     // vertical charts
    QCategoryAxis* values = nullptr;
    // Kept in full, though the axis may show only some of them, so that a resize can choose again.
    QStringList categoryLabels;
    // One per category, in axis order: for horizontal charts that is from the bottom up.
    QStringList tips;
    Tint tint;
    QString valueName;
    Values kind;
    bool horizontal = false;
    bool dark = false;
};

namespace {

using UsagePeriod::Bucket;
using UsagePeriod::Kind;

// The colours of the models with a stack of their own, by their place in the
// model's list of coloured models, and of the other models.
const QColor kModelColours[] = {QColor(0x4e, 0x79, 0xa7), QColor(0xf2, 0x8e, 0x2b),
                                QColor(0x59, 0xa1, 0x4f), QColor(0xe1, 0x57, 0x59),
                                QColor(0xb0, 0x7a, 0xa1), QColor(0x76, 0xb7, 0xb2),
                                QColor(0xed, 0xc9, 0x48), QColor(0x9c, 0x75, 0x5f)};
const QColor kOtherModels(0x9a, 0x9a, 0x9a);

// The colour depends on the place in the list of coloured models and not on the stacks on show, so
// a model keeps it while that list stays the same. A model that is not listed, or that comes after
// the eighth place, gets the grey of the other models.
QColor modelColour(const QStringList& coloured, const QString& model)
{
    const qsizetype i = coloured.indexOf(model);
    return i >= 0 && i < qsizetype(std::size(kModelColours)) ? kModelColours[i] : kOtherModels;
}

// The segments of a choice control: connected buttons, the chosen one in the
// palette's highlight colours.
QButtonGroup* segmented(QWidget* box, const QList<QPair<QString, QString>>& segments,
                        QObject* owner)
{
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(owner);
    group->setExclusive(true);
    // The rules pick out single buttons by object name, so the names within one box must differ.
    QString sheet = QStringLiteral(
        "QToolButton { border: 1px solid palette(mid); padding: 3px 8px;"
        " background: palette(button); color: palette(button-text); }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border-color: palette(highlight); }");
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto* b = new QToolButton(box);
        b->setText(segments[i].first);
        b->setObjectName(segments[i].second);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(b);
        // The id is the position in the list, and handlers turn it straight into an enum value.
        // The segments must therefore stand in the enum's order: for the table, id 2 is
        // UsageGroup::Model.
        group->addButton(b, int(i));
        // Only the outer corners are round. Every later button drops its left border, so that two
        // neighbours share one line instead of drawing two.
        if (i == 0)
            sheet += QStringLiteral("QToolButton#%1 { border-top-left-radius: 5px;"
                                    " border-bottom-left-radius: 5px; }")
                         .arg(segments[i].second);
        else
            sheet +=
                QStringLiteral("QToolButton#%1 { border-left: none; }").arg(segments[i].second);
        if (i == segments.size() - 1)
            sheet += QStringLiteral("QToolButton#%1 { border-top-right-radius: 5px;"
                                    " border-bottom-right-radius: 5px; }")
                         .arg(segments[i].second);
    }
    box->setStyleSheet(sheet);
    return group;
}

// The label on the axis. A week is named by the first day of its bucket, and so looks the same as
// a day.
QString bucketLabel(Bucket bucket, const QDate& day)
{
    switch (bucket) {
    case Bucket::Day:
    case Bucket::Week:
        return QLocale().toString(day, QStringLiteral("MMM d"));
    case Bucket::Month:
        return QLocale().toString(day, QStringLiteral("MMM yyyy"));
    }
    return {};
}

QString bucketTip(Bucket bucket, const QDate& day)
{
    switch (bucket) {
    case Bucket::Day:
        return QLocale().toString(day, QLocale::LongFormat);
    case Bucket::Week: {
        // The week number is the ISO one, whose year can differ from the calendar year: 1 January
        // 2027 falls in week 53 of 2026. The year therefore comes from the same call.
        int year = 0;
        const int week = day.weekNumber(&year);
        return QCoreApplication::translate("UsageView", "Week %1, %2 (from %3)")
            .arg(week)
            .arg(year)
            .arg(QLocale().toString(day, QLocale::LongFormat));
    }
    case Bucket::Month:
        return QLocale().toString(day, QStringLiteral("MMMM yyyy"));
    }
    return {};
}

QString perBucket(Bucket bucket)
{
    switch (bucket) {
    case Bucket::Day:
        return QCoreApplication::translate("UsageView", "per day");
    case Bucket::Week:
        return QCoreApplication::translate("UsageView", "per week");
    case Bucket::Month:
        return QCoreApplication::translate("UsageView", "per month");
    }
    return {};
}

// Figures with digits of equal width; the totals row in bold.
class TableDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class fills in the option, font included, so it has to run before the font is
        // changed.
        QStyledItemDelegate::initStyleOption(option, index);
        if (UsageTableModel::isNumeric(index.column()))
            option->font = Style::tabularFigures(option->font);
        if (index.data(UsageTableModel::TotalRole).toBool())
            option->font.setBold(true);
    }
};

// The texts are only marked for translation here; tr() is applied where they are used, once the
// application's translators can be in place. The combo box and periodTitle share this list.
const QList<QPair<Kind, const char*>> kPeriods = {
    {Kind::Last7Days, QT_TRANSLATE_NOOP("UsageView", "Last 7 days")},
    {Kind::Last30Days, QT_TRANSLATE_NOOP("UsageView", "Last 30 days")},
    {Kind::Last90Days, QT_TRANSLATE_NOOP("UsageView", "Last 90 days")},
    {Kind::Last12Months, QT_TRANSLATE_NOOP("UsageView", "Last 12 months")},
    {Kind::AllTime, QT_TRANSLATE_NOOP("UsageView", "All time")},
    {Kind::Custom, QT_TRANSLATE_NOOP("UsageView", "Custom\u2026")},
};

} // namespace

// Builds the page from top to bottom, connects the controls and fills everything once. The table
// model is made from m_model, so m_model has to be declared before it in the class, as members are
// initialised in that order.
UsageView::UsageView(Store* store, const Project& project, QWidget* parent)
    : QWidget(parent), m_project(project), m_model(new UsageModel(store, project.path, this)),
      m_tableModel(new UsageTableModel(m_model, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_empty =
        new EmptyState(QStringLiteral("chart.bar.xaxis"), QString(),
                       tr("Token usage from Claude Code sessions will be charted here."), m_stack);
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("usagePage"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the scroll area, so only the height ever needs scrolling.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_stack->addWidget(m_scroll);

    auto* page = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(24);
    column->setContentsMargins(20, 20, 20, 20);

    // Header: the period's title, flexible space, the period, the bucket
    // size and the scope.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_title = new QLabel(page);
    m_title->setObjectName(QStringLiteral("periodTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont tf = m_title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.4);
    m_title->setFont(tf);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);

    m_period = new QComboBox(page);
    m_period->setObjectName(QStringLiteral("period"));
    m_period->setAccessibleName(tr("Period"));
    // The kind is stored with each entry, so handlers read it from there and do not depend on the
    // order of the list.
    for (const auto& [kind, name] : kPeriods)
        m_period->addItem(tr(name), int(kind));
    header->addWidget(m_period, 0, Qt::AlignVCenter);

    auto* buckets = new QWidget(page);
    buckets->setObjectName(QStringLiteral("bucketControl"));
    m_bucketGroup = segmented(buckets,
                              {{tr("Day"), QStringLiteral("bucketDay")},
                               {tr("Week"), QStringLiteral("bucketWeek")},
                               {tr("Month"), QStringLiteral("bucketMonth")}},
                              this);
    header->addWidget(buckets, 0, Qt::AlignVCenter);

    auto* scope = new QWidget(page);
    scope->setObjectName(QStringLiteral("scopeControl"));
    scope->setFixedWidth(260);
    m_scopeGroup = segmented(scope,
                             {{tr("All projects"), QStringLiteral("scopeAll")},
                              {QString(), QStringLiteral("scopeProject")}},
                             this);
    m_allButton = m_scopeGroup->button(0);
    m_projectButton = m_scopeGroup->button(1);
    // The second segment was created without a text; it can be filled only now that
    // m_projectButton is set.
    showProjectName();
    // The scope is set here because showChoices leaves these two buttons alone. No handler is
    // connected yet, so nothing goes back to the model.
    m_allButton->setChecked(m_model->scopeAll());
    m_projectButton->setChecked(!m_model->scopeAll());
    header->addWidget(scope, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // In place of the bucket charts when the scope has no usage while other
    // projects have some.
    m_daysEmpty =
        new EmptyState(QStringLiteral("chart.bar.xaxis"), noUsageTitle(), QString(), page);
    m_daysEmpty->setObjectName(QStringLiteral("daysEmpty"));
    m_daysEmpty->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // As tall as the two charts it replaces, which keeps the rest of the page from jumping much.
    m_daysEmpty->setFixedHeight(2 * kChartHeight);
    column->addWidget(m_daysEmpty);

    auto* tokensRow = new QHBoxLayout;
    m_tokensHeading = headline(QString(), page);
    m_tokensHeading->setObjectName(QStringLiteral("tokensHeading"));
    tokensRow->addWidget(m_tokensHeading, 1);
    auto* stacks = new QWidget(page);
    stacks->setObjectName(QStringLiteral("stackControl"));
    m_stackGroup = segmented(stacks,
                             {{tr("By agent"), QStringLiteral("stackAgent")},
                              {tr("By model"), QStringLiteral("stackModel")}},
                             this);
    tokensRow->addWidget(stacks, 0, Qt::AlignVCenter);
    column->addLayout(tokensRow);
    m_tokensChart =
        std::make_unique<BarChart>(false, kBlue, Values::Tokens, tr("Tokens"), tr("Day"), page);
    m_tokensChart->view->setObjectName(QStringLiteral("tokensChart"));
    m_tokensChart->view->setFixedHeight(kChartHeight);
    column->addWidget(m_tokensChart->view);

    m_costHeading = headline(QString(), page);
    m_costHeading->setObjectName(QStringLiteral("costHeading"));
    column->addWidget(m_costHeading);
    m_costChart =
        std::make_unique<BarChart>(false, kOrange, Values::Dollars, tr("USD"), tr("Day"), page);
    m_costChart->view->setObjectName(QStringLiteral("costChart"));
    m_costChart->view->setFixedHeight(kChartHeight);
    column->addWidget(m_costChart->view);

    column->addWidget(headline(tr("Per project"), page));

    // Two columns side by side: caption above each chart.
    m_projectRow = new QWidget(page);
    m_projectRow->setObjectName(QStringLiteral("projectRow"));
    auto* row = new QHBoxLayout(m_projectRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    // Adds one captioned chart to the row, stores it in the given pointer and returns the caption.
    // Only the cost caption is kept by the caller, since its text changes with the unpriced part.
    auto projectColumn = [&](const QString& caption, std::unique_ptr<BarChart>& chart,
                             const Tint& tint, Values kind, const QString& valueName,
                             const QString& name) -> QLabel* {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(4);
        auto* label = new QLabel(caption, m_projectRow);
        label->setTextFormat(Qt::PlainText);
        // applyPalette finds the captions by this name in order to dim them.
        label->setObjectName(QStringLiteral("caption"));
        QFont cf = label->font();
        cf.setPointSizeF(cf.pointSizeF() * 0.85);
        label->setFont(cf);
        box->addWidget(label, 0, Qt::AlignLeft);
        chart =
            std::make_unique<BarChart>(true, tint, kind, valueName, tr("Project"), m_projectRow);
        chart->view->setObjectName(name);
        box->addWidget(chart->view, 1);
        row->addLayout(box, 1);
        return label;
    };
    projectColumn(tr("Tokens"), m_projectTokensChart, kBlue, Values::Tokens, tr("Tokens"),
                  QStringLiteral("projectTokensChart"));
    m_projectCostCaption =
        projectColumn(tr("Estimated cost (USD)"), m_projectCostChart, kOrange, Values::Dollars,
                      tr("USD"), QStringLiteral("projectCostChart"));
    column->addWidget(m_projectRow);

    // The table of the figures: its rows, copy and export.
    auto* tableHeader = new QHBoxLayout;
    tableHeader->setSpacing(12);
    tableHeader->addWidget(headline(tr("Figures"), page));
    tableHeader->addStretch(1);
    auto* groups = new QWidget(page);
    groups->setObjectName(QStringLiteral("tableControl"));
    m_tableGroup = segmented(groups,
                             {{tr("Buckets"), QStringLiteral("tableTime")},
                              {tr("Projects"), QStringLiteral("tableProject")},
                              {tr("Models"), QStringLiteral("tableModel")},
                              {tr("Agents"), QStringLiteral("tableAgent")}},
                             this);
    tableHeader->addWidget(groups, 0, Qt::AlignVCenter);
    m_export = new QPushButton(tr("Export\u2026"), page);
    m_export->setObjectName(QStringLiteral("export"));
    tableHeader->addWidget(m_export, 0, Qt::AlignVCenter);
    column->addLayout(tableHeader);

    m_table = new QTableView(page);
    m_table->setObjectName(QStringLiteral("usageTable"));
    m_table->setModel(m_tableModel);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    // A view does not take ownership of its delegate, so the table is made its parent.
    m_table->setItemDelegate(new TableDelegate(m_table));
    m_table->verticalHeader()->hide();
    // Rows of a fixed height let fitTable work out the table's height by multiplication.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The call before this one sets every column, so the exception for the key column has to
    // follow it, and the model must already be set for the column to exist.
    m_table->horizontalHeader()->setSectionResizeMode(UsageTableModel::Key, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    // Turning sorting on sorts at once by the indicated column. With -1 the table keeps the
    // report's order until a header is clicked.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* copy = new QAction(tr("Copy"), m_table);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table or a child of it has the focus, so it does not take
    // Ctrl+C from other widgets.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &UsageView::copySelection);
    m_table->addAction(copy);
    column->addWidget(m_table);
    m_exportError = new QLabel(page);
    m_exportError->setObjectName(QStringLiteral("exportError"));
    m_exportError->setTextFormat(Qt::PlainText);
    m_exportError->setWordWrap(true);
    m_exportError->hide();
    column->addWidget(m_exportError);
    column->addStretch(1);

    // The page gets its layout before it is handed over; Qt does not show a page whose layout is
    // added afterwards.
    m_scroll->setWidget(page);

    // In an exclusive group one click toggles two buttons, the old one off and the new one on;
    // testing `on` passes the choice to the model once.
    connect(m_scopeGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* b, bool on) {
        if (on && !m_showingChoices)
            m_model->setScopeAll(b == m_allButton);
    });
    // The activated signal comes from the user alone, not from setCurrentIndex, so no check of
    // m_showingChoices is needed. It also comes when the current entry is picked again, so
    // "Custom…" can be opened repeatedly.
    connect(m_period, &QComboBox::activated, this, [this](int index) {
        const auto kind = Kind(m_period->itemData(index).toInt());
        if (kind == Kind::Custom)
            chooseCustomRange();
        else
            m_model->setPeriod(kind);
    });
    connect(m_bucketGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on && !m_showingChoices)
            m_model->setBucket(Bucket(id));
    });
    connect(m_stackGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on && !m_showingChoices)
            m_model->setStack(id == 0 ? UsageStack::Agent : UsageStack::Model);
    });
    connect(m_tableGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on && !m_showingChoices)
            m_model->setTableGroup(UsageGroup(id));
    });
    connect(m_export, &QPushButton::clicked, this, &UsageView::chooseExport);
    // The table model connected itself to daysChanged in its constructor, before this. Qt calls
    // slots in the order of connection, so the table has its new rows by the time showDays
    // measures it.
    connect(m_model, &UsageModel::daysChanged, this, &UsageView::showDays);
    connect(m_model, &UsageModel::perProjectChanged, this, &UsageView::showPerProject);
    connect(m_model, &UsageModel::choicesChanged, this, &UsageView::showChoices);

    // The model was created before these connections, so the first contents are put in by hand.
    applyPalette();
    showChoices();
    showDays();
    showPerProject();
}

// Defined here because deleting the charts needs the full definition of BarChart. The charts go
// before the child widgets do; Qt drops a destroyed object's event filters by itself.
UsageView::~UsageView() = default;

void UsageView::setProject(const Project& project)
{
    // Stored before the model is told, because showDays puts this project's name into its text
    // when the model answers with a signal.
    m_project = project;
    showProjectName();
    m_model->setProjectPath(project.path);
}

void UsageView::showProjectName()
{
    // A long folder name is shortened in the middle to fit its segment.
    const QFontMetrics fm(m_projectButton->font());
    m_projectButton->setText(fm.elidedText(m_project.displayName(), Qt::ElideMiddle, 110));
    // The tooltip gives the full path, which also tells apart two folders of the same name.
    m_projectButton->setToolTip(m_project.path);
}

void UsageView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        applyPalette();
    QWidget::changeEvent(event);
}

void UsageView::applyPalette()
{
    // The charts come into being part-way through the constructor; before that there is nothing to
    // colour.
    if (!m_tokensChart)
        return;
    const QPalette p = palette();
    for (BarChart* c : {m_tokensChart.get(), m_costChart.get(), m_projectTokensChart.get(),
                        m_projectCostChart.get()})
        c->applyPalette(p);
    // A QLabel draws its text in the WindowText colour, so the captions are dimmed by putting the
    // placeholder colour in that role.
    QPalette dim = p;
    dim.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    for (QLabel* caption : m_projectRow->findChildren<QLabel*>(QStringLiteral("caption")))
        caption->setPalette(dim);
}

// The singular is used for exactly 1 token; 0 takes the plural.
QString UsageView::figures(qint64 tokens, double cost)
{
    return (tokens == 1 ? tr("%1 token \u00b7 %2") : tr("%1 tokens \u00b7 %2"))
        .arg(fmtTokens(tokens), fmtDollars(cost));
}

QString UsageView::periodTitle() const
{
    // A custom period is titled by its two dates, the others by their name in the period list.
    const UsageChoices& c = m_model->choices();
    if (c.period == Kind::Custom) {
        const UsagePeriod::Range r = m_model->range();
        return tr("%1 \u2013 %2")
            .arg(QLocale().toString(r.from, QLocale::ShortFormat),
                 QLocale().toString(r.to, QLocale::ShortFormat));
    }
    for (const auto& [kind, name] : kPeriods)
        if (kind == c.period)
            return tr(name);
    return {};
}

QString UsageView::noUsageTitle() const
{
    const UsageChoices& c = m_model->choices();
    switch (c.period) {
    case Kind::Last7Days:
        return tr("No usage in the last 7 days");
    case Kind::Last30Days:
        return tr("No usage in the last 30 days");
    case Kind::Last90Days:
        return tr("No usage in the last 90 days");
    case Kind::Last12Months:
        return tr("No usage in the last 12 months");
    case Kind::AllTime:
        return tr("No usage yet");
    case Kind::Custom: {
        const UsagePeriod::Range r = m_model->range();
        return tr("No usage from %1 to %2")
            .arg(QLocale().toString(r.from, QLocale::ShortFormat),
                 QLocale().toString(r.to, QLocale::ShortFormat));
    }
    }
    return {};
}

// Brings the controls in line with the model, also after a cancelled custom period, when the combo
// box still shows "Custom…".
void UsageView::showChoices()
{
    // Checking a button emits the same signals as a click. Until the flag is cleared at the end,
    // the handlers ignore them; an early return added in between would leave the controls dead.
    m_showingChoices = true;
    const UsageChoices& c = m_model->choices();
    m_period->setCurrentIndex(m_period->findData(int(c.period)));
    m_title->setText(periodTitle());
    // The bucket comes from the model's bucket() rather than from the stored choices, and an id
    // without a button is passed over.
    if (QAbstractButton* b = m_bucketGroup->button(int(m_model->bucket())))
        b->setChecked(true);
    m_stackGroup->button(c.stack == UsageStack::Agent ? 0 : 1)->setChecked(true);
    // The ids of these buttons are the values of UsageGroup.
    m_tableGroup->button(int(c.table))->setChecked(true);
    m_table->setColumnHidden(UsageTableModel::Key, c.table == UsageGroup::Time);
    // The keys take the room left; without them, the buckets do.
    m_table->horizontalHeader()->setSectionResizeMode(
        UsageTableModel::Bucket,
        c.table == UsageGroup::Time ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    m_empty->setContent(QStringLiteral("chart.bar.xaxis"), noUsageTitle(),
                        tr("Token usage from Claude Code sessions will be charted here."));
    m_showingChoices = false;
}

// Turns the report's buckets into chart categories, with a label, a tooltip and one value per
// stack each, and then refreshes headings, empty states and table height. The entries of days(),
// report.buckets and the values in each stack belong together by index; `place` leads from that
// index to the category on the axis.
void UsageView::showDays()
{
    const UsageReport& report = m_model->report();
    const QList<DayUsage>& days = m_model->days();
    const Bucket bucket = report.bucket;
    // Days: one category per calendar day (the days between two entries that
    // are far apart leave one empty, unlabelled category). Weeks and months:
    // one per bucket.
    QList<int> place;
    if (bucket == Bucket::Day) {
        place = UsageAggregation::calendarSlots(days);
    } else {
        for (qsizetype i = 0; i < days.size(); ++i)
            place.append(int(i));
    }
    // Categories may outnumber entries: places 0, 1 and 4 make five categories, and 2 and 3 are
    // dealt with as a gap below.
    const int count = place.isEmpty() ? 0 : place.last() + 1;

    QStringList labels(count);
    QStringList tips(count);
    QList<BarChart::Stack> tokenStacks;
    QList<BarChart::Stack> costStacks;
    const bool byModel = m_model->choices().stack == UsageStack::Model;
    for (const UsageReport::Stack& s : report.stacks) {
        if (byModel) {
            const QString label = s.other ? tr("Other models") : s.key;
            const QColor colour =
                s.other ? kOtherModels : modelColour(m_model->colouredModels(), s.key);
            // The prefix keeps a model from sharing a key with an agent. It also leaves the stack
            // of other models with a key that is not empty, which setDays needs to show the
            // legend.
            const QString key = QStringLiteral("model:") + (s.other ? QString() : s.key);
            tokenStacks.append({key, QList<qreal>(count, 0), label, colour});
            costStacks.append({key, QList<qreal>(count, 0), label, colour});
        } else {
            // Neither label nor colour is given, so BarChart takes both from the agent's style.
            tokenStacks.append({s.key, QList<qreal>(count, 0)});
            costStacks.append({s.key, QList<qreal>(count, 0)});
        }
    }
    for (qsizetype i = 0; i < days.size(); ++i) {
        const int slot = place[i];
        const DayUsage& d = days[i];
        const QDate date = report.buckets.value(i);
        labels[slot] = bucketLabel(bucket, date);
        QString tip = bucketTip(bucket, date) + QLatin1Char('\n') + figures(d.tokens, d.cost);
        for (qsizetype a = 0; a < report.stacks.size(); ++a) {
            const UsageReport::Stack& s = report.stacks[a];
            const qint64 tokens = s.tokens.value(i);
            const double cost = s.cost.value(i);
            tokenStacks[a].values[slot] = qreal(tokens);
            costStacks[a].values[slot] = cost;
            // With a single stack its line would only repeat the total above it. Stacks without
            // tokens in this bucket are left out.
            if (report.stacks.size() > 1 && tokens > 0)
                tip += QLatin1Char('\n') + tokenStacks[a].label +
                       (byModel ? QString() : AgentStyle::title(s.key)) + QStringLiteral(": ") +
                       figures(tokens, cost);
        }
        tips[slot] = tip;
        // The days between this entry and the one before: empty days of the
        // calendar, or the unlabelled break of an axis that skips ahead.
        if (i == 0 || bucket != Bucket::Day)
            continue;
        const QDate before = UsageAggregation::localDate(days[i - 1].day);
        // The gap is made of real calendar days only if the dates lie as far apart as the places.
        // The 1st and 4th of a month at places 0 and 3 match, so the 2nd and 3rd are filled in.
        // Dates 200 days apart at places 5 and 7 do not, and place 6 stays without label and
        // tooltip.
        const bool calendar =
            before.isValid() &&
            before.daysTo(UsageAggregation::localDate(d.day)) == slot - place[i - 1];
        for (int gap = place[i - 1] + 1; gap < slot && calendar; ++gap) {
            const QDate day = before.addDays(gap - place[i - 1]);
            labels[gap] = QLocale().toString(day, QStringLiteral("MMM d"));
            tips[gap] =
                QLocale().toString(day, QLocale::LongFormat) + QLatin1Char('\n') + figures(0, 0);
        }
    }
    // Both charts get the same labels and tooltips, as each tooltip names tokens and cost.
    m_tokensChart->setDays(labels, tokenStacks, tips);
    m_costChart->setDays(labels, costStacks, tips);
    m_tokensHeading->setText(tr("Tokens %1 · total ").arg(perBucket(bucket)) +
                             fmtTokens(m_model->totalTokens()));
    m_costHeading->setText(tr("Estimated cost %1 · total ").arg(perBucket(bucket)) +
                           fmtDollars(m_model->totalCost()) +
                           unpricedNote(m_model->unpricedCost()));

    // True when the scope has no usage in the period: the charts and their headings then make way
    // for the message.
    const bool none = m_model->daysEmpty();
    for (QWidget* w :
         {static_cast<QWidget*>(m_tokensHeading), static_cast<QWidget*>(m_costHeading),
          static_cast<QWidget*>(m_tokensChart->view), static_cast<QWidget*>(m_costChart->view)})
        w->setVisible(!none);
    m_daysEmpty->setContent(
        QStringLiteral("chart.bar.xaxis"), noUsageTitle(),
        tr("%1 has no token usage in this period. Choose \u201cAll projects\u201d to see the "
           "others.")
            .arg(m_project.displayName()));
    m_daysEmpty->setVisible(none);
    // A custom title is made of the range's dates, so it is renewed together with the data as
    // well.
    m_title->setText(periodTitle());
    fitTable();
    updateEmptyState();
}

void UsageView::showPerProject()
{
    const QList<ProjectUsage>& rows = m_model->perProject();
    // One label per row in the same order, so the loop can use a single index for both.
    const QStringList names = UsageAggregation::projectLabels(rows);
    QStringList tips;
    QList<qreal> tokens;
    QList<qreal> costs;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ProjectUsage& p = rows[i];
        // The path is part of the tooltip because labels can look alike.
        tips.append(names[i] + QLatin1Char('\n') + p.path + QLatin1Char('\n') +
                    figures(p.tokens, p.cost));
        tokens.append(qreal(p.tokens));
        costs.append(p.cost);
    }
    m_projectTokensChart->setBars(names, tokens, tips);
    m_projectCostChart->setBars(names, costs, tips);
    m_projectCostCaption->setText(tr("Estimated cost (USD)") +
                                  unpricedNote(m_model->perProjectUnpricedCost()));
    // Each project gets 32 pixels, plus 30 in all, but the row is never lower than 120: two
    // projects would need 94 and get 120, ten get 350.
    m_projectRow->setFixedHeight(std::max<qsizetype>(120, rows.size() * 32 + 30));
    updateEmptyState();
}

void UsageView::fitTable()
{
    // Up to 15 rows show at once; the table scrolls beyond.
    const int rows = std::min(m_tableModel->rowCount(), 15);
    const int height = m_table->horizontalHeader()->sizeHint().height() +
                       rows * m_table->verticalHeader()->defaultSectionSize() +
                       2 * m_table->frameWidth() + 2;
    m_table->setFixedHeight(height);
}

void UsageView::updateEmptyState()
{
    // Replaces the whole page when the model has nothing to show, whereas m_daysEmpty replaces
    // only the bucket charts.
    m_stack->setCurrentWidget(m_model->isEmpty() ? static_cast<QWidget*>(m_empty) : m_scroll);
}

// With nothing selected the list stays empty, which the table model's text() takes to mean every
// row, so copying then yields the whole table.
QString UsageView::selectedText() const
{
    QList<int> rows;
    if (m_table->selectionModel())
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows())
            rows.append(i.row());
    // Selected rows can come in any order; sorting puts them in the order shown on screen.
    std::sort(rows.begin(), rows.end());
    return m_tableModel->text(rows);
}

void UsageView::copySelection() const
{
    QGuiApplication::clipboard()->setText(selectedText());
}

// Writes the report itself, so the table's sorting and selection have no influence. The ending of
// the path decides the format in any case of letters: "usage.JSON" gives JSON, and any other
// ending gives CSV.
bool UsageView::exportTo(const QString& path)
{
    const UsageReport& report = m_model->report();
    const QByteArray bytes = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)
                                 ? UsageExport::json(report)
                                 : UsageExport::csv(report);
    // A QSaveFile writes to a temporary file and replaces the target on commit. If a step fails,
    // commit is not reached or does not succeed, and an existing file keeps its contents.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else if (file.write(bytes) != bytes.size())
        error = file.errorString();
    else if (!file.commit())
        error = file.errorString();
    if (error.isEmpty()) {
        // Also removes the message left by an earlier failed export.
        m_exportError->hide();
        return true;
    }
    m_exportError->setText(tr("Could not export to %1: %2").arg(path, error));
    m_exportError->show();
    return false;
}

// The dialog is opened without blocking: this method returns at once, the export runs when a file
// is chosen, and the dialog deletes itself on closing.
void UsageView::chooseExport()
{
    auto* dialog = new QFileDialog(this, tr("Export Usage"));
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowModality(Qt::WindowModal);
    const QStringList filters{tr("CSV (*.csv)"), tr("JSON (*.json)")};
    dialog->setNameFilters(filters);
    const UsagePeriod::Range r = m_model->range();
    dialog->selectFile(QStringLiteral("usage-%1-%2.csv")
                           .arg(r.from.toString(Qt::ISODate), r.to.toString(Qt::ISODate)));
    // The default suffix is added to a name typed without one, and exportTo goes by that ending.
    // The filters are captured by value because this method has ended by the time the signal
    // comes.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, filters](const QString& f) {
        dialog->setDefaultSuffix(f == filters[1] ? QStringLiteral("json") : QStringLiteral("csv"));
    });
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { exportTo(path); });
    dialog->open();
}

// Asks for two dates, starting from the range in use. Like the export dialog it does not block, so
// its outcome arrives through the signals connected below.
void UsageView::chooseCustomRange()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("customPeriod"));
    dialog->setWindowTitle(tr("Custom Period"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout(dialog);
    const UsagePeriod::Range r = m_model->range();
    auto* from = new QDateEdit(r.from, dialog);
    from->setObjectName(QStringLiteral("customFrom"));
    from->setCalendarPopup(true);
    auto* to = new QDateEdit(r.to, dialog);
    to->setObjectName(QStringLiteral("customTo"));
    to->setCalendarPopup(true);
    form->addRow(tr("From"), from);
    form->addRow(tr("To"), to);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The date fields are children of the dialog and still exist at this point, as closing only
    // schedules its deletion.
    connect(dialog, &QDialog::accepted, this, [this, from, to] {
        m_model->setCustomRange({from->date(), to->date()});
    });
    // Cancelled: the control shows the period in use again.
    connect(dialog, &QDialog::rejected, this, &UsageView::showChoices);
    dialog->open();
}
