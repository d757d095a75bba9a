# CLI11, header only (Debian libcli11-dev), for the command lines of pelkor-measure
# and pelkor-instrument. A cross build gets a copy of its headers alone in the
# build tree: adding the host's /usr/include would mix the host's C library in.
set(PELKOR_CLI11_INCLUDE_DIR /usr/include CACHE PATH "Folder that holds CLI/CLI.hpp")
if(NOT EXISTS ${PELKOR_CLI11_INCLUDE_DIR}/CLI/CLI.hpp)
  message(FATAL_ERROR
    "CLI11 was not found (no ${PELKOR_CLI11_INCLUDE_DIR}/CLI/CLI.hpp): install the Debian "
    "package libcli11-dev (scripts/setup does), or set PELKOR_CLI11_INCLUDE_DIR.")
endif()
add_library(pelkor_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_cli11_copy ${PROJECT_BINARY_DIR}/third_party/cli11)
  file(COPY ${PELKOR_CLI11_INCLUDE_DIR}/CLI DESTINATION ${_cli11_copy})
  target_include_directories(pelkor_cli11 SYSTEM INTERFACE ${_cli11_copy})
elseif(NOT PELKOR_CLI11_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  target_include_directories(pelkor_cli11 SYSTEM INTERFACE ${PELKOR_CLI11_INCLUDE_DIR})
endif()
