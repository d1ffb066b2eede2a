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
inline void (*wait_in_progress)(halvik_session*) = nullptr;

template <typename Function, typename... Arguments>
std::int32_t Resumed(halvik_session* s, Function function, Arguments... arguments) {
    std::int32_t rc = function(s, arguments...);
    while (rc == HALVIK_RC_IN_PROGRESS && wait_in_progress != nullptr) {
        wait_in_progress(s);
        rc = function(s, arguments...);
    }
    return rc;
}

// Calls that use no connection, and those that do.
#define HALVIK_TWIN(Name)                                                                          \
    template <typename... Arguments>                                                               \
    auto Name(halvik_session* s, Arguments... arguments) {                                         \
        return s != nullptr ? halvik_Session_##Name(s, arguments...) : halvik_##Name(arguments...); \
    }
#define HALVIK_TWIN_CALL(Name)                                                                          \
    template <typename... Arguments>                                                                    \
    std::int32_t Name(halvik_session* s, Arguments... arguments) {                                      \
        return s != nullptr ? Resumed(s, halvik_Session_##Name, arguments...) : halvik_##Name(arguments...); \
    }
HALVIK_TWIN_CALL(Connect)
HALVIK_TWIN(Disconnect)
HALVIK_TWIN(Set_Timeout)
HALVIK_TWIN_CALL(SendCmd)
HALVIK_TWIN_CALL(WaitCmdResp)
HALVIK_TWIN(Get_RespLen)
HALVIK_TWIN(Get_Response)
HALVIK_TWIN(Get_ERROR_Msg)
HALVIK_TWIN(Get_WARNING_Msg)
HALVIK_TWIN_CALL(GET_DEVICES)
HALVIK_TWIN(Get_DeviceInfo)
HALVIK_TWIN_CALL(GET_LOG)
HALVIK_TWIN(Get_LogInfo)
HALVIK_TWIN(Get_LogContents)
HALVIK_TWIN_CALL(GET_STATUS)
HALVIK_TWIN_CALL(RESET)
HALVIK_TWIN_CALL(EXIT)
HALVIK_TWIN_CALL(DO)
HALVIK_TWIN_CALL(FILE_OPEN)
HALVIK_TWIN_CALL(SCRIPT_Ctrl)
HALVIK_TWIN_CALL(SCRIPT_SOURCE)
HALVIK_TWIN_CALL(DEV_GET_EVENT)
HALVIK_TWIN(Get_EventTime)
HALVIK_TWIN(Get_EventWaveInfo)
HALVIK_TWIN(Get_EventNumFields)
HALVIK_TWIN(Get_EventFieldName)
HALVIK_TWIN(Get_EventFieldValue)
HALVIK_TWIN_CALL(DEV_GET_WAVEINFO)
HALVIK_TWIN_CALL(DEV_GET_WAVEBLOCK)
HALVIK_TWIN_CALL(Get_WaveformData)
#undef HALVIK_TWIN
#undef HALVIK_TWIN_CALL

}  // namespace halvik::testing::twin
