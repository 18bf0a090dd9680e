#include "Inspect.h"

#include <cstdio>

int inspectContext(const QStringList&)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
