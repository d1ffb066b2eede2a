# Cross build for 32-bit Windows with Debian's mingw-w64 i686 compilers;
# test programs run under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HALVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-wine.cmake)
