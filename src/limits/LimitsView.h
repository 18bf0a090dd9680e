#pragma once

#include <QWidget>

class BlockChart;
class BlockTableModel;
class LimitsModel;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

// The Limits window: per agent its official windows as bars (percentage,
// time left, local reset time, the reading's age and source); Claude's
// active 5-hour block with its burn rate, projection and a chart, the
// largest past block, the last notice and this week's totals; the last 20
// blocks as a table; the bridge's switch and the notification preferences.
class LimitsView : public QWidget {
    Q_OBJECT
public:
    explicit LimitsView(LimitsModel* model, QWidget* parent = nullptr);

    // The texts of the window rows shown now (for tests).
    QStringList windowTexts() const;
    QPushButton* bridgeButton() const { return m_bridgeButton; }
    QPushButton* preferencesButton() const { return m_preferencesButton; }
    QTableView* blockTable() const { return m_table; }
    BlockChart* chart() const { return m_chart; }

Q_SIGNALS:
    // The user asked for the bridge's dialog (on: to switch it on).
    void bridgeRequested(bool on);
    void preferencesRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void fillWindows(QVBoxLayout* into, const QString& agent);

    LimitsModel* m_model;
    QVBoxLayout* m_claudeWindows;
    QLabel* m_claudeNote;
    QLabel* m_override;
    QPushButton* m_bridgeButton;
    QLabel* m_blockHeading;
    QLabel* m_blockFigures;
    BlockChart* m_chart;
    QLabel* m_history;
    QLabel* m_week;
    BlockTableModel* m_blocks;
    QTableView* m_table;
    QVBoxLayout* m_codexWindows;
    QLabel* m_codexNote;
    QPushButton* m_preferencesButton;
    bool m_bridgeOn = false;
};
