#pragma once

#include "catalogue/Store.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

// The window's messages about its settings files, one band each above the
// content: a file that could not be read and was kept aside before it was
// replaced (until dismissed), and a save that failed, with the file and the
// system's reason and a button to try again (until a save of that file
// works); and the line about the history store (set aside, newer, not
// writable), until dismissed.
class SettingsNotices : public QWidget {
    Q_OBJECT
public:
    explicit SettingsNotices(Store* store, QWidget* parent = nullptr);

    // The messages shown now, top to bottom.
    QStringList texts() const;

private:
    void showKept(Store::Settings file, const QString& copy);
    void showFailure(Store::Settings file);
    void showHistory();
    // A button that takes the band away.
    void addDismiss(QWidget* band);
    QWidget* addBand(const QString& name, const QString& text, const QString& tip, bool error);

    Store* m_store;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_failures[2];
    QPointer<QWidget> m_history;
};
