# The module-definition file of the Windows build, made from the export
# table src/api/exports.inc: every export by name at its ordinal, 1 to 32
# for halvik.h, then the session interface. The table's ordinals must run
# on without a gap. HALVIK_DEF_FILE names the file made.
set(HALVIK_EXPORT_TABLE ${PROJECT_SOURCE_DIR}/src/api/exports.inc)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVIK_EXPORT_TABLE})

file(STRINGS ${HALVIK_EXPORT_TABLE} halvik_export_rows REGEX "^HALVIK_(SESSION_)?EXPORT\\([0-9]+, ")
set(halvik_def "LIBRARY halvik.dll\nEXPORTS\n")
set(halvik_due 1)
foreach(row IN LISTS halvik_export_rows)
  string(REGEX MATCH "^HALVIK_(SESSION_)?EXPORT\\(([0-9]+), ([A-Za-z0-9_]+)," matched "${row}")
  if(NOT CMAKE_MATCH_2 EQUAL halvik_due)
    message(FATAL_ERROR "${HALVIK_EXPORT_TABLE}: ordinal ${CMAKE_MATCH_2} where ${halvik_due} is due")
  endif()
  string(APPEND halvik_def "    halvik_${CMAKE_MATCH_3} @${CMAKE_MATCH_2}\n")
  math(EXPR halvik_due "${halvik_due} + 1")
endforeach()
if(halvik_due LESS 33)
  message(FATAL_ERROR "${HALVIK_EXPORT_TABLE} lists fewer than the 32 exports")
endif()

set(HALVIK_DEF_FILE ${PROJECT_BINARY_DIR}/halvik.def)
# Written only when it changes, so that nothing relinks for no reason.
set(halvik_def_old "")
if(EXISTS ${HALVIK_DEF_FILE})
  file(READ ${HALVIK_DEF_FILE} halvik_def_old)
endif()
if(NOT halvik_def_old STREQUAL halvik_def)
  file(WRITE ${HALVIK_DEF_FILE} "${halvik_def}")
endif()
