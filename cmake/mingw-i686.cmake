# Cross build for 32-bit Windows with Debian's mingw-w64 i686 compilers.
# The -posix variants give std::thread to the tests; the library itself
# uses no threads. Test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HALVIK_MINGW_TRIPLE i686-w64-mingw32)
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
if(NOT HALVIK_WINEPREFIX)
  set(HALVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(HALVIK_WINE_START
  "wineserver -p30 </dev/null >/dev/null 2>&1 && wine wineboot </dev/null >/dev/null 2>&1 || :")
set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${HALVIK_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  sh -c "flock -o ${HALVIK_WINEPREFIX}.lock sh -c '${HALVIK_WINE_START}' && exec wine \"$@\""
  halvik-wine)
