#include "context/WordCount.h"

#include "context/TextChange.h"

#include <unicode/uchar.h>

#include <array>

namespace {

// White space among the ASCII characters: tab, line feed, vertical tab, form
// feed, carriage return and space. Looking these up in a table keeps counting
// fast for the common case; everything else asks ICU.
constexpr std::array<bool, 128> asciiSpace = [] {
    std::array<bool, 128> t{};
    for (char16_t c : {u'\t', u'\n', u'\v', u'\f', u'\r', u' '})
        t[c] = true;
    return t;
}();

// Whether one UTF-16 code unit is white space. Every white-space character is
// in the Basic Multilingual Plane, so a surrogate never is.
bool isSpaceUnit(char16_t c)
{
    return c < 0x80 ? asciiSpace[c] : (!QChar::isSurrogate(c) && u_isUWhiteSpace(UChar32(c)));
}

} // namespace

qsizetype countWords(QStringView text)
{
    qsizetype words = 0;
    bool inWord = false;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        char32_t c = *p++;
        bool space;
        if (c < 0x80) {
            space = asciiSpace[c];
        } else {
            if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p))
                c = QChar::surrogateToUcs4(char16_t(c), *p++);
            space = u_isUWhiteSpace(UChar32(c));
        }
        if (space) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

qsizetype countWordsAfterEdit(QStringView before, qsizetype wordsBefore, QStringView after)
{
    const TextChange change = TextChange::between(before, after);
    // Widen the edited stretch to white space (or the ends) on both sides:
    // the words outside it are the same in both texts.
    qsizetype start = change.prefix;
    while (start > 0 && !isSpaceUnit(before[start - 1].unicode()))
        --start;
    qsizetype endBefore = before.size() - change.suffix;
    const qsizetype shared = endBefore;
    while (endBefore < before.size() && !isSpaceUnit(before[endBefore].unicode()))
        ++endBefore;
    const qsizetype endAfter = after.size() - change.suffix + (endBefore - shared);
    return wordsBefore - countWords(before.sliced(start, endBefore - start)) +
           countWords(after.sliced(start, endAfter - start));
}
