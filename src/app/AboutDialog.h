#pragma once

#include <QDialog>

// The About window: the version, Cobaltrow's licence (its whole text) and the
// libraries it is built on, each with a link to its licence text.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // `docRoot`: where the packages keep their documentation (see About).
    explicit AboutDialog(QWidget* parent = nullptr,
                         const QString& docRoot = QStringLiteral("/usr/share/doc"));
};
