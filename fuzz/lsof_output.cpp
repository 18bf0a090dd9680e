// The field output of lsof for working folders.
#include "FuzzSupport.h"

#include "live/ProcessScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)ProcessScanner::parseLsof(fuzz::text(data, size));
    return 0;
}
