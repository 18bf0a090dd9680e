// One transcript line: the input, with its line feeds made spaces, as the only
// line of a file, and the same bytes as a user message's content.
#include "FuzzSupport.h"

#include "transcripts/ClaudeTranscript.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    const QString file =
        fuzz::memoryFile(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    if (const std::optional<Session> s = ClaudeTranscript::parse(file)) {
        if (s->start > s->end)
            fuzz::fail("start after end");
        if (s->turns < 0 || s->turns > 1 || s->records.size() > 1)
            fuzz::fail("one line gave more than one turn or record");
    }
    (void)ClaudeTranscript::promptText(std::string_view(line));
    return 0;
}
