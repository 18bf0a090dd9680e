#include "Inspect.h"

#include <cstdio>

int inspectLive(const QStringList&)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
