#include "usage/UsageView.h"

#include "widgets/EmptyState.h"
#include "catalogue/Store.h"
#include "sessions/Format.h"
#include "usage/UsageModel.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kChartHeight = 180;

struct Tint {
    QColor light;
    QColor dark;
};

const Tint kBlue{QColor(0x00, 0x7a, 0xff), QColor(0x0a, 0x84, 0xff)};
const Tint kOrange{QColor(0xff, 0x95, 0x00), QColor(0xff, 0x9f, 0x0a)};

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
        if (l.isEmpty())
            l = QStringLiteral(" ");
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
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QString dayLabel(Instant day)
{
    return QLocale().toString(UsageAggregation::localDate(day), QStringLiteral("MMM d"));
}

QString dayTip(Instant day)
{
    return QLocale().toString(UsageAggregation::localDate(day), QLocale::LongFormat);
}

// How much of a cost heading's total comes from models that no price row
// names (priced by the "default" row); nothing when none does.
QString unpricedNote(double unpriced)
{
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
    return std::min(6, int(std::ceil(-std::log10(step) - 1e-9)));
}

// Short tick labels, scaled to the axis: "0", "500", "250k", "1.5M", "$0.25", "$20".
QString tickLabel(double v, double step, double top, bool dollars)
{
    if (std::abs(v) < step * 1e-9)
        v = 0;
    if (dollars)
        return QLatin1Char('$') + QString::number(v, 'f', decimalsFor(step));
    double unit = 1;
    QString suffix;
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
    const double raw = span / ticks;
    const double base = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * base)
            return m * base;
    return 10 * base;
}

enum class Values { Tokens, Dollars };

} // namespace

// One bar chart of a single colour: vertical bars over days or horizontal
// bars over projects. Its set of bars is kept and refilled on every redraw.
// The value axis gets round ticks with short labels; the day axis labels
// only as many days as fit, always including the last one.
struct BarChart : QObject {
    BarChart(bool horizontal, const Tint& tint, Values kind, const QString& valueName,
             const QString& categoryName, QWidget* parent)
        : tint(tint), kind(kind), horizontal(horizontal)
    {
        chart = new QChart;
        chart->legend()->hide();
        chart->setBackgroundVisible(false);
        chart->setPlotAreaBackgroundVisible(false);
        // Room for the outermost tick labels, which stick out of the plot.
        chart->setMargins(QMargins(0, 8, 24, 0));
        chart->layout()->setContentsMargins(0, 0, 0, 0);
        chart->setBackgroundRoundness(0);

        set = new QBarSet(valueName);
        set->setBorderColor(Qt::transparent);
        if (horizontal)
            series = new QHorizontalBarSeries;
        else
            series = new QBarSeries;
        series->append(set);
        series->setBarWidth(0.7);
        chart->addSeries(series);

        values = new QCategoryAxis;
        values->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        values->setTitleText(valueName);
        values->setTitleVisible(false);
        if (horizontal) {
            names = new QBarCategoryAxis;
            categoryAxis = names;
        } else {
            days = new QCategoryAxis;
            days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
            categoryAxis = days;
        }
        categoryAxis->setTitleText(categoryName);
        categoryAxis->setTitleVisible(false);
        categoryAxis->setGridLineVisible(false);
        chart->addAxis(categoryAxis, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
        chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
        series->attachAxis(categoryAxis);
        series->attachAxis(values);

        view = new QChartView(chart, parent);
        view->setRenderHint(QPainter::Antialiasing);
        view->setFrameShape(QFrame::NoFrame);
        view->setBackgroundBrush(Qt::NoBrush);
        view->setStyleSheet(QStringLiteral("background: transparent"));
        view->setAccessibleName(valueName + QStringLiteral(" per ") + categoryName);
        if (days)
            view->installEventFilter(this);

        QObject::connect(set, &QBarSet::hovered, this, [this](bool on, int index) {
            if (on && index >= 0 && index < tips.size())
                QToolTip::showText(QCursor::pos(), tips[index], view);
            else
                QToolTip::hideText();
        });
    }

    void setData(QStringList labels, QList<qreal> data, QStringList tipTexts)
    {
        if (horizontal) {
            // Horizontal bars run from the bottom up: reverse so that the
            // first entry is drawn at the top.
            std::reverse(labels.begin(), labels.end());
            std::reverse(data.begin(), data.end());
            std::reverse(tipTexts.begin(), tipTexts.end());
        }
        tips = tipTexts;
        if (set->count() > 0)
            set->remove(0, set->count());
        set->append(data);
        categoryLabels = distinct(labels);
        if (names)
            names->setCategories(categoryLabels);
        relabelDays();
        setValueTicks(data);
    }

    void setValueTicks(const QList<qreal>& data)
    {
        double lo = 0;
        double hi = 0;
        for (qreal v : data) {
            if (std::isfinite(v)) {
                lo = std::min(lo, double(v));
                hi = std::max(hi, double(v));
            }
        }
        if (hi - lo <= 0)
            hi = lo + (kind == Values::Tokens ? 10.0 : 1.0);
        double step = niceStep(hi - lo, 4);
        if (kind == Values::Tokens)
            step = std::max(step, 1.0);
        const double first = std::floor(lo / step) * step;
        const double last = std::ceil(hi / step) * step;
        for (const QString& l : values->categoriesLabels())
            values->remove(l);
        // The start lies just below the first tick so that it gets a label too.
        values->setStartValue(first - step * 1e-6);
        QStringList seen;
        const double top = std::max(std::abs(first), std::abs(last));
        for (int i = 0; first + i * step <= last + step * 1e-9 && i < 64; ++i) {
            const double v = first + i * step;
            QString label = tickLabel(v, step, top, kind == Values::Dollars);
            while (seen.contains(label))
                label.append(QChar(0x200b));
            seen.append(label);
            values->append(label, v);
        }
        values->setRange(first, last);
    }

    // Labels every k-th day, counting back from the last, with k as small as
    // the chart's width allows.
    void relabelDays()
    {
        if (!days)
            return;
        for (const QString& l : days->categoriesLabels())
            days->remove(l);
        const qsizetype n = categoryLabels.size();
        days->setStartValue(-0.5);
        int widest = 1;
        const QFontMetrics fm(days->labelsFont());
        for (const QString& l : categoryLabels)
            widest = std::max(widest, fm.horizontalAdvance(l));
        const int plot = std::max(1, view->width() - 70);
        qsizetype k = 1;
        if (n > 0) {
            const double perBar = double(plot) / double(n);
            for (qsizetype step : {1, 2, 3, 5, 7, 10, 14, 21, 30, 60, 90}) {
                k = step;
                if (perBar * double(step) >= widest + 10)
                    break;
            }
        }
        for (qsizetype i = 0; i < n; ++i)
            if ((n - 1 - i) % k == 0)
                days->append(categoryLabels[i], qreal(i));
        days->setRange(-0.5, qreal(std::max<qsizetype>(n, 1)) - 0.5);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view && event->type() == QEvent::Resize)
            relabelDays();
        return QObject::eventFilter(watched, event);
    }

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
        set->setColor(isDark(palette) ? tint.dark : tint.light);
    }

    QChartView* view = nullptr;
    QChart* chart = nullptr;
    QAbstractBarSeries* series = nullptr;
    QBarSet* set = nullptr;
    QAbstractAxis* categoryAxis = nullptr;
    QBarCategoryAxis* names = nullptr; // horizontal charts
    QCategoryAxis* days = nullptr;     // vertical charts
    QCategoryAxis* values = nullptr;
    QStringList categoryLabels;
    QStringList tips;
    Tint tint;
    Values kind;
    bool horizontal = false;
};

UsageView::UsageView(Store* store, const Project& project, QWidget* parent)
    : QWidget(parent), m_project(project), m_model(new UsageModel(store, project.path, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_empty =
        new EmptyState(QStringLiteral("chart.bar.xaxis"), tr("No usage in the last 30 days"),
                       tr("Token usage from Claude Code sessions will be charted here."), m_stack);
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("usagePage"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_stack->addWidget(m_scroll);

    auto* page = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(24);
    column->setContentsMargins(20, 20, 20, 20);

    // Header: title, flexible space, scope control.
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* title = new QLabel(tr("Last 30 days"), page);
    title->setTextFormat(Qt::PlainText);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.4);
    title->setFont(tf);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);

    auto* scope = new QWidget(page);
    scope->setObjectName(QStringLiteral("scopeControl"));
    scope->setFixedWidth(260);
    auto* segments = new QHBoxLayout(scope);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_scopeGroup = new QButtonGroup(this);
    m_scopeGroup->setExclusive(true);
    auto segment = [&](const QString& text) {
        auto* b = new QToolButton(scope);
        b->setText(text);
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments->addWidget(b);
        m_scopeGroup->addButton(b);
        return b;
    };
    m_allButton = segment(tr("All projects"));
    m_allButton->setObjectName(QStringLiteral("scopeAll"));
    m_projectButton = segment(QString());
    m_projectButton->setObjectName(QStringLiteral("scopeProject"));
    showProjectName();
    // One connected control of two segments; the chosen one in the
    // palette's highlight colours, so it reads in light and dark themes.
    scope->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid palette(mid); padding: 3px 8px;"
        " background: palette(button); color: palette(button-text); }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border-color: palette(highlight); }"
        "QToolButton#scopeAll { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
        "QToolButton#scopeProject { border-top-right-radius: 5px;"
        " border-bottom-right-radius: 5px; border-left: none; }"));
    m_allButton->setChecked(m_model->scopeAll());
    m_projectButton->setChecked(!m_model->scopeAll());
    header->addWidget(scope, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_tokensHeading = headline(QString(), page);
    m_tokensHeading->setObjectName(QStringLiteral("tokensHeading"));
    column->addWidget(m_tokensHeading);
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
    auto projectColumn = [&](const QString& caption, std::unique_ptr<BarChart>& chart,
                             const Tint& tint, Values kind, const QString& valueName,
                             const QString& name) -> QLabel* {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(4);
        auto* label = new QLabel(caption, m_projectRow);
        label->setTextFormat(Qt::PlainText);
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
    column->addStretch(1);

    m_scroll->setWidget(page);

    connect(m_scopeGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* b, bool on) {
        if (on)
            m_model->setScopeAll(b == m_allButton);
    });
    connect(m_model, &UsageModel::daysChanged, this, &UsageView::showDays);
    connect(m_model, &UsageModel::perProjectChanged, this, &UsageView::showPerProject);

    applyPalette();
    showDays();
    showPerProject();
}

UsageView::~UsageView() = default;

void UsageView::setProject(const Project& project)
{
    m_project = project;
    showProjectName();
    m_model->setProjectPath(project.path);
}

void UsageView::showProjectName()
{
    // A long folder name is shortened in the middle to fit its segment.
    const QFontMetrics fm(m_projectButton->font());
    m_projectButton->setText(fm.elidedText(m_project.displayName(), Qt::ElideMiddle, 110));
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
    if (!m_tokensChart)
        return;
    const QPalette p = palette();
    for (BarChart* c : {m_tokensChart.get(), m_costChart.get(), m_projectTokensChart.get(),
                        m_projectCostChart.get()})
        c->applyPalette(p);
    QPalette dim = p;
    dim.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    for (QLabel* caption : m_projectRow->findChildren<QLabel*>(QStringLiteral("caption")))
        caption->setPalette(dim);
}

void UsageView::showDays()
{
    const QList<DayUsage>& days = m_model->days();
    QStringList labels;
    QStringList tokenTips;
    QStringList costTips;
    QList<qreal> tokens;
    QList<qreal> costs;
    for (const DayUsage& d : days) {
        labels.append(dayLabel(d.day));
        const QString when = dayTip(d.day);
        tokenTips.append(when + QStringLiteral(": ") + fmtTokens(d.tokens) + tr(" tokens"));
        costTips.append(when + QStringLiteral(": ") + fmtDollars(d.cost));
        tokens.append(qreal(d.tokens));
        costs.append(d.cost);
    }
    m_tokensChart->setData(labels, tokens, tokenTips);
    m_costChart->setData(labels, costs, costTips);
    m_tokensHeading->setText(tr("Tokens per day · total ") + fmtTokens(m_model->totalTokens()));
    m_costHeading->setText(tr("Estimated cost per day · total ") +
                           fmtDollars(m_model->totalCost()) +
                           unpricedNote(m_model->unpricedCost()));
    updateEmptyState();
}

void UsageView::showPerProject()
{
    const QList<ProjectUsage>& rows = m_model->perProject();
    QStringList names;
    QStringList tokenTips;
    QStringList costTips;
    QList<qreal> tokens;
    QList<qreal> costs;
    for (const ProjectUsage& p : rows) {
        names.append(p.name);
        tokenTips.append(p.name + QStringLiteral(": ") + fmtTokens(p.tokens) + tr(" tokens"));
        costTips.append(p.name + QStringLiteral(": ") + fmtDollars(p.cost));
        tokens.append(qreal(p.tokens));
        costs.append(p.cost);
    }
    m_projectTokensChart->setData(names, tokens, tokenTips);
    m_projectCostChart->setData(names, costs, costTips);
    m_projectCostCaption->setText(tr("Estimated cost (USD)") +
                                  unpricedNote(m_model->perProjectUnpricedCost()));
    m_projectRow->setFixedHeight(std::max<qsizetype>(120, rows.size() * 32 + 30));
    updateEmptyState();
}

void UsageView::updateEmptyState()
{
    m_stack->setCurrentWidget(m_model->isEmpty() ? static_cast<QWidget*>(m_empty) : m_scroll);
}
