// A whole Qwen Code log. The first byte picks a small read size; the chat
// must not depend on it (glued records included).
#include "FuzzSupport.h"

#include "transcripts/LineReader.h"
#include "transcripts/QwenChat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte only sets the read size and is left out of the file. A byte of 64 gives reads
    // of 1 byte, 63 gives 64.
    const size_t chunk = 1 + data[0] % 64;
    const QString file = fuzz::memoryFile(data + 1, size - 1);
    const auto whole =
        QwenChat::detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
    const auto pieces = QwenChat::detail::parse(file, LineReader::maxLineBytes, chunk);
    if (whole != pieces)
        fuzz::fail("read size changed the chat");
    // The comparison above has shown that both parses agree, so checking this one covers the other
    // too.
    if (!whole)
        return 0;
    const Session& s = whole->session;
    if (s.start > s.end)
        fuzz::fail("start after end");
    if (s.firstPrompt.isEmpty() != (s.turns == 0))
        fuzz::fail("first prompt and turns disagree");
    // The chat is handed in as its own sub-agent, so its records should count twice: 3 become 6.
    // Chats with telemetry set are left out of that check.
    const Session joined = QwenChat::session(*whole, {&*whole});
    if (!whole->telemetry && joined.records.size() != 2 * s.records.size())
        fuzz::fail("a sub-agent copy did not add its records");
    // Starting at 1 gives each record a predecessor, and skips lists of none or one.
    for (qsizetype i = 1; i < s.records.size(); ++i)
        if (s.records[i - 1].date > s.records[i].date)
            fuzz::fail("records out of order");
    return 0;
}
