# The committed icons are the ones tools/make-icons draws: redrawn into a scratch folder and
# compared byte for byte (a change to the picture must come with its files).
# cmake -DTOOL=... -DSOURCE=... -DSCRATCH=... -P icons-match-tool.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${TOOL} ${SCRATCH} ${SCRATCH}/velarix.ico
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "velarix-make-icons failed: ${rc}")
endif()
foreach(pair "icon_32x32.png;resources/icon_32x32.png" "icon_32x32.ico;resources/icon_32x32.ico"
             "velarix.ico;packaging/windows/velarix.ico")
  list(GET pair 0 drawn)
  list(GET pair 1 committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${drawn} ${SOURCE}/${committed} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${committed} differs from what velarix-make-icons draws")
  endif()
endforeach()
