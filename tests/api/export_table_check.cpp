// The export table against the headers: every row's result and parameters
// are those the header declares (checked by the compiler), and its first
// 32 rows are the 32 exports at the ordinals hosts rely on.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "halvik.h"
#include "halvik_session.h"

#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use) \
    static_assert(std::is_same_v<decltype(&halvik_##name), result(HALVIK_CALL*) parameters>, #name);
#define HALVIK_SESSION_EXPORT(ordinal, name, result, parameters) \
    static_assert(std::is_same_v<decltype(&halvik_##name), result(HALVIK_CALL*) parameters>, #name);
#include "api/exports.inc"

namespace {

// The compatibility contract: these names, at these ordinals, for good.
constexpr const char* kFixed[32] = {
    "Connect",
    "Disconnect",
    "Set_Timeout",
    "SendCmd",
    "WaitCmdResp",
    "Get_RespLen",
    "Get_Response",
    "Get_ERROR_Msg",
    "Get_WARNING_Msg",
    "GET_DEVICES",
    "Get_DeviceInfo",
    "GET_LOG",
    "Get_LogInfo",
    "Get_LogContents",
    "GET_STATUS",
    "RESET",
    "EXIT",
    "DO",
    "FILE_OPEN",
    "SCRIPT_Ctrl",
    "SCRIPT_SOURCE",
    "DEV_GET_EVENT",
    "Get_EventTime",
    "Get_EventWaveInfo",
    "Get_EventNumFields",
    "Get_EventFieldName",
    "Get_EventFieldValue",
    "DEV_GET_WAVEINFO",
    "DEV_GET_WAVEBLOCK",
    "Get_WaveformData",
    "Get_FuncErrorMsg",
    "Get_Version",
};

struct Row {
    int ordinal;
    const char* name;
};

constexpr Row kRows[] = {
#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use) {ordinal, #name},
#include "api/exports.inc"
};

}  // namespace

int main() {
    int wrong = 0;
    if (sizeof kRows / sizeof kRows[0] != 32) {
        std::printf("the table lists %zu of the 32 exports\n", sizeof kRows / sizeof kRows[0]);
        return 1;
    }
    for (int i = 0; i < 32; ++i) {
        if (kRows[i].ordinal != i + 1 || std::strcmp(kRows[i].name, kFixed[i]) != 0) {
            std::printf("ordinal %d: the table has %s at %d\n", i + 1, kRows[i].name, kRows[i].ordinal);
            ++wrong;
        }
    }
    return wrong == 0 ? 0 : 1;
}
