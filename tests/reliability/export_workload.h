// A workload of every export of the library, made from the export table
// (src/api/exports.inc): one entry per export, saying how it is called and
// how its outcome reads as text. The 32 exports run on the default session;
// those with a twin run again, as the twin, on a session of the session
// interface, and so do the calls only sessions have. The compiler checks
// that every row of the export table has its entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "halvik_session.h"
#include "support/answering_server.h"
#include "support/guarded_buffers.h"

namespace halvik::testing::workload {

// What a call is handed.
struct Host {
    halvik_session* s;     // the session it acts on; null for the default one
    halvik_session** own;  // the workload's session, which Session_Create makes
    std::uint16_t port;    // the answering server's
    bool non_blocking;     // the mode Session_SetNonBlocking sets
    GuardedBuffers& buffers;
};

// As the export table's use column: a call that uses the connection, or
// one that only reads or sets what the session holds.
enum class Use { kConnection, kHeld };

struct Entry {
    std::string_view name;  // the export's name after "halvik_"
    Use use;
    // Reads what the entry before it left: it means nothing once that one
    // has failed.
    bool follows;
    // Its outcome in a run that nothing disturbs, on either session.
    std::string_view undisturbed;
    // What its outcome shows after the result code when it fails: the
    // out-values it sets at entry, "#" for one it leaves as the host set
    // it. Alternatives are split by '|'.
    std::string_view failed;
    // Makes the call; its result code and values as text.
    std::string (*run)(Host&);
};

// Every entry, in the order the workload runs them.
std::span<const Entry> Entries();
bool RunsOnDefaultSession(const Entry& entry);
bool RunsOnOwnSession(const Entry& entry);
// SendCmd and WaitCmdResp: the exchange that keeps its connection.
bool IsRaw(const Entry& entry);

// What the server answers to each command the workload sends.
const AnsweringServer::Answers& Answers();

}  // namespace halvik::testing::workload
