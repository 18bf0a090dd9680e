#pragma once

#include <QAbstractButton>

class LimitsModel;

// The toolbar's limits meter: per agent with data its most pressing window
// ("Claude 5h 42 % · resets 14:30"), orange from 80 %, red from 95 %; the
// word "Limits" when no agent has any. Clicking it opens the Limits window.
class LimitsMeter : public QAbstractButton {
    Q_OBJECT
public:
    explicit LimitsMeter(LimitsModel* model, QWidget* parent = nullptr);

    // The texts shown, one per agent (for tests and the tray).
    QStringList texts() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();

    LimitsModel* m_model;
    bool m_hover = false;
};
