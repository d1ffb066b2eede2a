# Cross build for 64-bit Windows with Debian's mingw-w64 x86_64 compilers;
# test programs run under wine in a 64-bit prefix (package wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HALVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(HALVIK_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-wine.cmake)
