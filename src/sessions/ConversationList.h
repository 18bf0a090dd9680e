#pragma once

#include "sessions/ConversationModel.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTextCursor>

#include <memory>
#include <vector>

class QTextDocument;

// The messages of a conversation, drawn row by row. Only the rows on screen
// are laid out (and kept in a small cache), so a transcript of any length
// scrolls at once; the scroll bar counts rows. Thinking, tool calls, tool
// results and meta lines fold to one line and open with a click; text is
// selected with the mouse within one message and copied with Ctrl+C or the
// context menu ("Copy", "Copy as Markdown").
class ConversationList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ConversationList(QWidget* parent = nullptr);
    ~ConversationList() override;

    void setModel(ConversationModel* model);
    ConversationModel* model() const { return m_model; }

    // The first row shown and how far it is scrolled out of view, in pixels.
    int topRow() const { return m_top; }
    int topOffset() const { return m_offset; }
    void scrollToTop();
    void scrollToEnd();
    // Whether the last row's bottom is on screen.
    bool atEnd();
    // Shows a row near the top, opened where it was folded when `unfold`.
    void showRow(int row, int message = -1);

    // Highlights every occurrence of `needle`; `current` is shown stronger.
    void setHighlight(const QString& needle, const ConversationModel::Match* current);
    // Highlights the words a search hit matched in the messages of one
    // row, until the next key press or click in the list.
    void setHitWords(const QStringList& words, const ConversationModel::Location& at);
    const QStringList& hitWords() const { return m_hitWords; }
    // Message times with their dates (for a session over several days).
    void setShowDates(bool on);

    // The messages' texts: the selection, or none.
    QString selectedText() const;
    void selectAllOf(int row, int message);
    // A message as Markdown.
    QString markdownOf(int row, int message) const;
    // The message under a viewport point: (row, message), or (-1, -1).
    std::pair<int, int> messageAt(const QPoint& viewportPos);
    // The viewport rectangle of a message's row, when on screen.
    QRect rowRect(int row);

    // Folds belong to the file and line of a message: another session (or
    // another file of this one) never sees them.
    bool isExpanded(int row, int message) const;
    void setExpanded(int row, int message, bool expanded);
    // The speaker heading drawn above a message, empty when it goes on from
    // the message before it ("You", "Claude Code", "Sub-agent: ...").
    QString headingOf(int row, int message);

    void copySelection() const;

Q_SIGNALS:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Block;
    struct Layout;
    const Layout& layoutOf(int row);
    std::unique_ptr<Layout> makeLayout(int row);
    int contentWidth() const;
    void scrollBy(int dy);
    void clampAtEnd();
    void syncScrollBar();
    void invalidate();
    void invalidateRow(int row);
    quint64 keyOf(const ConversationRow& row, int message) const;
    bool expanded(const ConversationRow& row, int message) const;
    QString speakerHeading(const ConversationRow& row, int message, int rowIndex);
    void clearHitWords();
    struct Hit {
        int row = -1;
        int block = -1;
        QPoint inBlock; // relative to the block's text
        bool onCaption = false;
    };
    Hit hitAt(const QPoint& viewportPos);

    QPointer<ConversationModel> m_model;
    int m_top = 0;
    int m_offset = 0;
    bool m_syncing = false;
    QHash<int, Layout*> m_layouts;
    int m_layoutWidth = -1;
    QHash<QString, QSet<quint64>> m_expanded; // by file: (line, message)
    QStringList m_hitWords;
    ConversationModel::Location m_hitAt;
    bool m_showDates = false;
    QString m_needle;
    std::optional<ConversationModel::Match> m_current;
    ConversationModel::Location m_saved;

    // The selection: one message's text, from anchor to position.
    int m_selRow = -1;
    int m_selBlock = -1;
    int m_selAnchor = 0;
    int m_selPos = 0;
    bool m_selecting = false;
};
