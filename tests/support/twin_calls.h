// Each export and its session twin behind one name: Name(s, arguments...)
// calls halvik_Name(arguments...) when s is null, else
// halvik_Session_Name(s, arguments...). Tests run one list of calls on the
// default session and on a session of their own.
#pragma once

#include <cstdint>

#include "halvik.h"
#include "halvik_session.h"

namespace halvik::testing::twin {

// When set, a session's call that gives HALVIK_RC_IN_PROGRESS is made
// again after wait_in_progress(s) (a host's wait) until it finishes: the
// same list then runs over the non-blocking path.
inline void (*g_wait_in_progress)(halvik_session*) = nullptr;

template <typename Function, typename... Arguments>
std::int32_t Resumed(halvik_session* s, Function function, Arguments... arguments) {
    std::int32_t rc = function(s, arguments...);
    while (rc == HALVIK_RC_IN_PROGRESS && g_wait_in_progress != nullptr) {
        g_wait_in_progress(s);
        rc = function(s, arguments...);
    }
    return rc;
}

// Calls that use no connection, and those that do.
#define HALVIK_TWIN(Name)                                                                           \
    template <typename... Arguments>                                                                \
    auto Name(halvik_session* s, Arguments... arguments) {                                          \
        return s != nullptr ? halvik_Session_##Name(s, arguments...) : halvik_##Name(arguments...); \
    }
#define HALVIK_TWIN_CALL(Name)                                                                               \
    template <typename... Arguments>                                                                         \
    std::int32_t Name(halvik_session* s, Arguments... arguments) {                                           \
        return s != nullptr ? Resumed(s, halvik_Session_##Name, arguments...) : halvik_##Name(arguments...); \
    }
// Every export with a twin, from the export table.
#define HALVIK_TWIN_YC(Name) HALVIK_TWIN_CALL(Name)
#define HALVIK_TWIN_YA(Name) HALVIK_TWIN(Name)
#define HALVIK_TWIN_NA(Name)
#define HALVIK_TWIN_NC(Name)
#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use) HALVIK_TWIN_##twin##use(name)
#include "api/exports.inc"
#undef HALVIK_TWIN_YC
#undef HALVIK_TWIN_YA
#undef HALVIK_TWIN_NA
#undef HALVIK_TWIN_NC
#undef HALVIK_TWIN
#undef HALVIK_TWIN_CALL

}  // namespace halvik::testing::twin
