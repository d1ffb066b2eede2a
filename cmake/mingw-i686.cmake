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
if(NOT HALVIK_WINEPREFIX)
  set(HALVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${HALVIK_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine)
