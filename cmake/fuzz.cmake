# libFuzzer targets (clang only): every tests/fuzz/fuzz_*.cpp becomes one fuzzer, built with
# AddressSanitizer and UndefinedBehaviorSanitizer. `fuzz_all` builds them all.
set(VELMORA_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
foreach(lib velmora_core framesim_lib)
  if(TARGET ${lib})
    target_compile_options(${lib} PRIVATE ${VELMORA_FUZZ_FLAGS})
  endif()
endforeach()

file(GLOB VELMORA_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
add_custom_target(fuzz_all)
foreach(src ${VELMORA_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} EXCLUDE_FROM_ALL ${src})
  target_compile_options(${name} PRIVATE ${VELMORA_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit
                             ${CMAKE_SOURCE_DIR}/tools/framesim)
  target_link_libraries(${name} PRIVATE velmora_core framesim_lib)
  add_dependencies(fuzz_all ${name})
endforeach()
