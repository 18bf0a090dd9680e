#pragma once

#include "sessions/ConversationModel.h"
#include "transcripts/Session.h"

#include <QList>
#include <QWidget>

class ConversationList;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class Store;

// One session's conversation: a header with its totals and the cost per
// model, the messages, and a find bar (Ctrl+F; Enter and Shift+Enter step
// through the matches). N / P jump to the next / previous prompt, E /
// Shift+E to the next / previous error. Escape or "Back" asks to return to
// the table.
class ConversationView : public QWidget {
    Q_OBJECT
public:
    ConversationView(Store* store, QWidget* parent = nullptr);

    // Shows `session`'s transcript (its `file`), from the top.
    void open(const Session& session);
    // Shows it at a line (1-based) of the transcript, or of `file`: one of
    // the session's sub-agent transcripts; `words` (a search hit's) are
    // highlighted in the message there until the next action.
    void openAt(const Session& session, qint64 line, const QString& file = {},
                const QStringList& words = {});
    // The project folder the session ran in, for its resume command.
    void setFolder(const QString& folder) { m_folder = folder; }
    // "cd '<folder>' && claude --resume <id>" and the like.
    QString resumeCommand() const;
    void copyResumeCommand() const;
    const Session& session() const { return m_session; }

    ConversationModel* model() const { return m_model; }
    ConversationList* list() const { return m_list; }
    QLineEdit* findField() const { return m_find; }
    QLabel* findCount() const { return m_count; }
    QLabel* header() const { return m_totals; }
    ElidedLabel* title() const { return m_title; }
    QWidget* findBar() const { return m_findBar; }

    void showFind();
    void hideFind();
    void findNext();
    void findPrevious();
    int matchCount() const { return int(m_matches.size()); }
    int currentMatch() const { return m_currentMatch; }

    // Scrolls to the next (step 1) or previous (-1) landmark of the kind,
    // once the landmarks are known.
    void jump(ConversationModel::Landmark kind, int step);

Q_SIGNALS:
    void backRequested();
    // A jump found nothing more in that direction (or was done).
    void jumped(bool moved);
    // The matches of the find field are known ("3 of 17" shows).
    void findFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateHeader();
    void startFind();
    void goToMatch(int index);
    void storeChanged();

    Store* m_store;
    Session m_session;
    ConversationModel* m_model;
    ConversationList* m_list;
    QToolButton* m_back;
    ElidedLabel* m_title;
    QLabel* m_totals;
    QWidget* m_findBar;
    QLineEdit* m_find;
    QLabel* m_count;
    QTimer* m_findDelay;
    QList<ConversationModel::Match> m_matches;
    int m_currentMatch = -1;
    quint64 m_findGeneration = 0;
    qint64 m_pendingLine = 0;
    QString m_pendingFile;
    QStringList m_pendingWords;
    QString m_folder;
    // A jump asked for before the landmarks were known.
    std::optional<std::pair<ConversationModel::Landmark, int>> m_pendingJump;
    int m_lastJump = -1;
};
