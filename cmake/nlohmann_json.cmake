# nlohmann/json, header only (Debian nlohmann-json3-dev), for reading the run
# log back (--summary) and for the tests that parse the tool's JSON. A cross
# build gets a copy of its headers alone in the build tree, as CLI11 does.
set(PELKOR_NLOHMANN_INCLUDE_DIR /usr/include CACHE PATH "Folder that holds nlohmann/json.hpp")
if(NOT EXISTS ${PELKOR_NLOHMANN_INCLUDE_DIR}/nlohmann/json.hpp)
  message(FATAL_ERROR
    "nlohmann/json was not found (no ${PELKOR_NLOHMANN_INCLUDE_DIR}/nlohmann/json.hpp): install "
    "the Debian package nlohmann-json3-dev (scripts/setup does), or set PELKOR_NLOHMANN_INCLUDE_DIR.")
endif()
add_library(pelkor_nlohmann_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_nlohmann_copy ${PROJECT_BINARY_DIR}/third_party/nlohmann_json)
  file(COPY ${PELKOR_NLOHMANN_INCLUDE_DIR}/nlohmann DESTINATION ${_nlohmann_copy})
  target_include_directories(pelkor_nlohmann_json SYSTEM INTERFACE ${_nlohmann_copy})
elseif(NOT PELKOR_NLOHMANN_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  target_include_directories(pelkor_nlohmann_json SYSTEM INTERFACE ${PELKOR_NLOHMANN_INCLUDE_DIR})
endif()
