/*
 * Runs one switch of the status-line bridge, on or off, in a direction fixed when the dialog is
 * constructed. The constructor lays out the widgets, asks the model for the bridge's status and
 * turns it into rich text that describes the coming change. Pressing the confirm button passes the
 * same direction to the model, and the returned message appears in a label that stays hidden until
 * then. That label is also the dialog's record of the result, since outcome() reads its visibility
 * and text.
 */
#include "limits/StatusLineDialog.h"

#include "limits/LimitsModel.h"
#include "limits/StatusLineSwitch.h"
#include "widgets/Style.h"

#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Escapes before wrapping, because the label renders rich text: a<b becomes a&lt;b inside the code
// element instead of opening a tag.
QString code(const QString& text)
{
    return QStringLiteral("<code>%1</code>").arg(text.toHtmlEscaped());
}

// Null and undefined both give an empty string, which the constructor shows as "none". An object
// goes through QJsonDocument because a QVariant holding a map has no string form.
QString memberText(const QJsonValue& v)
{
    if (v.isUndefined() || v.isNull())
        return {};
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return v.toVariant().toString();
}

} // namespace

StatusLineDialog::StatusLineDialog(LimitsModel* model, bool on, QWidget* parent)
    : QDialog(parent), m_model(model), m_on(on)
{
    setObjectName(QStringLiteral("statusLineDialog"));
    setWindowTitle(on ? tr("Show Claude's Official Limits") : tr("Stop Showing Official Limits"));
    auto* v = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::RichText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMinimumWidth(520);
    v->addWidget(m_text);
    m_result = new QLabel(this);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->hide();
    v->addWidget(m_result);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_confirm = m_buttons->addButton(on ? tr("Show Official Limits") : tr("Stop Showing"),
                                     QDialogButtonBox::AcceptRole);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    v->addWidget(m_buttons);
    // Connected to the button's click rather than to the box's accepted signal, so the dialog
    // stays open to show the outcome.
    connect(m_confirm, &QPushButton::clicked, this, &StatusLineDialog::confirm);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Read once: the text describes this moment and is not refreshed while the dialog is open.
    const StatusLineSwitch::Status s = model->bridgeStatus();
    const QString now =
        s.current ? code(QString::fromUtf8(*s.current)) : tr("none (Claude Code shows its own)");
    QString text;
    if (on) {
        // All three values go into one arg() call, so a "%1" inside the user's own status-line
        // text is not taken for a placeholder, as it would be with chained calls.
        text = tr("<p>Claude Code hands its official 5-hour and weekly figures only to a "
                  "status-line command, at every redraw. Cobaltrow can put its bridge, "
                  "<code>cobaltrow-statusline</code>, in that place: it keeps the figures for "
                  "Cobaltrow, then runs the status line you have now with the same input, so "
                  "your status line looks as before.</p>"
                  "<p>This changes one member, <code>statusLine</code>, of %1; every other byte "
                  "stays as it is. The member and a copy of the file are kept in %2.</p>"
                  "<p>Status line now: %3</p>")
                   .arg(code(s.settings), code(StatusLineSwitch::savedPath()), now);
        // Readability is tested first because an unreadable file also has isObject false. A
        // missing file gets no warning, since switching on creates it.
        if (!s.readable)
            text += tr("<p>The file cannot be read, so it will not be changed.</p>");
        else if (s.exists && !s.isObject)
            text += tr("<p>The file does not hold a JSON object, so it will not be changed.</p>");
    } else {
        const QString saved = memberText(s.savedMember);
        text = tr("<p>This puts back the status line of %1 that was there before the bridge: "
                  "%2. Nothing else in the file changes.</p><p>Status line now: %3</p>")
                   .arg(code(s.settings), saved.isEmpty() ? tr("none") : code(saved), now);
        // A member that is present but does not run the bridge was put there by something else.
        if (s.current && !s.on)
            text += tr("<p>The status line was changed by hand since the bridge was switched on: "
                       "nothing will be restored.</p>");
    }
    m_text->setText(text);
}

// isVisible() also needs the dialog itself to be on screen, so read this while it is open.
QString StatusLineDialog::outcome() const
{
    return m_result->isVisible() ? m_result->text() : QString();
}

void StatusLineDialog::confirm()
{
    const StatusLineSwitch::Outcome o = m_model->switchBridge(m_on);
    m_result->setText(o.message);
    // Red marks a refusal as well as a failed write; both leave changed false.
    if (!o.changed)
        m_result->setStyleSheet(QStringLiteral("color: %1").arg(Style::red().name()));
    m_result->show();
    // Setting the standard buttons swaps Cancel for Close but leaves this added button in place,
    // so it is hidden to prevent a second switch.
    m_confirm->hide();
    m_buttons->setStandardButtons(QDialogButtonBox::Close);
    connect(m_buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
            &QDialog::accept);
}
