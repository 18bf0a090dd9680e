#pragma once

#include "catalogue/HistoryStore.h"
#include "catalogue/Project.h"
#include "transcripts/Session.h"

#include <QPointer>
#include <QWidget>

class ConversationView;
class QCheckBox;
class QMenu;
class EmptyState;
class QModelIndex;
class PriceEditor;
class QLabel;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QTableView;
class SessionTableModel;
class Store;

// The Sessions tab of a project: the summary line, "Price Table…" and
// "Reload", and the table of the project's sessions (or its empty states).
class SessionsView : public QWidget {
    Q_OBJECT
public:
    SessionsView(Store* store, const Project& project, QWidget* parent = nullptr);

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    // Opens the price editor over the window (window-modal, returns at once).
    void showPriceEditor();
    bool showPrices() const;
    PriceEditor* priceEditor() const;

    SessionTableModel* model() const { return m_model; }
    // The table's rows as shown: the model sorted by the chosen column.
    QSortFilterProxyModel* sortedModel() const { return m_sorted; }
    QTableView* table() const { return m_table; }
    // The session of a row of the table (an index of the table's model), or null.
    const Session* sessionAt(const QModelIndex& tableIndex) const;
    // The selected rows as tab-separated lines of raw values under a header
    // row (SessionTableModel::copyHeader), in the table's order; the text
    // that Ctrl+C copies.
    QString selectedText() const;
    void copySelection() const;
    QLabel* summaryLabel() const { return m_summary; }
    EmptyState* emptyState() const { return m_empty; }
    // The page that currently shows: the progress page, the empty state or the table.
    QWidget* currentContent() const;
    QWidget* progressPage() const { return m_progress; }

    // The conversation page: opened by a double-click or Enter on a row,
    // left with Escape or "Back" (the table keeps its selection and scroll).
    // `line` (1-based) is one of the transcript, or of `file` when that is
    // one of its sub-agent transcripts.
    // `words`: a search hit's, highlighted in the message it opens at.
    void openConversation(const Session& session, qint64 line = 0, const QString& file = {},
                          const QStringList& words = {});

    // The archived sessions among the selected rows, and the context menu's
    // action for them: "Forget Archived Session", "Forget N Archived
    // Sessions" (empty when none is selected).
    QList<SessionKey> selectedArchived() const;
    QString forgetText() const;
    // Asks (window-modal, returns at once), then forgets them.
    void forgetSelected();
    // The footer: what Claude Code's cleanup does and since when Cobaltrow
    // keeps the usage, and the setting that keeps it.
    QLabel* cleanupNote() const { return m_cleanupNote; }
    QCheckBox* keepDeleted() const { return m_keepDeleted; }
    void closeConversation();
    ConversationView* conversation() const { return m_conversation; }

    // The context menu of the table's rows (not shown); the caller owns it.
    QMenu* contextMenu(const QModelIndex& tableIndex, QWidget* parent = nullptr);

Q_SIGNALS:
    void conversationOpened(const Session& session);

private:
    void updateContent();
    void updateFooter();
    void keepDeletedToggled(bool on);
    void fitFigureColumns();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void openRow(const QModelIndex& index);
    // Where the table was when a conversation opened: the sessions selected
    // (by agent and id), the current one and the scroll position.
    struct TablePlace {
        QList<std::pair<QString, QString>> selected;
        std::pair<QString, QString> current;
        int scroll = 0;
    };
    TablePlace tablePlace() const;
    void restoreTablePlace(const TablePlace& place);
    TablePlace m_place;

    Store* m_store;
    Project m_project;
    SessionTableModel* m_model;
    QSortFilterProxyModel* m_sorted;
    QLabel* m_summary;
    QPushButton* m_prices;
    QPushButton* m_reload;
    QStackedWidget* m_stack;
    QWidget* m_progress;
    EmptyState* m_empty;
    QTableView* m_table;
    QPointer<PriceEditor> m_priceEditor;
    ConversationView* m_conversation = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_cleanupNote = nullptr;
    QCheckBox* m_keepDeleted = nullptr;
};
