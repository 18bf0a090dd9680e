// The working folder probe over the first lines of a transcript.
#include "FuzzSupport.h"

#include "transcripts/ClaudeTranscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)ClaudeTranscript::cwd(fuzz::memoryFile(data, size));
    return 0;
}
