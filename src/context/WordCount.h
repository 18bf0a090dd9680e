#pragma once

#include <QStringView>

// The number of words in a text: maximal runs of characters that do not have
// the Unicode White_Space property (space, tab, line breaks, no-break space,
// the other Unicode spaces and the line and paragraph separators).
qsizetype countWords(QStringView text);
