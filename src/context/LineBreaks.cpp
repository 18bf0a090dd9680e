#include "context/LineBreaks.h"

#include <algorithm>

namespace {

constexpr char16_t blockBreak = 0x2029;
// The text widget also starts a block at these two (frame markers).
constexpr char16_t frameStart = 0xFDD0;
constexpr char16_t frameEnd = 0xFDD1;

bool isBreak(char16_t c)
{
    return c == blockBreak || c == frameStart || c == frameEnd;
}

qsizetype countBreaks(const QChar* begin, const QChar* end)
{
    return std::count_if(begin, end, [](QChar c) { return isBreak(c.unicode()); });
}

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
    default:
        out += QLatin1Char('\n');
    }
}

} // namespace

QString LineBreaks::load(const QString& text)
{
    m_breaks.clear();
    QString editor;
    editor.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        char code = 0;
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
    // edited[prefix, edited.size - suffix); the breaks inside follow suit.
    const QChar* a = m_editor.constData();
    const QChar* b = edited.constData();
    const qsizetype na = m_editor.size();
    const qsizetype nb = edited.size();
    const qsizetype limit = std::min(na, nb);
    const qsizetype prefix = std::mismatch(a, a + limit, b).first - a;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && a[na - 1 - suffix] == b[nb - 1 - suffix])
        ++suffix;

    const qsizetype before = countBreaks(a, a + prefix);
    const qsizetype removed = countBreaks(a + prefix, a + na - suffix);
    const qsizetype added = countBreaks(b + prefix, b + nb - suffix);
    if (before + removed <= m_breaks.size())
        m_breaks.replace(before, removed, QByteArray(added, 'n'));
    m_editor = edited;

    QString out;
    out.reserve(nb + m_breaks.count('R'));
    qsizetype index = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < nb; ++i) {
        if (!isBreak(b[i].unicode()))
            continue;
        out.append(b + start, i - start);
        appendBreak(out, index < m_breaks.size() ? m_breaks.at(index) : 'n');
        ++index;
        start = i + 1;
    }
    out.append(b + start, nb - start);
    if (index > m_breaks.size())
        m_breaks.append(QByteArray(index - m_breaks.size(), 'n'));
    else
        m_breaks.truncate(index);
    return out;
}
