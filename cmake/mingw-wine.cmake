# What the two mingw-w64 toolchain files share: Debian's -posix compilers
# for HALVIK_MINGW_TRIPLE, and test programs run under wine. The -posix
# variants give std::thread to the tests; the library itself uses no
# threads. HALVIK_WINEARCH, when set, fixes the kind of wine prefix.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${HALVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVIK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A private, quiet wine prefix per build directory, so test runs neither
# touch ~/.wine nor show the first-start dialogs; cmake/wine-run.sh starts
# its server and runs each program. `wine` picks the loader that fits each
# program (32- or 64-bit), as long as the prefix can hold 64-bit programs.
if(NOT HALVIK_WINEPREFIX)
  set(HALVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(HALVIK_WINE_ENV WINEPREFIX=${HALVIK_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
if(HALVIK_WINEARCH)
  list(APPEND HALVIK_WINE_ENV WINEARCH=${HALVIK_WINEARCH})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env ${HALVIK_WINE_ENV} sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
