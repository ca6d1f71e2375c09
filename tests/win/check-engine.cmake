# Compiles (without linking) each source for Windows: cmake -P check-engine.cmake, with the
# settings (CXX, INCLUDES, SOURCES) that tests/win/CMakeLists.txt writes to the file in -DSETTINGS.
include(${SETTINGS})
set(passed 0)
set(failed 0)
foreach(src ${SOURCES})
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Wno-attributes -DUNICODE -D_UNICODE
                          ${INCLUDES} ${src}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    math(EXPR passed "${passed} + 1")
  else()
    math(EXPR failed "${failed} + 1")
    message("FAIL ${src}\n${out}")
  endif()
endforeach()
message("${passed} passed, ${failed} failed")
if(failed GREATER 0)
  message(FATAL_ERROR "Windows compile check failed")
endif()
