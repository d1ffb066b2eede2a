// What every fuzz target checks on the host's side of the interface:
// buffers sized exactly as the host says (so AddressSanitizer sees any
// write beyond them), the bounded copy's contract, and that the library
// holds no socket and no block it should not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parse/parsed_response.h"

namespace halvik::fuzz {

// The default session behind the 32 exports: its connection and its
// parsed reply.
bool Connected();
parse::ParsedResponse& Reply();

inline constexpr char kUntouched = '\x5A';

// A host buffer of exactly `count` characters (one when count <= 0, so a
// pointer can still be passed), filled with kUntouched.
class HostBuffer {
public:
    explicit HostBuffer(std::int32_t count) : bytes_(count > 0 ? static_cast<std::size_t>(count) : 1, kUntouched) {}
    char* data() { return bytes_.data(); }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

// The bounded copy of `text` (its bytes before the first NUL count) into
// `buffer` with `count` must have written exactly this and returned this.
void CheckBoundedCopy(const std::string& text, const HostBuffer& buffer, std::int32_t count, std::int32_t result);

// Result codes form a closed set; anything else is a fault.
void CheckKnownCode(std::int32_t code);

// Disconnects and frees the library's retained storage, then checks that
// no socket is open and no block is held.
void CheckNothingHeldAfterTeardown(int open_sockets_after_disconnect);

// The payload a framed exchange must yield from `received`: the bytes
// after the first STX up to the first ETX after it. False when there is
// no complete frame.
bool ExpectedPayload(const std::string& received, std::string* payload);

}  // namespace halvik::fuzz
