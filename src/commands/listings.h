// The device and log listings and the accessors over the last listing
// reply. Arguments are checked by the caller: out-pointers are given, a
// buffer is given whenever its size is positive.
#pragma once

#include <cstdint>

#include "commands/session.h"

namespace halvik::commands {

// "GET LOG" and a blank and the argument fit a 100-byte area with its NUL.
inline constexpr std::int32_t kLogArgumentLimit = 91;

// Whenever the reply was parsed, even one of another command, *count gets
// its count.
ResultCode GetDevices(Session& session, std::int32_t* count);
// argument may be null; longer than kLogArgumentLimit: RC_BAD_PARAMETER.
ResultCode GetLog(Session& session, const char* argument, std::int32_t* count);

// The accessors write their out-values only as they reach them.
ResultCode DeviceInfo(const Session& session, std::int32_t device, std::int32_t* identifier, char* buffer,
                      std::int32_t size, std::int32_t* copied);
ResultCode LogInfo(const Session& session, std::int32_t log, char* buffer, std::int32_t size,
                   std::int32_t* contents_length, std::int32_t* copied);
ResultCode LogContents(const Session& session, std::int32_t log, char* buffer, std::int32_t size, std::int32_t* copied);

}  // namespace halvik::commands
