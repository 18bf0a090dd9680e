#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Keeps a text's own line breaks while it is edited in a text widget that
// stores lines as blocks. Such a widget turns CR LF, CR, LF and the paragraph
// separator alike into block breaks (U+2029 in its raw text), so the breaks
// are remembered here, in order, and put back after every edit: a file with
// CR LF endings keeps them, and lines the user adds end in LF. Other
// characters (no-break spaces, U+2028) pass through untouched.
class LineBreaks {
public:
    // The widget's form of `text`, with every line break as U+2029.
    QString load(const QString& text);
    // The widget's raw text after an edit; returns the text with the
    // remembered breaks in place. Breaks the edit added become LF.
    QString apply(const QString& edited);

private:
    QString m_editor;             // the widget's text as last seen
    QList<qsizetype> m_positions; // where its block breaks are, ascending
    QByteArray m_breaks;          // what each of them stands for
};
