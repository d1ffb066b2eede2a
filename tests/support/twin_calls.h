// Each export and its session twin behind one name: Name(s, arguments...)
// calls halvik_Name(arguments...) when s is null, else
// halvik_Session_Name(s, arguments...). Tests run one list of calls on the
// default session and on a session of their own.
#pragma once

#include "halvik.h"
#include "halvik_session.h"

namespace halvik::testing::twin {

#define HALVIK_TWIN(Name)                                                                          \
    template <typename... Arguments>                                                               \
    auto Name(halvik_session* s, Arguments... arguments) {                                         \
        return s != nullptr ? halvik_Session_##Name(s, arguments...) : halvik_##Name(arguments...); \
    }
HALVIK_TWIN(Connect)
HALVIK_TWIN(Disconnect)
HALVIK_TWIN(Set_Timeout)
HALVIK_TWIN(SendCmd)
HALVIK_TWIN(WaitCmdResp)
HALVIK_TWIN(Get_RespLen)
HALVIK_TWIN(Get_Response)
HALVIK_TWIN(Get_ERROR_Msg)
HALVIK_TWIN(Get_WARNING_Msg)
HALVIK_TWIN(GET_DEVICES)
HALVIK_TWIN(Get_DeviceInfo)
HALVIK_TWIN(GET_LOG)
HALVIK_TWIN(Get_LogInfo)
HALVIK_TWIN(Get_LogContents)
HALVIK_TWIN(GET_STATUS)
HALVIK_TWIN(RESET)
HALVIK_TWIN(EXIT)
HALVIK_TWIN(DO)
HALVIK_TWIN(FILE_OPEN)
HALVIK_TWIN(SCRIPT_Ctrl)
HALVIK_TWIN(SCRIPT_SOURCE)
HALVIK_TWIN(DEV_GET_EVENT)
HALVIK_TWIN(Get_EventTime)
HALVIK_TWIN(Get_EventWaveInfo)
HALVIK_TWIN(Get_EventNumFields)
HALVIK_TWIN(Get_EventFieldName)
HALVIK_TWIN(Get_EventFieldValue)
HALVIK_TWIN(DEV_GET_WAVEINFO)
HALVIK_TWIN(DEV_GET_WAVEBLOCK)
HALVIK_TWIN(Get_WaveformData)
#undef HALVIK_TWIN

}  // namespace halvik::testing::twin
