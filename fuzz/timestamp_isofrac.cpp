// The isoFrac date-time parser. Text it accepts is rejected by the other form
// (the fraction is either required or forbidden), and gives a finite time.
#include "FuzzSupport.h"

#include "transcripts/Timestamps.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Instant> t = Timestamps::isoFrac(text);
    if (t) {
        if (!std::isfinite(*t))
            fuzz::fail("not a finite time");
        if (Timestamps::iso(text))
            fuzz::fail("both forms accepted the text");
        if (Timestamps::timestamp(text) != t)
            fuzz::fail("timestamp() disagrees");
    }
    return 0;
}
