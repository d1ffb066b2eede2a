/*
 * Starts a loopback server with framed replies, connects the library or a bare client to it, and
 * times one raw command over both. The constructors report a failure through the benchmark state,
 * so callers need to check ok() before using a session.
 */
#include "session.h"

#include "paired.h"

#include "halvik.h"
#include "replies.h"

namespace bench {

LibrarySession::LibrarySession(benchmark::State& state, const std::vector<std::string>& payloads)
    : server_(Frames(payloads)) {
    if (!server_.ok() || halvik_Connect("127.0.0.1", server_.port()) != RC_OK) {
        state.SkipWithError("library could not connect to the loopback server");
        return;
    }
    ok_ = true;
}

// This body runs before server_ is destroyed, so the library disconnects while the server object
// still exists.
LibrarySession::~LibrarySession() { halvik_Disconnect(); }

BareSession::BareSession(benchmark::State& state, const std::vector<std::string>& payloads)
    : server_(Frames(payloads)), client_(std::make_unique<BareClient>()) {
    if (!server_.ok() || !client_->Connect(server_.port())) {
        state.SkipWithError("bare client could not connect to the loopback server");
        return;
    }
    ok_ = true;
}

void RunPairedRawExchange(benchmark::State& state, BareSession& bare, const std::string& command) {
    // Framed once, outside the timed calls; the library is given the unframed command.
    const std::string frame = Frame(command);
    RunPaired(
        state,
        [&] {
            std::int32_t length = 0;
            return halvik_SendCmd(command.data(), static_cast<std::int32_t>(command.size())) == RC_OK &&
                   halvik_WaitCmdResp(&length) == RC_OK;
        },
        [&] { return bare.client().Exchange(frame) > 0; });
}

}  // namespace bench
