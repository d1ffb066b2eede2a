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

#define HALVIK_FUZZ_CALL(Name)                                                                    \
    template <typename... Arguments>                                                              \
    auto Name(Arguments... arguments) {                                                           \
        return CurrentSession() != nullptr ? halvik_Session_##Name(CurrentSession(), arguments...) \
                                           : halvik_##Name(arguments...);                         \
    }

HALVIK_FUZZ_CALL(Connect)
HALVIK_FUZZ_CALL(Disconnect)
HALVIK_FUZZ_CALL(Set_Timeout)
HALVIK_FUZZ_CALL(SendCmd)
HALVIK_FUZZ_CALL(WaitCmdResp)
HALVIK_FUZZ_CALL(Get_RespLen)
HALVIK_FUZZ_CALL(Get_Response)
HALVIK_FUZZ_CALL(Get_ERROR_Msg)
HALVIK_FUZZ_CALL(Get_WARNING_Msg)
HALVIK_FUZZ_CALL(GET_DEVICES)
HALVIK_FUZZ_CALL(Get_DeviceInfo)
HALVIK_FUZZ_CALL(GET_LOG)
HALVIK_FUZZ_CALL(Get_LogInfo)
HALVIK_FUZZ_CALL(Get_LogContents)
HALVIK_FUZZ_CALL(GET_STATUS)
HALVIK_FUZZ_CALL(RESET)
HALVIK_FUZZ_CALL(EXIT)
HALVIK_FUZZ_CALL(DO)
HALVIK_FUZZ_CALL(FILE_OPEN)
HALVIK_FUZZ_CALL(SCRIPT_Ctrl)
HALVIK_FUZZ_CALL(SCRIPT_SOURCE)
HALVIK_FUZZ_CALL(DEV_GET_EVENT)
HALVIK_FUZZ_CALL(Get_EventTime)
HALVIK_FUZZ_CALL(Get_EventWaveInfo)
HALVIK_FUZZ_CALL(Get_EventNumFields)
HALVIK_FUZZ_CALL(Get_EventFieldName)
HALVIK_FUZZ_CALL(Get_EventFieldValue)
HALVIK_FUZZ_CALL(DEV_GET_WAVEINFO)
HALVIK_FUZZ_CALL(DEV_GET_WAVEBLOCK)
HALVIK_FUZZ_CALL(Get_WaveformData)

#undef HALVIK_FUZZ_CALL

}  // namespace call
}  // namespace halvik::fuzz
