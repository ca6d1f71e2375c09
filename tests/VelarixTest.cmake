# velarix_add_test(NAME name SOURCES ... LIBS ... [BROWSER] [TIMEOUT s])
# BROWSER tests drive real Chromium: they run under xvfb-run (a real, visible window) and need the
# simulator and browser binaries, which are passed through the environment.
function(velarix_add_test)
  cmake_parse_arguments(T "BROWSER" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test velarix_testsupport ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_BROWSER)
    add_test(NAME ${T_NAME} COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS browser)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELARIX_PORTAL_SIM=$<TARGET_FILE:velarix-portal-sim>;VELARIX_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
