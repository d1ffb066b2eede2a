# The Windows module: halvik.dll with exactly the exports and ordinals of
# halvik.def (made from the export table by exports.cmake), its import
# library halvik.lib, and the C and C++ runtimes linked in so the DLL
# imports nothing but system DLLs.

set_target_properties(halvik PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib")
target_sources(halvik PRIVATE ${HALVIK_DEF_FILE})
target_link_libraries(halvik PRIVATE ws2_32 user32)

if(NOT MSVC)
  set(HALVIK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
  target_link_options(halvik PRIVATE ${HALVIK_STATIC_RUNTIME})
  # Test programs and tools too: under wine they then need no runtime DLLs
  # on the path.
  add_link_options(${HALVIK_STATIC_RUNTIME})
endif()
