# What a host developer gets from `cmake --install`: the headers (C, and the
# header-only C++ interface), the shared library with its SONAME links, the
# static library, a CMake package (find_package(halvik) -> halvik::halvik,
# halvik::halvik_static, and halvik::asio where the host has Asio) and
# halvik.pc for pkg-config. On Windows also the bundle target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HALVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/halvik)

# The package's version must be the release the session header names
# (halvik_Get_Version keeps the 32 exports' own 1.3).
file(STRINGS ${PROJECT_SOURCE_DIR}/include/halvik_session.h HALVIK_HEADER_VERSION
  REGEX "^#define HALVIK_SESSION_VERSION_(MAJOR|MINOR) [0-9]+$")
string(REGEX REPLACE "[^;]*MAJOR ([0-9]+);[^;]*MINOR ([0-9]+)" "\\1.\\2"
  HALVIK_HEADER_VERSION "${HALVIK_HEADER_VERSION}")
if(NOT HALVIK_HEADER_VERSION STREQUAL "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  message(FATAL_ERROR "project version ${PROJECT_VERSION} but halvik_session.h says ${HALVIK_HEADER_VERSION}")
endif()

# Installed, the static library is libhalvik.a beside libhalvik.so. On
# Windows halvik.lib is already the DLL's import library, so the static one
# keeps its own name there.
if(NOT WIN32)
  set_target_properties(halvik_static PROPERTIES OUTPUT_NAME halvik)
endif()

# A C host links with the C compiler, which knows nothing of the C++
# runtime that the static library needs: the libraries the C++ compiler
# adds and the C one does not (libstdc++ and libm with GCC) go with the
# static target and into halvik.pc's Libs.private.
set(HALVIK_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM HALVIK_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
# libgcc is the C driver's to choose (shared, or static with
# -static-libgcc as the Windows builds link it): never its shared form here.
list(REMOVE_ITEM HALVIK_CXX_RUNTIME gcc_s)
list(REMOVE_DUPLICATES HALVIK_CXX_RUNTIME)
target_link_libraries(halvik_static INTERFACE ${HALVIK_CXX_RUNTIME})

# The tests reach internals through src/; hosts see only the header.
set_property(TARGET halvik_static PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS halvik halvik_static
  EXPORT halvikTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvik.h ${PROJECT_SOURCE_DIR}/include/halvik_session.h
  ${PROJECT_SOURCE_DIR}/include/halvik.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvik/asio.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/halvik)

install(EXPORT halvikTargets
  NAMESPACE halvik::
  FILE halvikTargets.cmake
  DESTINATION ${HALVIK_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/halvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/halvikConfig.cmake
  INSTALL_DESTINATION ${HALVIK_CMAKE_DIR})
# The interface only grows within a major version (SONAME libhalvik.so.1).
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/halvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/halvikConfig.cmake
  ${PROJECT_BINARY_DIR}/halvikConfigVersion.cmake
  DESTINATION ${HALVIK_CMAKE_DIR})

# halvik.pc finds its prefix from its own place, so an install with
# `cmake --install --prefix` elsewhere still describes itself correctly.
file(RELATIVE_PATH HALVIK_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(HALVIK_PC_PREFIX "\${pcfiledir}/${HALVIK_PC_TO_PREFIX}")
string(REGEX REPLACE "/$" "" HALVIK_PC_PREFIX "${HALVIK_PC_PREFIX}")
set(HALVIK_PC_LIBS_PRIVATE "")
if(WIN32)
  set(HALVIK_PC_LIBS_PRIVATE "-lws2_32")
endif()
foreach(library IN LISTS HALVIK_CXX_RUNTIME)
  string(APPEND HALVIK_PC_LIBS_PRIVATE " -l${library}")
endforeach()
string(STRIP "${HALVIK_PC_LIBS_PRIVATE}" HALVIK_PC_LIBS_PRIVATE)
if(HALVIK_PC_LIBS_PRIVATE)
  set(HALVIK_PC_LIBS_PRIVATE "Libs.private: ${HALVIK_PC_LIBS_PRIVATE}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/halvik.pc.in ${PROJECT_BINARY_DIR}/halvik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/halvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/docs/hosts.md
  ${PROJECT_SOURCE_DIR}/docs/cpp.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Wireshark dissector, for a Lua plugin folder (tools/wireshark/README.md).
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/durvex.lua ${PROJECT_SOURCE_DIR}/tools/wireshark/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/halvik/wireshark)

# The bindings for other host languages (C#, Pascal), as source files a
# host project adds to its own build.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/halvik/bindings)

# Windows bundle: everything a Windows host developer needs, for 32- and
# 64-bit hosts, in one folder. One build makes one half of it: its DLL,
# import library and module-definition file under x86/ or x64/, beside the
# headers (the C ones and halvik.hpp; halvik/asio.hpp is for POSIX hosts),
# the bindings, the guides to host languages and to C++, licence and
# changelog. scripts/windows-bundle.sh builds both
# halves and puts them together (and zips them).
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(HALVIK_WINDOWS_ARCH x64)
  else()
    set(HALVIK_WINDOWS_ARCH x86)
  endif()
  set(HALVIK_BUNDLE_ROOT ${PROJECT_BINARY_DIR}/bundle)
  set(HALVIK_BUNDLE_DIR ${HALVIK_BUNDLE_ROOT}/halvik-${PROJECT_VERSION}-windows)
  set(HALVIK_BUNDLE_ARCH_DIR ${HALVIK_BUNDLE_DIR}/${HALVIK_WINDOWS_ARCH})
  set(HALVIK_BUNDLE_STAMP ${HALVIK_BUNDLE_ROOT}/${HALVIK_WINDOWS_ARCH}.stamp)
  file(GLOB_RECURSE HALVIK_BINDING_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/*)
  add_custom_command(
    OUTPUT ${HALVIK_BUNDLE_STAMP}
    # Whole, so that no half of an earlier version stays behind.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${HALVIK_BUNDLE_ROOT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVIK_BUNDLE_ARCH_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy
      $<TARGET_FILE:halvik>
      $<TARGET_LINKER_FILE:halvik>
      ${HALVIK_DEF_FILE}
      ${HALVIK_BUNDLE_ARCH_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy
      ${PROJECT_SOURCE_DIR}/include/halvik.h
      ${PROJECT_SOURCE_DIR}/include/halvik_session.h
      ${PROJECT_SOURCE_DIR}/include/halvik.hpp
      ${PROJECT_SOURCE_DIR}/LICENSE
      ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      ${PROJECT_SOURCE_DIR}/docs/hosts.md
      ${PROJECT_SOURCE_DIR}/docs/cpp.md
      ${HALVIK_BUNDLE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/bindings ${HALVIK_BUNDLE_DIR}/bindings
    COMMAND ${CMAKE_COMMAND} -E touch ${HALVIK_BUNDLE_STAMP}
    DEPENDS halvik
      ${HALVIK_DEF_FILE}
      ${PROJECT_SOURCE_DIR}/include/halvik.h
      ${PROJECT_SOURCE_DIR}/include/halvik_session.h
      ${PROJECT_SOURCE_DIR}/include/halvik.hpp
      ${PROJECT_SOURCE_DIR}/LICENSE
      ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      ${PROJECT_SOURCE_DIR}/docs/hosts.md
      ${PROJECT_SOURCE_DIR}/docs/cpp.md
      ${HALVIK_BINDING_FILES}
    COMMENT "Gathering the ${HALVIK_WINDOWS_ARCH} half of halvik-${PROJECT_VERSION}-windows"
    VERBATIM)
  add_custom_target(halvik_windows_bundle DEPENDS ${HALVIK_BUNDLE_STAMP})
endif()
