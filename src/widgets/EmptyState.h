#pragma once

#include <QWidget>

class QLabel;

// The shared placeholder: a symbol, a bold title and a dimmed message.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& icon, const QString& title, const QString& message,
               QWidget* parent = nullptr);

    void setContent(const QString& icon, const QString& title, const QString& message);
    // The same with a message made of parts, of which every second one (the
    // second, the fourth, ...) is a command or a name to type, shown in a
    // fixed-pitch font.
    void setContent(const QString& icon, const QString& title, const QStringList& parts);
    QString iconName() const { return m_icon; }
    QString title() const;
    // The message as plain text.
    QString message() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyIcon();

    QString m_icon;
    QLabel* m_image;
    QLabel* m_title;
    QLabel* m_message;
    QString m_plainMessage;
};
