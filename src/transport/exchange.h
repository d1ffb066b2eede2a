// The framed exchange: one command out, one framed reply into the
// module-wide response buffer.
#pragma once

#include <cstdint>

#include "transport/result_codes.h"

namespace halvik::transport {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr std::int32_t kResponseLimit = 16384;

// The payload of the last complete reply: text is nullptr when its length
// is 0. The text lives in the response buffer until the next wait.
ResultCode GetPayload(const char** text, std::int32_t* length);
std::int32_t PayloadLength();
// Frees the response buffer's storage (at unload).
void ReleaseResponseBuffer();

}  // namespace halvik::transport
