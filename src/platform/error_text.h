// strerror_r comes in a GNU form (returns the text) and an XSI form
// (returns 0 and fills the buffer); the C library decides which one a
// build gets. ErrorTextOf takes either result: the text, or nullptr when
// there is none.
#pragma once

namespace halvik::platform {

inline const char* ErrorTextOf(char* result, const char*) { return result; }
inline const char* ErrorTextOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

}  // namespace halvik::platform
