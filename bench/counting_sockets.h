// The native socket table with the reads counted, so the allocation
// benchmarks can tell the one resize per read apart from anything else.
#pragma once

#include <cstdint>

namespace bench {

// Installs the counting table (true) or restores the native one (false).
void CountSocketReads(bool on);
// Reads so far: each time the library found bytes waiting and took them.
std::uint64_t SocketReads();

}  // namespace bench
