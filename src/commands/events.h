// One event of one device, and the accessors over the last reply: its
// time and wave lines (whatever command the reply answered) and the named
// fields of its continuation lines (any "DEV" reply). Arguments are checked
// and entry values written by the caller.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

// selector is ES_FIRST to ES_CURRENT.
ResultCode GetEvent(Session& session, std::int32_t device, std::int32_t selector, std::int32_t* event_number,
                    std::int32_t* type_number, char* type_text, std::int32_t type_text_count,
                    std::int32_t* type_text_length);
// integers holds six out-pointers, each written as soon as it is read.
ResultCode EventTime(const Session& session, std::int32_t* const (&integers)[6], double* real);
ResultCode EventWaveInfo(const Session& session, std::int32_t* first, std::int32_t* second);

ResultCode EventNumFields(const Session& session, std::int32_t* count);
// field >= 1.
ResultCode EventFieldName(const Session& session, std::int32_t field, char* name, std::int32_t maximum,
                          std::int32_t* copied);
ResultCode EventFieldValue(const Session& session, const char* name, char* value, std::int32_t maximum,
                           std::int32_t* copied);

}  // namespace halvik::commands
