/*
 * Compares what the library did on the host's side with the rules it has to keep: the bytes and
 * result of a bounded copy, the range of its codes, and what it still holds at the end. A broken
 * rule aborts through Check. The teardown check ends the session and releases the stored reply, so
 * it belongs after the last use of Reply().
 */
#include "host_checks.h"

#include <algorithm>
#include <cstring>

#include "api/default_session.h"
#include "api_calls.h"
#include "core/allocator.h"
#include "fake_peer.h"
#include "halvik.h"

namespace halvik::fuzz {

void CheckBoundedCopy(const std::string& text, const HostBuffer& buffer, std::int32_t count, std::int32_t result) {
    // With no NUL, find gives the largest size_t, so the minimum falls back on the whole text.
    const std::size_t length = std::min(text.size(), text.find('\0'));
    const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t written = std::min(length, room);
    // For "abc", a count of 4 gives 3 and a NUL, 3 gives 3 without one, and 2 gives -1 with "ab"
    // written.
    const std::int32_t expected = length <= room ? static_cast<std::int32_t>(length) : -1;
    Check(result == expected, "bounded copy result");
    const std::vector<char>& bytes = buffer.bytes();
    Check(std::memcmp(bytes.data(), text.data(), written) == 0, "bounded copy bytes");
    std::size_t next = written;
    if (length < room) Check(bytes[next++] == '\0', "bounded copy terminator");
    for (; next < bytes.size(); ++next) Check(bytes[next] == kUntouched, "bounded copy wrote beyond");
}

bool Connected() { return ActiveSession().connection.IsOpen(); }
parse::ParsedResponse& Reply() { return ActiveSession().parsed; }

void CheckKnownCode(std::int32_t code) {
    Check(
        (code >= RC_OK && code <= RC_ILLEGAL_CHARACTER) || (code >= RC_OUT_OF_MEMORY && code <= RC_RESPONSE_TOO_LARGE),
        "result code outside the table");
}

void CheckNothingHeldAfterTeardown(int open_sockets_after_disconnect) {
    Check(open_sockets_after_disconnect == 0, "a socket left open after disconnect");
    EndSession();
    api::DefaultSession().reply.Release();
    api::DefaultSession().parsed.Release();
    Check(mem::LiveBlocks() == 0, "a block held after disconnect and release");
}

bool ExpectedPayload(const std::string& received, std::string* payload) {
    const std::size_t stx = received.find('\x02');
    if (stx == std::string::npos) return false;
    const std::size_t etx = received.find('\x03', stx + 1);
    if (etx == std::string::npos) return false;
    *payload = received.substr(stx + 1, etx - stx - 1);
    return true;
}

}  // namespace halvik::fuzz
