#pragma once

#include "search/SearchIndex.h"
#include "search/SearchResultsModel.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class SearchModel;
class Store;

// The toolbar's search field: results appear below it as one types (after a
// short pause), with the indexing progress and a "This project only" filter.
// Choosing a result asks to open that session at the hit.
class SearchField : public QWidget {
    Q_OBJECT
public:
    SearchField(SearchModel* model, Store* store, QWidget* parent = nullptr);
    ~SearchField() override;

    QLineEdit* field() const { return m_field; }
    QListView* results() const { return m_list; }
    SearchResultsModel* resultsModel() const { return m_results; }
    QCheckBox* onlyProject() const { return m_only; }
    QLabel* status() const { return m_status; }
    QWidget* popup() const { return m_popup.data(); }

    void focusField();
    void hidePopup();

Q_SIGNALS:
    void resultActivated(const SearchIndex::Hit& hit);
    // The results of the last query are shown.
    void resultsShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runQuery();
    void showPopup();
    void updateStatus();
    void activate(const QModelIndex& index);

    SearchModel* m_model;
    Store* m_store;
    QLineEdit* m_field;
    // Shown over the window: a child of the window once first shown.
    QPointer<QFrame> m_popup;
    QLabel* m_status;
    QCheckBox* m_only;
    QListView* m_list;
    SearchResultsModel* m_results;
    QTimer* m_delay;
    quint64 m_generation = 0;
    bool m_searched = false;
    QString m_error; // why the last query could not read the index
};
