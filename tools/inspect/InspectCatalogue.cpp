#include "Inspect.h"

#include <cstdio>

int inspectCatalogue(const QStringList&)
{
    std::fputs("not available yet\n", stderr);
    return 2;
}
