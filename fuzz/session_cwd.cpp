// The working folder probe over the first lines of a transcript.
#include "FuzzSupport.h"

#include "sessions/SessionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)SessionParser::cwd(fuzz::memoryFile(data, size));
    return 0;
}
