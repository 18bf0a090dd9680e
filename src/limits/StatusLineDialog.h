#pragma once

#include <QDialog>

class LimitsModel;
class QDialogButtonBox;
class QLabel;
class QPushButton;

// Switching the status-line bridge on or off: says which file changes and
// what its status line is now, and on confirmation switches, then shows
// what changed or why nothing did. Opened with open(); never waits.
class StatusLineDialog : public QDialog {
    Q_OBJECT
public:
    StatusLineDialog(LimitsModel* model, bool on, QWidget* parent = nullptr);

    QPushButton* confirmButton() const { return m_confirm; }
    // The outcome's text once confirmed, else empty.
    QString outcome() const;

private:
    void confirm();

    LimitsModel* m_model;
    bool m_on;
    QLabel* m_text;
    QLabel* m_result;
    QDialogButtonBox* m_buttons;
    QPushButton* m_confirm;
};
