/*
 * Builds a synthetic one-file diff by repeating a ten-line cycle: six context lines, two removed,
 * two added. Running line counters feed the hunk headers.
 */
#include "review/DiffSample.h"

QString makeDiffSample(int lines)
{
    QString d = QStringLiteral("diff --git a/big.cpp b/big.cpp\nindex 1111111..2222222 100644\n"
                               "--- a/big.cpp\n+++ b/big.cpp\n");
    d.reserve(qsizetype(lines) * 48);
    int oldLine = 1;
    int newLine = 1;
    for (int i = 0; i < lines; ++i) {
        // Each cycle moves both counters by 8, so at i = 60 the second header starts at 1 + 48 =
        // 49 on both sides.
        if (i % 60 == 0)
            d += QStringLiteral("@@ -%1,40 +%2,40 @@ void section%3()\n")
                     .arg(oldLine)
                     .arg(newLine)
                     .arg(i);
        const int k = i % 10;
        if (k < 6) {
            d += QStringLiteral("     int value%1 = compute(%1, \"context\");\n").arg(i);
            ++oldLine;
            ++newLine;
        } else if (k < 8) {
            d += QStringLiteral("-    int value%1 = legacy(%1);\n").arg(i);
            ++oldLine;
        } else {
            d += QStringLiteral("+    auto value%1 = modern(%1, options);\n").arg(i);
            ++newLine;
        }
    }
    return d;
}
