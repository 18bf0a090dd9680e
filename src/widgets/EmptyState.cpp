/*
 * Lays out a symbol, a title and a wrapped message in a vertically centred column and lets the
 * content be replaced later. Both setContent overloads end up in the plain one, which stores the
 * icon name and the unformatted message that the getters return. The icon name is kept because the
 * pixmap has its colour and size baked in and is redrawn from it when the palette or font changes.
 */
#include "widgets/EmptyState.h"

#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

EmptyState::EmptyState(const QString& icon, const QString& title, const QString& message,
                       QWidget* parent)
    : QWidget(parent), m_image(new QLabel(this)), m_title(new QLabel(this)),
      m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("EmptyState"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch(1);
    m_image->setAlignment(Qt::AlignHCenter);
    m_image->setObjectName(QStringLiteral("emptyStateIcon"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    m_title->setFont(Style::title(font(), 1.25));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setMaximumWidth(380);
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    m_message->setTextFormat(Qt::PlainText);
    Style::makeSecondary(m_message);
    layout->addWidget(m_image, 0, Qt::AlignHCenter);
    // The wrapped texts sit in rows of their own, centred between two
    // stretches, so that their height follows the width they get.
    for (QLabel* label : {m_title, m_message}) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // The stretch of 100 against 1 on either side gives the label nearly all the width, until
        // the message reaches its maximum and the side stretches take the rest.
        row->addWidget(label, 100);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setContent(icon, title, message);
}

void EmptyState::setContent(const QString& icon, const QString& title, const QString& message)
{
    m_icon = icon;
    m_title->setText(title);
    // Resets the format that an earlier call with parts may have left as rich text; otherwise
    // markup characters in a plain message could be interpreted.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setText(message);
    m_plainMessage = message;
    // An empty message is hidden, so it takes no room under the title.
    m_message->setVisible(!message.isEmpty());
    applyIcon();
}

void EmptyState::setContent(const QString& icon, const QString& title, const QStringList& parts)
{
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Escaped before the tags go round it, so that a part such as "<id>" shows literally.
        const QString text = parts[i].toHtmlEscaped();
        html += i % 2 ? QStringLiteral("<code>%1</code>").arg(text) : text;
    }
    // The plain overload goes first: it records the joined text for message() and sets visibility,
    // but also forces plain text, so the rich format and the HTML must follow it.
    setContent(icon, title, parts.join(QString()));
    m_message->setTextFormat(Qt::RichText);
    m_message->setText(html);
}

QString EmptyState::title() const
{
    return m_title->text();
}
QString EmptyState::message() const
{
    return m_plainMessage;
}

void EmptyState::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyIcon();
    // The title has a font of its own, derived from the widget's, so it is derived again here.
    if (event->type() == QEvent::FontChange)
        m_title->setFont(Style::title(font(), 1.25));
    QWidget::changeEvent(event);
}

void EmptyState::applyIcon()
{
    // The symbol is drawn at about 40 points, in the secondary colour.
    const int side = qMax(32, QFontMetrics(font()).height() * 3);
    m_image->setPixmap(Icons::symbol(m_icon, Style::secondary(palette()))
                           .pixmap(QSize(side, side), devicePixelRatioF()));
}
