#pragma once

#include "transcripts/Session.h"

#include <optional>
#include <string_view>

namespace Timestamps {

// Strict ISO 8601 internet date-times, UTF-8 text:
//   isoFrac: YYYY-MM-DDTHH:MM:SS.fraction followed by Z or +HH:MM / -HH:MM
//   iso:     YYYY-MM-DDTHH:MM:SS followed by Z or +HH:MM / -HH:MM
// Anything else (lower-case t or z, missing zone, spaces, out-of-range fields)
// gives none. The fraction is kept to the precision of an Instant.
std::optional<Instant> isoFrac(std::string_view text);
std::optional<Instant> iso(std::string_view text);

// The time of a transcript line: isoFrac, else iso.
std::optional<Instant> timestamp(std::string_view text);

} // namespace Timestamps
