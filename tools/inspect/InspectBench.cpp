#include "Inspect.h"

#include <cstdio>

int inspectBench(const QStringList&)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
