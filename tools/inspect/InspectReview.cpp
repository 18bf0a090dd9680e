#include "Inspect.h"

#include <cstdio>

int inspectReview(const QStringList&)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
