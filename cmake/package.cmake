# The installer: StopServer.exe (its helper: ends and restarts the server, removes the stand-in)
# and, in the 32-bit build, the target `msi` that builds Velmora-<version>.msi (scripts/package.sh).
add_executable(StopServer WIN32 ${CMAKE_SOURCE_DIR}/src/stopserver/stop_server.cpp)
# No version.dll import: StopServer loads it from the system folder (it may run from a temp folder).
target_link_libraries(StopServer PRIVATE velmora_win32)
# The stand-in's version block, by which StopServer tells it from a vendor's OrvixSDK.dll.
target_sources(OrvixSDK PRIVATE ${CMAKE_SOURCE_DIR}/src/sdk/orvix_sdk.rc)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELMORA_MSI ${CMAKE_BINARY_DIR}/Velmora-${PROJECT_VERSION}.msi)
  add_custom_command(
    OUTPUT ${VELMORA_MSI}
    COMMAND ${CMAKE_COMMAND} -E env VELMORA_SKIP_DEPS=1
            bash ${CMAKE_SOURCE_DIR}/scripts/package.sh --build ${CMAKE_BINARY_DIR}
            --version ${PROJECT_VERSION} --output ${VELMORA_MSI}
    DEPENDS velmora RunServer StopServer OrvixSDK ${CMAKE_SOURCE_DIR}/scripts/package.sh
            ${CMAKE_SOURCE_DIR}/scripts/velmora.wxs
    COMMENT "Building Velmora-${PROJECT_VERSION}.msi"
    VERBATIM)
  add_custom_target(msi DEPENDS ${VELMORA_MSI})
endif()
