# The installer: StopServer.exe (its helper: ends and restarts the server, removes the stand-in)
# and, in the 32-bit build, the target `msi` that builds Velmora-<version>.msi (scripts/package.sh).
add_executable(StopServer WIN32 ${CMAKE_SOURCE_DIR}/src/stopserver/stop_server.cpp)
# No version.dll import: StopServer loads it from the system folder (it may run from a temp folder).
target_link_libraries(StopServer PRIVATE velmora_win32)
# The stand-in's version block, by which StopServer tells it from a vendor's OrvixSDK.dll.
target_sources(OrvixSDK PRIVATE ${CMAKE_SOURCE_DIR}/src/sdk/orvix_sdk.rc)

# The programs' version blocks (product name and version): what Windows shows in a file's
# properties, and what an AppLocker publisher rule matches beside the signer.
function(velmora_version_info target file_name description)
  set(VELMORA_FILE_NAME ${file_name})
  set(VELMORA_FILE_DESCRIPTION ${description})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_info.rc.in
                 ${CMAKE_BINARY_DIR}/version_info/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version_info/${target}.rc)
endfunction()
velmora_version_info(velmora velmora.exe "Velmora touch server")
velmora_version_info(RunServer RunServer.exe "Velmora autostart companion")
velmora_version_info(StopServer StopServer.exe "Velmora installer helper")
velmora_version_info(board_demo board_demo.exe "Velmora example board application")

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
