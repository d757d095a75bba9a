# The Debian package (scripts/package): cpack -G DEB in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelkor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Pelkor developers <pelkor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spectrum analyser for a serial data-acquisition instrument")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pelkor drives a small serial data-acquisition instrument at 128000 baud,
takes a block of samples from one of its seven channels and shows its
spectrum with the fundamental, further peaks and the total harmonic
distortion, with cursor and marker readouts.

pelkor-measure takes the same measurements from a shell, with JSON and CSV
output; pelkor-instrument is a stand-in instrument on a pseudo-terminal.")
if(TARGET pelkor_python)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
The Python module pelkor gives scripts the same analysis with numpy arrays.")
  # The module is built for Debian's python3 of this release; the programs do
  # not need Python, so it is recommended rather than required.
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
                          "import sys; print(f'{sys.version_info[0]}.{sys.version_info[1]}')"
                  OUTPUT_VARIABLE _python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "." ";" _python_parts "${_python_version}")
  list(GET _python_parts 1 _python_minor)
  math(EXPR _python_next "${_python_minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python3 (>= ${_python_version}), python3 (<< 3.${_python_next}), python3-numpy")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PELKOR_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
