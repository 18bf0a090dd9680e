#pragma once

#include "catalogue/Project.h"

#include <QPointer>
#include <QWidget>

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

private:
    void updateContent();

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
};
