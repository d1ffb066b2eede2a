// Times as ISO 8601 text: an event's, and the present one in UTC.
#pragma once

#include <string>

#include "records.h"

namespace halvik_cli {

// "2024-05-17T14:03:12.000125": the event's six numbers with its fraction
// of a second, to the microsecond (a fraction that rounds up carries into
// the second). "" when the event has no time, or its numbers name no time
// of the calendar (month 13, second 60).
std::string IsoTime(const EventRecord& event);

// Now, in UTC to the second: "2024-05-17T14:03:12Z".
std::string UtcNow();

}  // namespace halvik_cli
