# toml++, used header-only (Debian libtomlplusplus-dev) for test plans, so the
# Windows cross build needs no library of it. A cross build gets a copy of its
# headers alone in the build tree, as CLI11 does.
set(PELKOR_TOMLPLUSPLUS_INCLUDE_DIR /usr/include CACHE PATH "Folder that holds toml++/toml.h")
if(NOT EXISTS ${PELKOR_TOMLPLUSPLUS_INCLUDE_DIR}/toml++/toml.h)
  message(FATAL_ERROR
    "toml++ was not found (no ${PELKOR_TOMLPLUSPLUS_INCLUDE_DIR}/toml++/toml.h): install the "
    "Debian package libtomlplusplus-dev (scripts/setup does), or set PELKOR_TOMLPLUSPLUS_INCLUDE_DIR.")
endif()
add_library(pelkor_tomlplusplus INTERFACE)
target_compile_definitions(pelkor_tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
if(CMAKE_CROSSCOMPILING)
  set(_toml_copy ${PROJECT_BINARY_DIR}/third_party/tomlplusplus)
  file(COPY ${PELKOR_TOMLPLUSPLUS_INCLUDE_DIR}/toml++ DESTINATION ${_toml_copy})
  target_include_directories(pelkor_tomlplusplus SYSTEM INTERFACE ${_toml_copy})
elseif(NOT PELKOR_TOMLPLUSPLUS_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  target_include_directories(pelkor_tomlplusplus SYSTEM INTERFACE ${PELKOR_TOMLPLUSPLUS_INCLUDE_DIR})
endif()
