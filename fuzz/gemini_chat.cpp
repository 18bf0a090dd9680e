// A whole Gemini chat, read as the line form and as the object form (whole
// and as a stream). The first byte picks a small read size; the chat must
// not depend on it, and uniting a chat with a copy of itself must give the
// same session.
#include "FuzzSupport.h"

#include "transcripts/GeminiChat.h"
#include "transcripts/LineReader.h"

#include <simdjson.h>

#include <algorithm>

namespace {

void checkSession(const GeminiChat::Chat& chat)
{
    const std::optional<Session> once = GeminiChat::session({&chat});
    const std::optional<Session> twice = GeminiChat::session({&chat, &chat}, {{&chat}});
    if (once.has_value() != twice.has_value())
        fuzz::fail("a copy changed whether there is a session");
    if (!once)
        return;
    if (once->start > once->end)
        fuzz::fail("start after end");
    if (once->id != chat.sessionId || once->agent != QLatin1String("gemini"))
        fuzz::fail("wrong id or agent");
    if (once->firstPrompt.isEmpty() != (once->turns == 0))
        fuzz::fail("first prompt and turns disagree");
    // Messages without an id cannot be matched with their copies.
    const bool allNamed = std::all_of(chat.messages.begin(), chat.messages.end(),
                                      [](const GeminiChat::Message& m) { return !m.id.isEmpty(); });
    if (allNamed && (twice->turns != once->turns || twice->start != once->start ||
                     twice->end != once->end || twice->records.size() != 2 * once->records.size()))
        fuzz::fail("a copy of the same file changed the session");
    for (qsizetype i = 1; i < once->records.size(); ++i)
        if (once->records[i - 1].date > once->records[i].date)
            fuzz::fail("records out of order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const size_t maxLine = 1 + (data[0] >> 6) * 16;
    const QString file = fuzz::memoryFile(data + 1, size - 1);

    const std::optional<GeminiChat::Chat> whole =
        GeminiChat::detail::parseLines(file, LineReader::maxLineBytes, LineReader::chunkBytes);
    const std::optional<GeminiChat::Chat> pieces =
        GeminiChat::detail::parseLines(file, LineReader::maxLineBytes, chunk);
    if (whole != pieces)
        fuzz::fail("read size changed the chat");
    if (whole)
        checkSession(*whole);
    const std::optional<GeminiChat::Chat> object = GeminiChat::detail::parseObject(file);
    if (object)
        checkSession(*object);
    // Read a piece at a time, as a chat too large to read whole is, a valid
    // document gives the same chat (of an invalid one, each reading may
    // take more or less).
    simdjson::dom::parser validator;
    if (validator.parse(reinterpret_cast<const char*>(data) + 1, size - 1).error() ==
            simdjson::SUCCESS &&
        GeminiChat::detail::parseObjectStreamed(file) != object)
        fuzz::fail("the chat read as a stream differs");
    (void)GeminiChat::detail::parseLines(file, maxLine, chunk);
    return 0;
}
