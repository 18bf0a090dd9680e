/*
 * Shows an icon, a bold title and a wrapped message in the middle of the space it is given. The
 * constructor and later callers both fill it through setContent(), which keeps the icon's name so
 * that applyIcon() can draw it again when the palette changes.
 */
#include "app/EmptyState.h"

#include "app/Icons.h"

#include <QEvent>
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
    QFont f = m_title->font();
    f.setBold(true);
    // Relative to the inherited font: 10 pt becomes 12.5 pt.
    f.setPointSizeF(f.pointSizeF() * 1.25);
    m_title->setFont(f);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setMaximumWidth(380);
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    // Without this, QLabel would guess the format and could render text that looks like markup.
    m_message->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_image, 0, Qt::AlignHCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setContent(icon, title, message);
}

void EmptyState::setContent(const QString& icon, const QString& title, const QString& message)
{
    m_icon = icon;
    m_title->setText(title);
    m_message->setText(message);
    // A hidden label takes no room in the layout, so an empty message leaves no gap under the
    // title.
    m_message->setVisible(!message.isEmpty());
    applyIcon();
}

QString EmptyState::title() const { return m_title->text(); }
QString EmptyState::message() const { return m_message->text(); }

void EmptyState::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        QPalette p = palette();
        QColor dim = p.color(QPalette::PlaceholderText);
        p.setColor(QPalette::WindowText, dim);
        // The dimmed palette goes to the label, not to this widget, so it does not set off another
        // PaletteChange here.
        m_message->setPalette(p);
        applyIcon();
    }
    QWidget::changeEvent(event);
}

void EmptyState::applyIcon()
{
    m_image->setPixmap(Icons::symbol(m_icon).pixmap(48, 48));
}
