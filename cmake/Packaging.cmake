# Install rules and CPack. On Windows: velarix.exe with the Qt runtime that windeployqt gathers, the
# other DLLs it needs (vcpkg's libzip, OpenSSL...) and resources/ beside it, packed as a portable
# ZIP and an NSIS installer. Elsewhere the same folder layout under lib/velarix, packed as a .tar.gz.
if(WIN32)
  set(VELARIX_INSTALL_DIR .)
else()
  include(GNUInstallDirs)
  set(VELARIX_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/velarix)
endif()

# Qt's own texts in Spanish, found by src/app.
if(VELARIX_QTBASE_ES)
  install(FILES ${VELARIX_QTBASE_ES} DESTINATION ${VELARIX_INSTALL_DIR}/translations)
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # scripts/build-windows.sh gathers the DLLs and Qt's plugins and packs the zip itself.
  install(TARGETS velarix RUNTIME DESTINATION ${VELARIX_INSTALL_DIR})
elseif(WIN32)
  # DLLs the program loads, looked up in vcpkg's bin folder; the system's own are not shipped.
  set(dll_dirs "")
  if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
    list(APPEND dll_dirs "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
  endif()
  install(TARGETS velarix RUNTIME_DEPENDENCY_SET velarix_dlls RUNTIME DESTINATION ${VELARIX_INSTALL_DIR})
  install(RUNTIME_DEPENDENCY_SET velarix_dlls DESTINATION ${VELARIX_INSTALL_DIR}
    PRE_EXCLUDE_REGEXES "api-ms-.*" "ext-ms-.*"
    POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*" ".*[Ww]indows/.*"
    DIRECTORIES ${dll_dirs})

  find_program(VELARIX_WINDEPLOYQT windeployqt
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${Qt6_DIR}/../../../bin" "${Qt6_DIR}/../../tools/Qt6/bin"
          "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/tools/Qt6/bin")
  if(VELARIX_WINDEPLOYQT)
    # The Qt DLLs, the platform plugin and the styles, beside velarix.exe in the install tree
    # (CPack's staging folder when packing).
    install(CODE "
      execute_process(COMMAND \"${VELARIX_WINDEPLOYQT}\" --no-translations --no-system-d3d-compiler
                              --no-opengl-sw --no-compiler-runtime
                              --dir \"\${CMAKE_INSTALL_PREFIX}/${VELARIX_INSTALL_DIR}\"
                              \"\${CMAKE_INSTALL_PREFIX}/${VELARIX_INSTALL_DIR}/velarix.exe\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed: \${rc}\")
      endif()")
  else()
    message(WARNING "windeployqt not found: the installed program will lack the Qt runtime")
  endif()
  # The Visual C++ runtime, for machines that lack it.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${VELARIX_INSTALL_DIR})
  include(InstallRequiredSystemLibraries)
else()
  install(TARGETS velarix RUNTIME DESTINATION ${VELARIX_INSTALL_DIR})
endif()

# The resources folder is looked for beside the executable; it is shipped when the tree has one.
install(CODE "
  if(EXISTS \"${PROJECT_SOURCE_DIR}/resources\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/resources\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VELARIX_INSTALL_DIR}\")
  endif()")

set(CPACK_PACKAGE_NAME Velarix)
set(CPACK_PACKAGE_VENDOR Tavrenco)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Descarga masiva de comprobantes electrónicos del SRI")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Velarix)
set(CPACK_PACKAGE_EXECUTABLES velarix Velarix)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_FILE_NAME "Velarix-${PROJECT_VERSION}-win64")
  # The portable zip unpacks into one folder, Velarix-<version>-win64\velarix.exe.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  set(CPACK_NSIS_INSTALLED_ICON_NAME velarix.exe)
  set(CPACK_NSIS_DISPLAY_NAME Velarix)
  set(CPACK_NSIS_PACKAGE_NAME Velarix)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  if(EXISTS "${PROJECT_SOURCE_DIR}/packaging/windows/velarix.ico")
    set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/packaging/windows/velarix.ico")
    set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/packaging/windows/velarix.ico")
  endif()
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
