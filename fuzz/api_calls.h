// The calls the fuzz targets make, each through the 32 exports or through
// its session twin: one input runs on the default session or on a session
// of its own, chosen by its first control byte.
#pragma once

#include "api/default_session.h"
#include "halvik.h"
#include "halvik_session.h"

namespace halvik::fuzz {

// The session of the current input, or null for the 32 exports.
inline halvik_session*& CurrentSession() {
    static halvik_session* session = nullptr;
    return session;
}

// What the current input's calls act on.
inline commands::Session& ActiveSession() {
    halvik_session* session = CurrentSession();
    return session != nullptr ? session->session : api::DefaultSession();
}

// Starts an input on the default session (choice even) or a new one.
inline void ChooseSession(unsigned choice) {
    if (choice % 2 == 1 && halvik_Session_Create(&CurrentSession()) == RC_OK) {
        halvik_Session_SetTimeoutMs(CurrentSession(), 5000);
    }
}

inline void EndSession() {
    halvik_Session_Destroy(CurrentSession());
    CurrentSession() = nullptr;
}

namespace call {

#define HALVIK_FUZZ_CALL(Name)                                                                     \
    template <typename... Arguments>                                                               \
    auto Name(Arguments... arguments) {                                                            \
        return CurrentSession() != nullptr ? halvik_Session_##Name(CurrentSession(), arguments...) \
                                           : halvik_##Name(arguments...);                          \
    }

// Every export with a twin, from the export table.
#define HALVIK_FUZZ_CALL_Y(Name) HALVIK_FUZZ_CALL(Name)
#define HALVIK_FUZZ_CALL_N(Name)
#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use) HALVIK_FUZZ_CALL_##twin(name)
#include "api/exports.inc"
#undef HALVIK_FUZZ_CALL_Y
#undef HALVIK_FUZZ_CALL_N

#undef HALVIK_FUZZ_CALL

}  // namespace call
}  // namespace halvik::fuzz
