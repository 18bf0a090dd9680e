#pragma once

#include "catalogue/Project.h"

#include <QWidget>

#include <memory>

class EmptyState;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;
class Store;
class UsageModel;
class UsageTableModel;
struct BarChart;

// The Usage tab of a project: tokens and estimated cost per bucket (day, week
// or month) over a chosen period, for all projects or this one, stacked by
// agent or by model; per project over the same period; and a table of the
// figures, which copies and exports.
class UsageView : public QWidget {
    Q_OBJECT
public:
    UsageView(Store* store, const Project& project, QWidget* parent = nullptr);
    ~UsageView() override;

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    UsageModel* model() const { return m_model; }
    UsageTableModel* tableModel() const { return m_tableModel; }
    QTableView* table() const { return m_table; }

    // The selected rows of the table (every row when none is selected) with
    // the header, as Ctrl+C copies them.
    QString selectedText() const;
    void copySelection() const;

    // Writes the table as CSV (a name ending in ".json": JSON); false and a
    // line under the table on failure.
    bool exportTo(const QString& path);
    // Opens the save dialog (window-modal, returns at once).
    void chooseExport();
    // Opens the dialog of the custom period's two dates.
    void chooseCustomRange();

protected:
    void changeEvent(QEvent* event) override;

private:
    void showDays();
    void showPerProject();
    void showChoices();
    void updateEmptyState();
    void showProjectName();
    void applyPalette();
    void fitTable();
    QString periodTitle() const;
    QString noUsageTitle() const;
    static QString figures(qint64 tokens, double cost);

    Project m_project;
    UsageModel* m_model;
    UsageTableModel* m_tableModel;
    QStackedWidget* m_stack;
    EmptyState* m_empty;
    QScrollArea* m_scroll;
    QLabel* m_title;
    QComboBox* m_period;
    QButtonGroup* m_bucketGroup;
    QButtonGroup* m_stackGroup;
    QButtonGroup* m_tableGroup;
    QButtonGroup* m_scopeGroup;
    QAbstractButton* m_allButton;
    QAbstractButton* m_projectButton;
    EmptyState* m_daysEmpty;
    QLabel* m_tokensHeading;
    QLabel* m_costHeading;
    QLabel* m_projectCostCaption = nullptr;
    QWidget* m_projectRow;
    QTableView* m_table;
    QPushButton* m_export;
    QLabel* m_exportError;
    std::unique_ptr<BarChart> m_tokensChart;
    std::unique_ptr<BarChart> m_costChart;
    std::unique_ptr<BarChart> m_projectTokensChart;
    std::unique_ptr<BarChart> m_projectCostChart;
    bool m_showingChoices = false;
};
