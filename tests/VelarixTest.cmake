# velarix_add_test(NAME name SOURCES ... LIBS ... [BROWSER] [TIMEOUT s])
# BROWSER tests drive real, visible Chromium under their own Xvfb display (with-xvfb.sh) and need the
# simulator and browser binaries, which are passed through the environment.
function(velarix_add_test)
  cmake_parse_arguments(T "BROWSER" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test velarix_testsupport ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_BROWSER)
    add_test(NAME ${T_NAME} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/with-xvfb.sh $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS browser)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELARIX_PORTAL_SIM=$<TARGET_FILE:velarix-portal-sim>;VELARIX_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
