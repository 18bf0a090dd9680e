#pragma once

#include <QColor>
#include <QWidget>

// A strip across a pane that carries a message (a warning, why a file is
// read-only, a failed save): its colour at 12 % behind its content, and,
// when asked for, a line of the colour along its foot.
class Band : public QWidget {
    Q_OBJECT
public:
    Band(QColor colour, QWidget* parent = nullptr, bool footLine = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    bool m_footLine;
};
