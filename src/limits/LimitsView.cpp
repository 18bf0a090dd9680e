/*
 * Lays out the Limits window once in the constructor and fills it from the LimitsModel in refresh.
 * The model's changed signal, a new selection in the Store and a language change all lead to
 * refresh. It rewrites the fixed labels in place, but fillWindows deletes and rebuilds the rows of
 * each agent's windows, whose number can vary. The view changes no settings itself: its two
 * buttons only emit bridgeRequested and preferencesRequested for others to act on.
 */
#include "limits/LimitsView.h"

#include "catalogue/Project.h"
#include "catalogue/Store.h"
#include "limits/BlockChart.h"
#include "limits/BlockTableModel.h"
#include "limits/LimitsModel.h"
#include "limits/LimitsText.h"
#include "sessions/Format.h"
#include "widgets/Style.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// A window's share used, as a bar.
class PercentBar : public QWidget {
public:
    // The percentage is fixed for the bar's life; fillWindows makes new bars instead of updating
    // old ones.
    PercentBar(double percent, QWidget* parent) : QWidget(parent), m_percent(percent)
    {
        setMinimumWidth(160);
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(Style::withAlpha(palette().color(QPalette::WindowText), 0.12));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const double share = std::clamp(m_percent, 0.0, 100.0) / 100.0;
        // At zero only the pale track is drawn, since the minimum width below would otherwise show
        // some use.
        if (share <= 0)
            return;
        QRectF fill = r;
        // A fill narrower than its height could not keep its round ends. In a bar 160 wide and 10
        // high, 2 % would be about 3 pixels but is drawn 9 wide.
        fill.setWidth(std::max(r.height(), r.width() * share));
        // These thresholds match levelOf in LimitsModel.cpp, so the bar and the toolbar meter
        // change colour together; change both or neither.
        p.setBrush(m_percent >= 95   ? Style::red()
                   : m_percent >= 80 ? Style::orange()
                                     : Style::blue());
        p.drawRoundedRect(fill, r.height() / 2, r.height() / 2);
    }

private:
    double m_percent;
};

QLabel* label(const QString& text, QWidget* parent, bool secondary = false)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary)
        Style::makeSecondary(l);
    return l;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(Style::title(l->font(), 1.15));
    return l;
}

// Empties a layout with everything nested in it. takeAt hands the item over to the caller, and a
// widget's item does not own its widget, so the two are deleted separately. A nested layout is its
// own item: it is emptied first and then deleted as `item`.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        else if (QLayout* inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

QString projectName(const QString& path)
{
    // A temporary Project is built just to get the same display name as elsewhere.
    return Project{path, std::nullopt, false}.displayName();
}

} // namespace

LimitsView::LimitsView(LimitsModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("limitsView"));
    setWindowTitle(tr("Plan Limits"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(18, 14, 18, 14);
    v->setSpacing(8);

    v->addWidget(heading(tr("Claude"), content));
    // Stays empty here; fillWindows puts the grid of rows into it on each refresh.
    m_claudeWindows = new QVBoxLayout;
    v->addLayout(m_claudeWindows);
    m_claudeNote = label({}, content, true);
    v->addWidget(m_claudeNote);
    m_override = label({}, content);
    m_override->setStyleSheet(QStringLiteral("color: %1").arg(Style::orange().name()));
    v->addWidget(m_override);
    m_bridgeButton = new QPushButton(content);
    m_bridgeButton->setObjectName(QStringLiteral("bridgeButton"));
    // Asks for the opposite of the state last shown. m_bridgeOn is not flipped here: refresh reads
    // it from the model, so the button keeps its text if the switch does not happen.
    connect(m_bridgeButton, &QPushButton::clicked, this,
            [this] { Q_EMIT bridgeRequested(!m_bridgeOn); });
    auto* bridgeRow = new QHBoxLayout;
    bridgeRow->addWidget(m_bridgeButton);
    bridgeRow->addStretch();
    v->addLayout(bridgeRow);

    v->addSpacing(6);
    m_blockHeading = new QLabel(content);
    m_blockHeading->setFont(Style::title(m_blockHeading->font(), 1.0));
    v->addWidget(m_blockHeading);
    m_blockFigures = label({}, content);
    m_blockFigures->setFont(Style::tabularFigures(m_blockFigures->font()));
    v->addWidget(m_blockFigures);
    m_chart = new BlockChart(content);
    v->addWidget(m_chart);
    m_history = label({}, content);
    v->addWidget(m_history);
    m_week = label({}, content);
    v->addWidget(m_week);

    auto* tableHeading = new QLabel(tr("Last 20 blocks"), content);
    tableHeading->setFont(Style::title(tableHeading->font(), 1.0));
    v->addWidget(tableHeading);
    m_blocks = new BlockTableModel(model, this);
    m_table = new QTableView(content);
    m_table->setObjectName(QStringLiteral("blockTable"));
    m_table->setModel(m_blocks);
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumHeight(220);
    v->addWidget(m_table);

    v->addSpacing(6);
    v->addWidget(heading(tr("Codex"), content));
    m_codexWindows = new QVBoxLayout;
    v->addLayout(m_codexWindows);
    m_codexNote = label({}, content, true);
    v->addWidget(m_codexNote);

    v->addStretch();
    m_preferencesButton = new QPushButton(tr("Notifications…"), content);
    m_preferencesButton->setObjectName(QStringLiteral("preferencesButton"));
    connect(m_preferencesButton, &QPushButton::clicked, this, &LimitsView::preferencesRequested);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_preferencesButton);
    v->addLayout(bottom);

    connect(model, &LimitsModel::changed, this, &LimitsView::refresh);
    // The note about a project's own status line depends on the selected project, which the
    // model's signal does not cover.
    connect(model->store(), &Store::selectionChanged, this, &LimitsView::refresh);
    resize(720, 860);
    // Comes last because refresh writes to nearly all the widgets made above.
    refresh();
}

// Collects the label texts as laid out, Claude's before Codex's. Each window gives four, in the
// order fillWindows adds them: kind, percentage, reset and source. The bars fail the cast to
// QLabel and are skipped.
QStringList LimitsView::windowTexts() const
{
    QStringList out;
    for (QVBoxLayout* layout : {m_claudeWindows, m_codexWindows})
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout* grid = layout->itemAt(i)->layout())
                for (int j = 0; j < grid->count(); ++j)
                    if (auto* l = qobject_cast<QLabel*>(grid->itemAt(j)->widget()))
                        out << l->text();
    return out;
}

// Rebuilds one agent's rows. Each window takes two grid rows: kind, bar, percentage and reset in
// the first, and the source of the reading below, spanning columns 1 to 3.
void LimitsView::fillWindows(QVBoxLayout* into, const QString& agent)
{
    // The old labels and bars are deleted at once, so no pointer to them may be kept across a
    // refresh.
    clearLayout(into);
    const Instant now = m_model->now();
    // One grid for the agent's windows, so that their bars line up.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);
    // Only the bar's column stretches, so it takes the spare width while the texts keep theirs.
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const LimitWindow& w : m_model->officialWindows()) {
        // officialWindows() returns the windows of both agents in one list.
        if (w.agent != agent)
            continue;
        auto* kind = new QLabel(w.kind, this);
        kind->setMinimumWidth(110);
        grid->addWidget(kind, row, 0);
        grid->addWidget(new PercentBar(w.usedAt(now), this), row, 1);
        auto* pct = new QLabel(LimitsText::percent(w.usedAt(now)), this);
        pct->setFont(Style::tabularFigures(pct->font()));
        pct->setMinimumWidth(48);
        pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(pct, row, 2);
        // Time left makes sense only before the reset: 7800 s ahead gives "2 h 10 min left" and
        // then the reset time, while a window that has reset shows just when it did.
        const QString reset = w.hasReset(now) ? LimitsText::resetLine(w, now)
                                              : tr("%1 left \u00b7 %2")
                                                    .arg(LimitsText::span(double(w.resetsAt) - now),
                                                         LimitsText::resetLine(w, now));
        grid->addWidget(new QLabel(reset, this), row, 3);
        // The label is shown as rich text, so the project's name must be escaped; a folder called
        // a<b would otherwise be read as markup.
        const QString source =
            agent == QLatin1String("codex")
                ? tr("read %1 from a Codex session in <code>%2</code>")
                      .arg(LimitsText::age(now - w.readAt), projectName(w.project).toHtmlEscaped())
                : tr("read %1 from Claude Code's status line").arg(LimitsText::age(now - w.readAt));
        auto* read = new QLabel(source, this);
        read->setTextFormat(Qt::RichText);
        read->setFont(Style::caption(read->font()));
        Style::makeSecondary(read);
        grid->addWidget(read, row + 1, 1, 1, 3);
        row += 2;
    }
    // With no window for the agent an empty grid is added, which the next clearLayout removes
    // again.
    into->addLayout(grid);
}

void LimitsView::refresh()
{
    const Instant now = m_model->now();
    const ClaudeUsage& c = m_model->claude();

    fillWindows(m_claudeWindows, QStringLiteral("claude"));
    // Kept for the button's click handler, so that a click asks for the opposite of what the text
    // set here says.
    m_bridgeOn = m_model->bridgeStatus().on;
    m_bridgeButton->setText(m_bridgeOn ? tr("Stop showing official limits")
                                       : tr("Show Claude's official limits\u2026"));
    // The note depends on whether there is a reading at all, even one without windows.
    if (!m_model->official())
        m_claudeNote->setText(
            m_bridgeOn ? tr("The bridge is on: the official windows appear after Claude Code's "
                            "next answer (subscribers only).")
                       : tr("Claude Code shows its official windows only to a status-line "
                            "command. Below is an estimate from the transcripts."));
    else
        m_claudeNote->setText({});
    // An empty label would still take up room and spacing in the column, so the optional labels
    // are hidden when they have no text.
    m_claudeNote->setVisible(!m_claudeNote->text().isEmpty());
    const std::optional<Project> selected = m_model->store()->selected();
    const bool overrides = m_model->selectedProjectOverrides();
    // `selected` is tested as well because it is dereferenced for the name.
    m_override->setText(overrides && selected
                            ? tr("%1 sets a status line of its own in its .claude folder; Claude "
                                 "Code runs that one there, not the bridge, so the official "
                                 "figures are not read in its sessions.")
                                  .arg(selected->displayName())
                            : QString());
    m_override->setVisible(overrides);

    if (c.active) {
        // The active block is stored as an index into the list of blocks. Both references point
        // into the model's data and are used only within this call.
        const UsageBlock& b = c.blocks[c.active->index];
        const ActiveBlock& a = *c.active;
        m_blockHeading->setText(
            tr("Current 5-hour block (estimate), %1 to %2")
                .arg(LimitsText::clock(b.start, now), LimitsText::clock(b.end, now)));
        m_blockFigures->setText(
            tr("Used %1 tokens \u00b7 %2\nBurn rate %3 tokens/min \u00b7 %4/h\n"
               "Projected by %5: %6 tokens \u00b7 %7")
                .arg(LimitsText::tokens(b.tokens), fmtDollars(b.cost),
                     LimitsText::tokens(qint64(std::llround(a.tokensPerMinute))),
                     fmtDollars(a.costPerHour), LimitsText::clock(b.end, now),
                     LimitsText::tokens(a.projectedTokens), fmtDollars(a.projectedCost)));
        m_chart->setBlock(b, a, now);
        m_chart->show();
    } else {
        m_blockHeading->setText(tr("No 5-hour block is open"));
        // The empty list is tested first because last() needs at least one block.
        m_blockFigures->setText(
            c.blocks.isEmpty() ? tr("No Claude Code usage has been recorded yet.")
                               : tr("The last one ended %1.").arg(fmtStart(c.blocks.last().end)));
        // The old block is dropped as well as hidden, so the chart does not hold on to figures
        // that no longer apply.
        m_chart->clear();
        m_chart->hide();
    }
    QStringList history;
    // Either line can be missing: both lookups return null when there is nothing to report, and
    // the label is hidden if neither adds one.
    if (const UsageBlock* big = c.largestPast())
        history << tr("Largest past block: %1 tokens \u00b7 %2, from %3")
                       .arg(LimitsText::tokens(big->tokens), fmtDollars(big->cost),
                            fmtStart(big->start));
    // The notice's wording is free text. Passing it together with the other values keeps a "%3"
    // inside it from being replaced.
    if (const BlockNotice* n = c.lastNotice())
        history << tr("Last notice, %1: \u201c%2\u201d, after %3 tokens in its block")
                       .arg(fmtStart(n->at), n->text, LimitsText::tokens(n->tokensBefore));
    m_history->setText(history.join(u'\n'));
    m_history->setVisible(!history.isEmpty());
    m_week->setText(tr("Last 7 days: %1 tokens \u00b7 %2")
                        .arg(LimitsText::tokens(c.weekTokens), fmtDollars(c.weekCost)));

    fillWindows(m_codexWindows, QStringLiteral("codex"));
    // Stays empty when there are windows but no known plan, and the note is then hidden.
    QString codex;
    if (m_model->codexWindows().isEmpty())
        codex = tr("No Codex session has reported its limits yet.");
    else if (m_model->codexPlan())
        codex = tr("Plan: %1").arg(*m_model->codexPlan());
    m_codexNote->setText(codex);
    m_codexNote->setVisible(!codex.isEmpty());
}

void LimitsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The texts composed in refresh are translated when they are set, so they are set again at
    // once instead of at the model's next signal.
    if (event->type() == QEvent::LanguageChange)
        refresh();
}
