#pragma once

#include "catalogue/Project.h"

#include <QWidget>

#include <memory>

class EmptyState;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QStackedWidget;
class Store;
class UsageModel;
struct BarChart;

// The Usage tab of a project: tokens and estimated cost per day over the last
// 30 days (for all projects or this one) and per project.
class UsageView : public QWidget {
    Q_OBJECT
public:
    UsageView(Store* store, const Project& project, QWidget* parent = nullptr);
    ~UsageView() override;

    // A reload kept this project selected; its record may have changed.
    void setProject(const Project& project);

    UsageModel* model() const { return m_model; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showDays();
    void showPerProject();
    void updateEmptyState();
    void showProjectName();
    void applyPalette();
    static QString figures(qint64 tokens, double cost);

    Project m_project;
    UsageModel* m_model;
    QStackedWidget* m_stack;
    EmptyState* m_empty;
    QScrollArea* m_scroll;
    QButtonGroup* m_scopeGroup;
    QAbstractButton* m_allButton;
    QAbstractButton* m_projectButton;
    EmptyState* m_daysEmpty;
    QLabel* m_tokensHeading;
    QLabel* m_costHeading;
    QLabel* m_projectCostCaption = nullptr;
    QWidget* m_projectRow;
    std::unique_ptr<BarChart> m_tokensChart;
    std::unique_ptr<BarChart> m_costChart;
    std::unique_ptr<BarChart> m_projectTokensChart;
    std::unique_ptr<BarChart> m_projectCostChart;
};
