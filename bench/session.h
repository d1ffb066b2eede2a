// Connections for one benchmark run: a fresh server per run, and either the
// library's module-wide connection or a bare client on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_client.h"
#include "loopback_server.h"

namespace bench {

// The library connected to a server that answers with `payloads` in turn.
// Reports a skip on `state` when the connection cannot be made.
class LibrarySession {
public:
    LibrarySession(benchmark::State& state, const std::vector<std::string>& payloads);
    ~LibrarySession();
    bool ok() const { return ok_; }

private:
    LoopbackServer server_;
    bool ok_ = false;
};

// A bare client connected to such a server.
class BareSession {
public:
    BareSession(benchmark::State& state, const std::vector<std::string>& payloads);
    bool ok() const { return ok_; }
    BareClient& client() { return *client_; }

private:
    LoopbackServer server_;
    std::unique_ptr<BareClient> client_;
    bool ok_ = false;
};

// The raw exchange of `command` through halvik_SendCmd/halvik_WaitCmdResp,
// paired with the bare client sending the same frame.
void RunPairedRawExchange(benchmark::State& state, BareSession& bare, const std::string& command);

}  // namespace bench
