#pragma once

#include "sessions/ConversationModel.h"
#include "transcripts/Session.h"

#include <QFuture>
#include <QList>
#include <QWidget>

#include <functional>

class Band;
class ConversationList;
class ElidedLabel;
class QTextBrowser;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class Store;

// A message's text as the search index kept it.
struct KeptMessage {
    QString file;
    qint64 line = 0; // 1-based line of its file
    QString text;
};
// Where the texts of an archived session come from (the search index): the
// project and the session; the app sets it.
using KeptMessagesSource =
    std::function<QFuture<QList<KeptMessage>>(const QString& project, const Session& session)>;

// One session's conversation: a header with its totals and the cost per
// model, the messages, and a find bar (Ctrl+F; Enter and Shift+Enter step
// through the matches). N / P jump to the next / previous prompt, E /
// Shift+E to the next / previous error. Escape or "Back" asks to return to
// the table. An archived session (its transcript is gone) shows, under a
// band that says so, the texts of its messages that the search index kept.
class ConversationView : public QWidget {
    Q_OBJECT
public:
    static void setKeptMessagesSource(KeptMessagesSource source);
    // The band of an archived session, and its kept texts (hidden otherwise).
    Band* archivedBand() const { return m_archivedBand; }
    QLabel* archivedText() const { return m_archivedText; }
    QTextBrowser* keptMessages() const { return m_kept; }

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

    // Writes the whole conversation as Markdown to `path` (read in the
    // background); exported() tells how it went.
    void exportMarkdown(const QString& path);
    // Opens the save dialog (window-modal, returns at once).
    void chooseMarkdownExport();
    QLabel* exportStatus() const { return m_exportStatus; }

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
    // An export has been written (or not: `ok` false, the reason shown).
    void exported(bool ok);
    // An archived session's kept texts are shown (or said not to be there).
    void keptShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateHeader();
    void startFind();
    void goToMatch(int index);
    void storeChanged();
    void showArchived();

    Store* m_store;
    Session m_session;
    ConversationModel* m_model;
    ConversationList* m_list;
    QToolButton* m_back;
    QToolButton* m_exportMarkdown;
    QLabel* m_exportStatus;
    Band* m_archivedBand;
    QLabel* m_archivedText;
    QTextBrowser* m_kept;
    quint64 m_keptGeneration = 0;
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
