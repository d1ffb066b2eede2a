/* The DLL's exports, index i at ordinal i + 1, under the same plain names
 * in the 32- and 64-bit DLL. Shared by the C host and the export-table
 * test; deliberately written out here rather than taken from halvik.def,
 * so that a mistake there shows. The first 32 keep ordinals 1 to 32 for
 * good: exports added later go after them, with the count raised. */
#ifndef HALVIK_TESTS_EXPORT_TABLE_H
#define HALVIK_TESTS_EXPORT_TABLE_H

#define HALVIK_EXPORT_COUNT 32

static const char* const kHalvikExports[HALVIK_EXPORT_COUNT] = {
    "halvik_Connect",          "halvik_Disconnect",       "halvik_Set_Timeout",
    "halvik_SendCmd",          "halvik_WaitCmdResp",      "halvik_Get_RespLen",
    "halvik_Get_Response",     "halvik_Get_ERROR_Msg",    "halvik_Get_WARNING_Msg",
    "halvik_GET_DEVICES",      "halvik_Get_DeviceInfo",   "halvik_GET_LOG",
    "halvik_Get_LogInfo",      "halvik_Get_LogContents",  "halvik_GET_STATUS",
    "halvik_RESET",            "halvik_EXIT",             "halvik_DO",
    "halvik_FILE_OPEN",        "halvik_SCRIPT_Ctrl",      "halvik_SCRIPT_SOURCE",
    "halvik_DEV_GET_EVENT",    "halvik_Get_EventTime",    "halvik_Get_EventWaveInfo",
    "halvik_Get_EventNumFields", "halvik_Get_EventFieldName", "halvik_Get_EventFieldValue",
    "halvik_DEV_GET_WAVEINFO", "halvik_DEV_GET_WAVEBLOCK", "halvik_Get_WaveformData",
    "halvik_Get_FuncErrorMsg", "halvik_Get_Version",
};

#endif
