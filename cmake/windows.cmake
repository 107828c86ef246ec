# Windows build (mingw-w64 cross or native MinGW): the programs, the SDK stand-in, the fixtures and
# the Win32 tests. Static runtime: the programs run without extra DLLs.
enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++)
enable_testing()

set(VELMORA_WIN32_LIBS gdiplus comctl32 setupapi hid shell32 advapi32 user32 gdi32 ole32 uuid wtsapi32)

# The shell and adapters, shared by velmora.exe and the Win32 tests.
file(GLOB VELMORA_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/win32/*.cpp)
list(FILTER VELMORA_WIN32_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
add_library(velmora_win32 STATIC ${VELMORA_WIN32_SOURCES})
target_link_libraries(velmora_win32 PUBLIC velmora_core ${VELMORA_WIN32_LIBS})
target_include_directories(velmora_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(velmora_win32 PRIVATE VELMORA_VERSION_TEXT="${PROJECT_VERSION}")

# The files the resource script names (not includes, so no dependency scan sees them).
file(GLOB VELMORA_RC_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/win32/res/*.ico
     ${CMAKE_SOURCE_DIR}/src/win32/res/*.manifest)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/win32/res/velmora.rc PROPERTIES
                            OBJECT_DEPENDS "${VELMORA_RC_FILES}")

add_executable(velmora WIN32 ${CMAKE_SOURCE_DIR}/src/win32/main.cpp ${CMAKE_SOURCE_DIR}/src/win32/res/velmora.rc)
target_link_libraries(velmora PRIVATE velmora_win32)

file(GLOB VELMORA_RUNSERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/runserver/*.cpp)
add_executable(RunServer WIN32 ${VELMORA_RUNSERVER_SOURCES})
# It reads the user's settings as the server does (policies, Para.ini, the installer's defaults).
target_link_libraries(RunServer PRIVATE velmora_win32)
target_include_directories(RunServer PRIVATE ${CMAKE_SOURCE_DIR}/src)

file(GLOB VELMORA_SDK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/sdk/*.cpp)
add_library(OrvixSDK SHARED ${VELMORA_SDK_SOURCES} ${CMAKE_SOURCE_DIR}/src/sdk/OrvixSDK.def)
set_target_properties(OrvixSDK PROPERTIES PREFIX "" OUTPUT_NAME "OrvixSDK")
target_include_directories(OrvixSDK PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The .def names the exports undecorated; on x86 this maps them to their __stdcall symbols.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(OrvixSDK PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# Fixture programs: one executable per source file.
file(GLOB VELMORA_FIXTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/*.cpp)
foreach(src ${VELMORA_FIXTURE_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${VELMORA_WIN32_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endforeach()

# The recording SDK (tests/fixtures/sdk): an OrvixSDK.dll that logs every call, in a folder of
# its own so that it never stands in for the stand-in.
add_library(recording_sdk SHARED ${CMAKE_SOURCE_DIR}/tests/fixtures/sdk/recording_sdk.cpp
            ${CMAKE_SOURCE_DIR}/tests/fixtures/sdk/OrvixSDK.def)
set_target_properties(recording_sdk PROPERTIES PREFIX "" OUTPUT_NAME "OrvixSDK"
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/recording_sdk
                      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/recording_sdk)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(recording_sdk PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# The Win32 tests: GoogleTest built from Debian's sources, run under Wine.
file(GLOB VELMORA_WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/*.cpp)
if(VELMORA_WIN32_TEST_SOURCES)
  set(GTEST_SRC_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SRC_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The program's own resources, so that the shell's tests see the dialogs, menus and strings.
  add_executable(velmora_win32_tests ${VELMORA_WIN32_TEST_SOURCES}
                 ${CMAKE_SOURCE_DIR}/tests/support/allocation_counter.cpp
                 ${CMAKE_SOURCE_DIR}/src/win32/res/velmora.rc)
  target_include_directories(velmora_win32_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  add_dependencies(velmora_win32_tests OrvixSDK)
  target_link_libraries(velmora_win32_tests PRIVATE velmora_win32 gtest gmock gtest_main)
  add_test(NAME velmora_win32_tests COMMAND velmora_win32_tests)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/kit.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)

# The latency benchmark's Windows programs: the reference reader and the readers of the shared
# blocks (wake-up counters, per-report stage times).
file(GLOB VELMORA_BENCH_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/win32/*.cpp)
foreach(src ${VELMORA_BENCH_WIN32_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE velmora_core)  # report_stages reads the core's ring
endforeach()

# The virtual HID touch frame (tests/fixtures/hid_frame): a HID minidriver that Wine's hidclass.sys
# loads in a 32-bit prefix, with its INF beside it. The HID end-to-end tests need it; a 32-bit
# build that cannot make it fails.
target_link_libraries(hid_plug PRIVATE newdev)
target_link_libraries(hid_link_probe PRIVATE velmora_win32)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  include(${CMAKE_SOURCE_DIR}/cmake/hid_frame.cmake)
endif()
