cmake_minimum_required(VERSION 3.25)
# Checks that LIBRARY defines exactly the 32 exported functions in its
# dynamic symbol table, and nothing else.
# Usage: cmake -DLIBRARY=<libhalvik.so> -DNM=<nm> -P check_exports.cmake

set(expected
  halvik_Connect halvik_Disconnect halvik_Set_Timeout
  halvik_SendCmd halvik_WaitCmdResp halvik_Get_RespLen halvik_Get_Response
  halvik_Get_ERROR_Msg halvik_Get_WARNING_Msg
  halvik_GET_DEVICES halvik_Get_DeviceInfo halvik_GET_LOG halvik_Get_LogInfo
  halvik_Get_LogContents
  halvik_GET_STATUS halvik_RESET halvik_EXIT halvik_DO halvik_FILE_OPEN
  halvik_SCRIPT_Ctrl halvik_SCRIPT_SOURCE
  halvik_DEV_GET_EVENT halvik_Get_EventTime halvik_Get_EventWaveInfo
  halvik_Get_EventNumFields halvik_Get_EventFieldName halvik_Get_EventFieldValue
  halvik_DEV_GET_WAVEINFO halvik_DEV_GET_WAVEBLOCK halvik_Get_WaveformData
  halvik_Get_FuncErrorMsg halvik_Get_Version)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()

set(found)
set(problems)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    list(APPEND problems "unreadable line: ${line}")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  list(APPEND found ${name})
  if(NOT type STREQUAL "T")
    list(APPEND problems "${name} is of type ${type}, not a function")
  endif()
endforeach()

foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    list(APPEND problems "missing: ${name}")
  endif()
endforeach()
foreach(name IN LISTS found)
  if(NOT name IN_LIST expected)
    list(APPEND problems "not an export: ${name}")
  endif()
endforeach()
list(LENGTH found count)
list(REMOVE_DUPLICATES found)
list(LENGTH found distinct)
if(NOT count EQUAL distinct)
  list(APPEND problems "a name is defined more than once")
endif()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${LIBRARY} exports are wrong:\n  ${report}")
endif()
message(STATUS "${LIBRARY}: exactly the 32 exports")
