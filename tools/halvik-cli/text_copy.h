// Texts out of the library's bounded copies, with buffers grown until
// nothing is cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace halvik_cli {

// copy(buffer, count, &length) fills by the bounded copy: length -1 means cut.
using BoundedCopy = std::function<std::int32_t(char*, std::int32_t, std::int32_t*)>;
// copy(buffer, maximum, &copied) writes at most maximum characters and a NUL.
using TerminatedCopy = std::function<std::int32_t(char*, std::int32_t, std::int32_t*)>;

// Returns the call's result; *text receives what was copied.
std::int32_t CopyBounded(const BoundedCopy& copy, std::string* text, std::int32_t first = 256);
std::int32_t CopyTerminated(const TerminatedCopy& copy, std::string* text, std::int32_t first = 256);

}  // namespace halvik_cli
