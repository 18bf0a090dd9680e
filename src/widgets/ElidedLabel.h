#pragma once

#include <QLabel>

// A one-line label that keeps the end of its text: when the text does not
// fit, its beginning gives way to an ellipsis, so the end of a path (the file
// name) stays visible. The full text is its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    // Which end gives way: the beginning (the default) or, for a title,
    // the end.
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_full;
    Qt::TextElideMode m_mode = Qt::ElideLeft;
};
