#pragma once

#include <QStringView>

// The number of words in a text: maximal runs of characters that do not have
// the Unicode White_Space property (space, tab, line breaks, no-break space,
// the other Unicode spaces and the line and paragraph separators).
qsizetype countWords(QStringView text);

// The number of words in `after`, given the text `before` it was edited from
// and that text's count. Only the edited stretch and the words it touches are
// counted again, so typing in a large text stays cheap.
qsizetype countWordsAfterEdit(QStringView before, qsizetype wordsBefore, QStringView after);
