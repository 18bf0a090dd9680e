/*
 * Turns typed search text into terms, and the terms into an FTS5 expression or a literal
 * comparison. parse() drops what has no letter or digit, so toFts() and typedIn() work on terms
 * that can match a word; both give up when nothing is included.
 */
#include "search/SearchQuery.h"

namespace {

bool hasWordCharacter(const QString& s)
{
    for (QChar c : s)
        if (c.isLetterOrNumber())
            return true;
    return false;
}

// The star stands outside the quotes, where FTS5 reads it as a prefix mark; inside it would be
// plain text.
QString quoted(const SearchQuery::Term& t)
{
    QString s = t.text;
    s.replace(u'"', QStringLiteral("\"\""));
    // FTS5 string: any text but a double quote, which is doubled.
    return u'"' + s + u'"' + (t.prefix ? QStringLiteral("*") : QString());
}

} // namespace

SearchQuery SearchQuery::parse(const QString& input)
{
    // Control characters separate words; FTS5 would end its input at a NUL.
    QString text = input;
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    SearchQuery q;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        if (i >= n)
            break;
        bool exclude = false;
        // A minus counts only at the start of a term and directly before other text: well-known
        // stays one word, and a lone minus is dropped below.
        if (text[i] == u'-' && i + 1 < n && !text[i + 1].isSpace()) {
            exclude = true;
            ++i;
        }
        Term t;
        if (text[i] == u'"') {
            // A quote left open runs to the end of the input.
            const qsizetype close = text.indexOf(u'"', i + 1);
            const qsizetype end = close < 0 ? n : close;
            t.text = text.mid(i + 1, end - i - 1).simplified();
            t.phrase = true;
            i = close < 0 ? n : close + 1;
            if (i < n && text[i] == u'*') {
                t.prefix = true;
                ++i;
            }
        } else {
            qsizetype end = i;
            while (end < n && !text[end].isSpace() && text[end] != u'"')
                ++end;
            t.text = text.mid(i, end - i);
            i = end;
            // Strips every trailing star, so foo** becomes the prefix foo, and a lone star becomes
            // empty and is dropped below.
            while (t.text.endsWith(u'*')) {
                t.prefix = true;
                t.text.chop(1);
            }
        }
        if (!hasWordCharacter(t.text))
            continue;
        (exclude ? q.exclude : q.include).append(t);
    }
    return q;
}

QString SearchQuery::toFts() const
{
    if (include.isEmpty())
        return {};
    QStringList parts;
    for (const Term& t : include)
        parts << quoted(t);
    QString out = parts.join(QStringLiteral(" AND "));
    if (exclude.isEmpty())
        return out;
    // For a and b without c this gives ("a" AND "b") NOT "c". FTS5 binds NOT tighter than AND; the
    // brackets apply the exclusion to the whole.
    out = u'(' + out + u')';
    for (const Term& t : exclude)
        out += QStringLiteral(" NOT ") + quoted(t);
    return out;
}

bool SearchQuery::typedIn(const QString& text) const
{
    if (include.isEmpty())
        return false;
    QStringList parts;
    for (const Term& t : include)
        parts << t.text;
    const QString typed = parts.join(u' ');
    if (typed.isEmpty())
        return false;
    auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    // Only the last included term can leave the end open; an earlier one must be followed by the
    // joining space.
    const bool open = include.back().prefix;
    for (qsizetype at = text.indexOf(typed, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(typed, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + typed.size();
        // A border is asked for only where the typed text itself begins or ends with a word
        // character.
        const bool startsClean = at == 0 || !isWord(typed.front()) || !isWord(text[at - 1]);
        const bool endsClean =
            open || end >= text.size() || !isWord(typed.back()) || !isWord(text[end]);
        if (startsClean && endsClean)
            return true;
    }
    return false;
}
