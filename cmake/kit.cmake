# The board-application kit: the public header (include/velmora) and the example board
# application that uses only that header.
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
else()
  # The header's layout checks: they pass here and reject a layout with a 64-bit int.
  set(kit_c89 ${CMAKE_C_COMPILER} -fsyntax-only -std=c89 -pedantic-errors -Werror
      -I${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/kit/board_link_c89.c)
  add_test(NAME board_link_header_compiles_as_c89 COMMAND ${kit_c89})
  add_test(NAME board_link_header_rejects_a_wrong_layout COMMAND ${kit_c89} -Dint=long)
  set_tests_properties(board_link_header_rejects_a_wrong_layout PROPERTIES
                       PASS_REGULAR_EXPRESSION "velmora_layout_check_int_is_32_bits")
endif()
