# The board-application kit: the public header (include/velmora), the example board application
# that uses only that header, and the Group Policy templates (policy/), in one archive.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The header compiled as strict C89 on its own, and as C and C++ beside <windows.h>.
  add_library(board_link_header_check OBJECT
              ${CMAKE_SOURCE_DIR}/tests/kit/board_link_c89.c
              ${CMAKE_SOURCE_DIR}/tests/kit/board_link_windows.c
              ${CMAKE_SOURCE_DIR}/tests/kit/board_link_cxx.cpp)
  target_include_directories(board_link_header_check PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(board_link_header_check PRIVATE -Werror)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/kit/board_link_c89.c PROPERTIES
                              COMPILE_OPTIONS "-std=c89;-pedantic-errors")

  add_executable(board_demo WIN32 ${CMAKE_SOURCE_DIR}/examples/board_demo/board_demo.c)
  target_include_directories(board_demo PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(board_demo PRIVATE user32 gdi32)

  # The kit as one archive for a site's developers and administrators: the header, the protocol
  # document, the example, and the Group Policy templates (which the installer does not install).
  set(kit_files include/velmora/board_link.h docs/board-protocol.md examples/board_demo/README.md
      examples/board_demo/board_demo.c policy/velmora.admx policy/en-US/velmora.adml)
  list(TRANSFORM kit_files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE kit_sources)
  set(VELMORA_KIT_ZIP ${CMAKE_BINARY_DIR}/Velmora-kit-${PROJECT_VERSION}.zip)
  add_custom_command(
    OUTPUT ${VELMORA_KIT_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${VELMORA_KIT_ZIP} --format=zip ${kit_files}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS ${kit_sources}
    COMMENT "Building Velmora-kit-${PROJECT_VERSION}.zip"
    VERBATIM)
  add_custom_target(kit ALL DEPENDS ${VELMORA_KIT_ZIP})
else()
  # The header's layout checks: they pass here and reject a layout with a 64-bit int.
  set(kit_c89 ${CMAKE_C_COMPILER} -fsyntax-only -std=c89 -pedantic-errors -Werror
      -I${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/kit/board_link_c89.c)
  add_test(NAME board_link_header_compiles_as_c89 COMMAND ${kit_c89})
  add_test(NAME board_link_header_rejects_a_wrong_layout COMMAND ${kit_c89} -Dint=long)
  set_tests_properties(board_link_header_rejects_a_wrong_layout PROPERTIES
                       PASS_REGULAR_EXPRESSION "velmora_layout_check_int_is_32_bits")
endif()
