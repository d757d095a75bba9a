# Run as a script after a Qt Test program is built: asks it for its test
# functions (-functions) and writes one CTest entry per function, so a failure
# names its function and `ctest -R` runs one.
#   EXE: the program; NAME: the entry prefix; OUT: the file to write;
#   LABELS: optional labels for every entry.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXE} -functions
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} -functions failed (${rc}): ${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(fn ${CMAKE_MATCH_1})
    string(APPEND content "add_test([=[${NAME}.${fn}]=] [==[${EXE}]==] ${fn})\n")
    string(APPEND content "set_tests_properties([=[${NAME}.${fn}]=] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen")
    if(LABELS)
      string(APPEND content " LABELS \"${LABELS}\"")
    endif()
    string(APPEND content ")\n")
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "${EXE} -functions listed no test function")
endif()
file(WRITE ${OUT} "${content}")
