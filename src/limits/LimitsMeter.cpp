/*
 * Draws a flat toolbar button whose text is made from the entries of LimitsModel::meter(). Each
 * changed signal of the model runs refresh, which stores the joined entries as the button's text,
 * rebuilds the tooltip and asks for a new layout and paint. sizeHint measures that stored text,
 * while paintEvent fetches the entries again to colour them one by one, so both must keep to the
 * same separator, padding and font.
 */
#include "limits/LimitsMeter.h"

#include "limits/LimitsModel.h"
#include "limits/LimitsText.h"
#include "widgets/Style.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace {

constexpr int padding = 8;
const QString separator = QStringLiteral("   ");

QColor colourOf(LimitsModel::MeterEntry::Level level, const QPalette& palette)
{
    switch (level) {
    case LimitsModel::MeterEntry::Alarm:
        return Style::red();
    case LimitsModel::MeterEntry::Warning:
        return Style::orange();
    default:
        return palette.color(QPalette::ButtonText);
    }
}

} // namespace

LimitsMeter::LimitsMeter(LimitsModel* model, QWidget* parent)
    : QAbstractButton(parent), m_model(model)
{
    setObjectName(QStringLiteral("limitsMeter"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("Plan limits"));
    connect(model, &LimitsModel::changed, this, &LimitsMeter::refresh);
    refresh();
}

QStringList LimitsMeter::texts() const
{
    QStringList out;
    for (const LimitsModel::MeterEntry& e : m_model->meter())
        out << e.text;
    return out;
}

void LimitsMeter::refresh()
{
    const QStringList t = texts();
    setText(t.isEmpty() ? tr("Limits") : t.join(separator));
    QStringList tip;
    const Instant now = m_model->now();
    for (const LimitWindow& w : m_model->officialWindows())
        tip << LimitsText::meterLine(w, now);
    // officialWindows() leaves out Claude's estimated block, so it is added here. meter() puts
    // Claude first, which makes entry 0 the estimate whenever a block is active and there is no
    // official reading.
    if (m_model->claude().active && !m_model->official())
        tip << t.value(0);
    tip << tr("Click for the plan limits and Claude's 5-hour blocks.");
    setToolTip(tip.join(u'\n'));
    // The size hint depends on the text, so the toolbar's layout has to ask for it again.
    updateGeometry();
    QAbstractButton::update();
}

QSize LimitsMeter::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * padding, fm.height() + 10};
}

void LimitsMeter::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    QAbstractButton::update();
    QAbstractButton::enterEvent(event);
}

void LimitsMeter::leaveEvent(QEvent* event)
{
    m_hover = false;
    QAbstractButton::update();
    QAbstractButton::leaveEvent(event);
}

void LimitsMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    if (m_hover || isDown() || hasFocus()) {
        p.setPen(Style::withAlpha(pal.color(QPalette::WindowText), 0.25));
        p.setBrush(Style::withAlpha(pal.color(QPalette::Highlight), isDown() ? 0.25 : 0.12));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    const QFontMetrics fm(font());
    int x = padding;
    // drawText takes the baseline, not the top: at height 30 with a font 16 high and an ascent of
    // 12, y is 7 + 12 = 19.
    const int y = (height() - fm.height()) / 2 + fm.ascent();
    const QList<LimitsModel::MeterEntry> entries = m_model->meter();
    if (entries.isEmpty()) {
        p.setPen(Style::secondary(pal));
        p.drawText(x, y, text());
        return;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            p.setPen(Style::secondary(pal));
            p.drawText(x, y, separator);
            x += fm.horizontalAdvance(separator);
        }
        // Only an estimate at Normal level is greyed; one raised to Alarm by a notice still shows
        // red.
        p.setPen(entries[i].estimate && entries[i].level == LimitsModel::MeterEntry::Normal
                     ? Style::secondary(pal)
                     : colourOf(entries[i].level, pal));
        p.drawText(x, y, entries[i].text);
        x += fm.horizontalAdvance(entries[i].text);
    }
}
