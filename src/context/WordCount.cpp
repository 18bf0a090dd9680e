#include "context/WordCount.h"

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
