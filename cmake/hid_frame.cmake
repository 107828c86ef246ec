# hid_frame.sys: a kernel-mode image for Wine's winedevice.exe. It imports ntoskrnl, hal and
# hidclass only (anything importing kernel32 or ntdll would be loaded as an ordinary DLL), and
# needs the mingw-w64 DDK headers.
set(HID_FRAME_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/hid_frame)
find_path(HID_FRAME_DDK_DIR ddk/ntddk.h ddk/hidclass.h)
find_library(HID_FRAME_HIDCLASS_LIB hidclass)
if(NOT HID_FRAME_DDK_DIR OR NOT HID_FRAME_HIDCLASS_LIB)
  message(FATAL_ERROR "hid_frame.sys cannot be built: mingw-w64's DDK headers (ddk/ntddk.h) or "
                      "libhidclass.a are missing")
endif()
add_library(hid_frame SHARED ${HID_FRAME_DIR}/hid_frame.c)
set_target_properties(hid_frame PROPERTIES PREFIX "" SUFFIX ".sys" LINKER_LANGUAGE C)
target_include_directories(hid_frame PRIVATE ${HID_FRAME_DDK_DIR}/ddk)
# No UNICODE or static runtime here: this is not a Win32 program.
set_property(TARGET hid_frame PROPERTY LINK_OPTIONS "")
target_compile_options(hid_frame PRIVATE -ffreestanding -fno-stack-protector -fno-asynchronous-unwind-tables)
target_link_options(hid_frame PRIVATE -nostdlib -Wl,--subsystem,native -Wl,--entry,_DriverEntry@8)
target_link_libraries(hid_frame PRIVATE ntoskrnl hidclass hal gcc)
configure_file(${HID_FRAME_DIR}/hid_frame.inf ${CMAKE_BINARY_DIR}/hid_frame.inf COPYONLY)
add_dependencies(hid_plug hid_frame)
