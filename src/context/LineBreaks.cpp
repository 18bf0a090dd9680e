/*
 * Turns each line break of a text into U+2029 for the widget and back again. Loading records what
 * every break was and where it now stands; applying an edit compares the new text with the last
 * one seen, adjusts those records and rebuilds the text from them. Loading therefore has to come
 * first, and each apply becomes the base for the next.
 */
#include "context/LineBreaks.h"

#include "context/TextChange.h"

#include <algorithm>

namespace {

constexpr char16_t blockBreak = 0x2029;
// The text widget also starts a new block at these two (its frame markers).
constexpr char16_t frameStart = 0xFDD0;
constexpr char16_t frameEnd = 0xFDD1;

void appendBreak(QString& out, char code)
{
    switch (code) {
    case 'R':
        out += QLatin1String("\r\n");
        break;
    case 'r':
        out += QLatin1Char('\r');
        break;
    case 'p':
        out += QChar(blockBreak);
        break;
    case 'b':
        out += QChar(frameStart);
        break;
    case 'e':
        out += QChar(frameEnd);
        break;
    // Code 'n', given to loaded line feeds and to breaks an edit added.
    default:
        out += QLatin1Char('\n');
    }
}

} // namespace

QString LineBreaks::load(const QString& text)
{
    m_breaks.clear();
    m_positions.clear();
    QString editor;
    editor.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        char code = 0;
        // CR LF is tested before a lone CR so that the pair becomes one break; a CR at the very
        // end of the text counts as lone.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            code = 'R';
            ++i;
        } else if (c == u'\r') {
            code = 'r';
        } else if (c == u'\n') {
            code = 'n';
        } else if (c == blockBreak) {
            code = 'p';
        } else if (c == frameStart) {
            code = 'b';
        } else if (c == frameEnd) {
            code = 'e';
        }
        if (code) {
            m_breaks.append(code);
            // Taken before the append, so it is the index of the break in the widget's text, where
            // CR LF fills one place.
            m_positions.append(editor.size());
            editor += QChar(blockBreak);
        } else {
            editor += QChar(c);
        }
    }
    m_editor = editor;
    return editor;
}

QString LineBreaks::apply(const QString& edited)
{
    // The edit replaced old[prefix, old.size - suffix) by
    // edited[prefix, edited.size - suffix); the breaks inside follow suit,
    // and those after it move by the change in length.
    const TextChange change = TextChange::between(m_editor, edited);
    const qsizetype oldEnd = m_editor.size() - change.suffix;
    const qsizetype newEnd = edited.size() - change.suffix;
    const qsizetype delta = edited.size() - m_editor.size();

    // Entries [from, to) are the breaks inside the replaced stretch; one exactly at oldEnd belongs
    // to the unchanged suffix and survives. With "a", CR LF, "b" loaded, typing "x" after "a"
    // gives prefix 1 and oldEnd 1, so nothing is dropped and the break moves from 1 to 2.
    const auto first = std::lower_bound(m_positions.cbegin(), m_positions.cend(), change.prefix);
    const auto last = std::lower_bound(first, m_positions.cend(), oldEnd);
    const qsizetype from = first - m_positions.cbegin();
    const qsizetype to = last - m_positions.cbegin();

    QList<qsizetype> added;
    for (qsizetype i = edited.indexOf(QChar(blockBreak), change.prefix); i >= 0 && i < newEnd;
         i = edited.indexOf(QChar(blockBreak), i + 1))
        added.append(i);

    QList<qsizetype> positions;
    positions.reserve(m_positions.size() - (to - from) + added.size());
    positions.append(m_positions.mid(0, from));
    positions.append(added);
    for (qsizetype k = to; k < m_positions.size(); ++k)
        positions.append(m_positions.at(k) + delta);
    // Must replace the same range as in the positions, since entry k of both lists describes one
    // break.
    m_breaks.replace(from, to - from, QByteArray(added.size(), 'n'));
    m_positions = std::move(positions);
    m_editor = edited;

    QString out;
    // Only CR LF grows on the way back, by one character each.
    out.reserve(edited.size() + m_breaks.count('R'));
    qsizetype start = 0;
    for (qsizetype k = 0; k < m_positions.size(); ++k) {
        const qsizetype at = m_positions.at(k);
        out.append(QStringView(edited).sliced(start, at - start));
        appendBreak(out, m_breaks.at(k));
        // Steps over the U+2029 that the break just written replaces.
        start = at + 1;
    }
    out.append(QStringView(edited).sliced(start));
    return out;
}
