// What every subcommand shares: where the server is, the output mode, and
// the session with its connection; the exit codes.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "address.h"
#include "halvik_session.h"

namespace halvik_cli {

using Json = nlohmann::ordered_json;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitServer = 1;       // the server answered ERROR or WARNING
inline constexpr int kExitUsage = 2;        // bad arguments
inline constexpr int kExitTransport = 3;    // no connection, time-out, socket failure
inline constexpr int kExitData = 4;         // a reply the library could not read, a file not written
inline constexpr int kExitCancelled = 130;  // Ctrl-C stopped the command

struct Context {
    Address address;
    std::int32_t timeout_ms = HALVIK_SESSION_DEFAULT_TIMEOUT_MS;
    std::int32_t deadline_ms = 0;  // what one command may take in all (--deadline); 0: no limit
    bool json = false;
    halvik_session* session = nullptr;  // owned by main

    std::string Where() const { return Endpoint(address); }
    // Between calls the session has a socket exactly while it is connected.
    bool Connected() const { return session != nullptr && halvik_Session_Socket(session) >= 0; }
};

}  // namespace halvik_cli
