# Instrumented builds, each chosen by one setting: HALVIK_SANITIZE names the
# sanitizers as -fsanitize= takes them ("address,undefined", "thread"),
# HALVIK_COVERAGE adds gcov's counters, and a fuzz build (HALVIK_BUILD_FUZZ)
# adds libFuzzer's coverage to the sanitizers. The flags join the compiler
# and linker flags of every target, and of the builds the packaging test
# makes of the examples, which must match the library's.
set(HALVIK_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize= takes them")
option(HALVIK_COVERAGE "Build with gcov coverage counters" OFF)

set(halvik_instrument_compile "")
set(halvik_instrument_link "")
if(HALVIK_SANITIZE)
  set(halvik_sanitizers ${HALVIK_SANITIZE})
  if(HALVIK_BUILD_FUZZ)
    set(halvik_sanitizers "fuzzer-no-link,${HALVIK_SANITIZE}")
  endif()
  set(halvik_instrument_compile "-fsanitize=${halvik_sanitizers} -fno-omit-frame-pointer")
  # A report from the address or behaviour checks stops the program.
  if(NOT HALVIK_SANITIZE STREQUAL "thread")
    string(APPEND halvik_instrument_compile " -fno-sanitize-recover=all")
  endif()
  set(halvik_instrument_link "-fsanitize=${HALVIK_SANITIZE}")
endif()
if(HALVIK_COVERAGE)
  string(APPEND halvik_instrument_compile " --coverage -fprofile-update=atomic")
  string(APPEND halvik_instrument_link " --coverage")
endif()

if(halvik_instrument_compile)
  foreach(language C CXX)
    string(APPEND CMAKE_${language}_FLAGS " ${halvik_instrument_compile}")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${halvik_instrument_link}")
  endforeach()
endif()
