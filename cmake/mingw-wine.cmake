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
# touch ~/.wine nor show the first-start dialogs.
#
# Whatever the first wine program of a session starts (the wine server and
# its service processes) keeps that program's output open, and CTest waits
# for that output to close. So the server and its services are started
# first on /dev/null, under a lock so that parallel tests start them once;
# the server stays up for 30 s after the last program.
#
# `wine` picks the loader that fits each program (32- or 64-bit), as long
# as the prefix can hold 64-bit programs.
if(NOT HALVIK_WINEPREFIX)
  set(HALVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(HALVIK_WINE_ENV WINEPREFIX=${HALVIK_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
if(HALVIK_WINEARCH)
  list(APPEND HALVIK_WINE_ENV WINEARCH=${HALVIK_WINEARCH})
endif()
set(HALVIK_WINE_START
  "wineserver -p30 </dev/null >/dev/null 2>&1 && wine wineboot </dev/null >/dev/null 2>&1 || :")
set(CMAKE_CROSSCOMPILING_EMULATOR
  env ${HALVIK_WINE_ENV}
  sh -c "flock -o ${HALVIK_WINEPREFIX}.lock sh -c '${HALVIK_WINE_START}' && exec wine \"$@\""
  halvik-wine)
