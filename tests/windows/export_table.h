/* The DLL's exports by name: the 32 of halvik.h, index i at ordinal
 * i + 1, then the session interface from ordinal 33 on; the same plain
 * names in the 32- and 64-bit DLL. Shared by the C host and the
 * export-table test; deliberately written out here rather than taken from
 * the export table the DLL is built from, so that a mistake there shows. */
#ifndef HALVIK_TESTS_EXPORT_TABLE_H
#define HALVIK_TESTS_EXPORT_TABLE_H

#define HALVIK_EXPORT_COUNT 32

static const char* const kHalvikExports[HALVIK_EXPORT_COUNT] = {
    "halvik_Connect",
    "halvik_Disconnect",
    "halvik_Set_Timeout",
    "halvik_SendCmd",
    "halvik_WaitCmdResp",
    "halvik_Get_RespLen",
    "halvik_Get_Response",
    "halvik_Get_ERROR_Msg",
    "halvik_Get_WARNING_Msg",
    "halvik_GET_DEVICES",
    "halvik_Get_DeviceInfo",
    "halvik_GET_LOG",
    "halvik_Get_LogInfo",
    "halvik_Get_LogContents",
    "halvik_GET_STATUS",
    "halvik_RESET",
    "halvik_EXIT",
    "halvik_DO",
    "halvik_FILE_OPEN",
    "halvik_SCRIPT_Ctrl",
    "halvik_SCRIPT_SOURCE",
    "halvik_DEV_GET_EVENT",
    "halvik_Get_EventTime",
    "halvik_Get_EventWaveInfo",
    "halvik_Get_EventNumFields",
    "halvik_Get_EventFieldName",
    "halvik_Get_EventFieldValue",
    "halvik_DEV_GET_WAVEINFO",
    "halvik_DEV_GET_WAVEBLOCK",
    "halvik_Get_WaveformData",
    "halvik_Get_FuncErrorMsg",
    "halvik_Get_Version",
};

#define HALVIK_SESSION_EXPORT_COUNT 43
#define HALVIK_ALL_EXPORT_COUNT (HALVIK_EXPORT_COUNT + HALVIK_SESSION_EXPORT_COUNT)

static const char* const kHalvikSessionExports[HALVIK_SESSION_EXPORT_COUNT] = {
    "halvik_Session_Create",
    "halvik_Session_Destroy",
    "halvik_Session_SetTimeoutMs",
    "halvik_Session_LastError",
    "halvik_Session_Connect",
    "halvik_Session_Disconnect",
    "halvik_Session_Set_Timeout",
    "halvik_Session_SendCmd",
    "halvik_Session_WaitCmdResp",
    "halvik_Session_Get_RespLen",
    "halvik_Session_Get_Response",
    "halvik_Session_Get_ERROR_Msg",
    "halvik_Session_Get_WARNING_Msg",
    "halvik_Session_GET_DEVICES",
    "halvik_Session_Get_DeviceInfo",
    "halvik_Session_GET_LOG",
    "halvik_Session_Get_LogInfo",
    "halvik_Session_Get_LogContents",
    "halvik_Session_GET_STATUS",
    "halvik_Session_RESET",
    "halvik_Session_EXIT",
    "halvik_Session_DO",
    "halvik_Session_FILE_OPEN",
    "halvik_Session_SCRIPT_Ctrl",
    "halvik_Session_SCRIPT_SOURCE",
    "halvik_Session_DEV_GET_EVENT",
    "halvik_Session_Get_EventTime",
    "halvik_Session_Get_EventWaveInfo",
    "halvik_Session_Get_EventNumFields",
    "halvik_Session_Get_EventFieldName",
    "halvik_Session_Get_EventFieldValue",
    "halvik_Session_DEV_GET_WAVEINFO",
    "halvik_Session_DEV_GET_WAVEBLOCK",
    "halvik_Session_Get_WaveformData",
    "halvik_Session_DEV_GET_WAVEBLOCK32",
    "halvik_Session_Get_WaveformData32",
    "halvik_Session_SetNonBlocking",
    "halvik_Session_Socket",
    "halvik_Session_Wants",
    "halvik_Session_SetCallLimitMs",
    "halvik_Session_SetTrace",
    "halvik_Session_SetProgress",
    "halvik_Session_SetTraceStates",
};

#endif
