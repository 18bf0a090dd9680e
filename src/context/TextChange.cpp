#include "context/TextChange.h"

#include <algorithm>
#include <cstring>

namespace {

// Compared a block at a time with memcmp, which is far faster than a
// character loop on large texts; the final block is searched one by one.
constexpr qsizetype block = 1024;

} // namespace

TextChange TextChange::between(QStringView before, QStringView after)
{
    const char16_t* a = before.utf16();
    const char16_t* b = after.utf16();
    const qsizetype na = before.size();
    const qsizetype nb = after.size();
    const qsizetype limit = std::min(na, nb);

    qsizetype p = 0;
    while (p + block <= limit && std::memcmp(a + p, b + p, block * sizeof(char16_t)) == 0)
        p += block;
    while (p < limit && a[p] == b[p])
        ++p;

    const qsizetype room = limit - p;
    qsizetype s = 0;
    while (s + block <= room &&
           std::memcmp(a + na - s - block, b + nb - s - block, block * sizeof(char16_t)) == 0)
        s += block;
    while (s < room && a[na - 1 - s] == b[nb - 1 - s])
        ++s;
    return {p, s};
}
