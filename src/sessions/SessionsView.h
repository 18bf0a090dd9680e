#pragma once

#include "catalogue/Project.h"
#include "transcripts/Session.h"

#include <QPointer>
#include <QWidget>

class ConversationView;
class EmptyState;
class PriceEditor;
class QLabel;
class QPushButton;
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
    QTableView* table() const { return m_table; }
    QLabel* summaryLabel() const { return m_summary; }
    EmptyState* emptyState() const { return m_empty; }
    // The page that currently shows: the progress page, the empty state or the table.
    QWidget* currentContent() const;
    QWidget* progressPage() const { return m_progress; }

    // The conversation page: opened by a double-click or Enter on a row,
    // left with Escape or "Back" (the table keeps its selection and scroll).
    void openConversation(const Session& session, qint64 line = 0);
    void closeConversation();
    ConversationView* conversation() const { return m_conversation; }

Q_SIGNALS:
    void conversationOpened(const Session& session);

private:
    void updateContent();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void openRow(const QModelIndex& index);

    Store* m_store;
    Project m_project;
    SessionTableModel* m_model;
    QLabel* m_summary;
    QPushButton* m_prices;
    QPushButton* m_reload;
    QStackedWidget* m_stack;
    QWidget* m_progress;
    EmptyState* m_empty;
    QTableView* m_table;
    QPointer<PriceEditor> m_priceEditor;
    ConversationView* m_conversation = nullptr;
};
