#pragma once

#include <QDialog>

class DiffView;
class QLabel;
class QPushButton;

// The version of a context file on disk beside the edits made to it, side
// by side as the Review tab shows a diff, read-only: for deciding whether to
// keep the edits or the version on disk. The diff is worked out on a pool
// task; the dialog shows it when it comes.
class ContextCompare : public QDialog {
    Q_OBJECT
public:
    enum Answer { NoAnswer, KeepEdits, ReloadFromDisk };

    ContextCompare(const QString& title, const QString& onDisk, const QString& edited,
                   QWidget* parent = nullptr);

    Answer answer() const { return m_answer; }
    DiffView* diffView() const { return m_diff; }
    // Whether the diff has been worked out and shown.
    bool isReady() const { return m_ready; }

Q_SIGNALS:
    void ready();

private:
    DiffView* m_diff;
    QLabel* m_note;
    Answer m_answer = NoAnswer;
    bool m_ready = false;
};
