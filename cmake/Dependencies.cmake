# The libraries besides Qt, as one target each whatever the platform:
#   libzip::zip              ChromeDriver archives are unpacked with it
#   xlsxwriter::xlsxwriter   the month summary workbook
#   ZLIB::ZLIB               a PDF's page text is inflated to read its access key
#   httplib::httplib         cpp-httplib, for the portal simulator and the tests' servers only
# Debian: pkg-config. Windows: the prefix of scripts/build-windows.sh (mingw) or vcpkg (MSVC).

if(WIN32)
  find_package(libzip CONFIG REQUIRED)
else()
  # pkg-config, not libzip's CMake file: Debian's names command-line tools in other packages.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  add_library(libzip::zip ALIAS PkgConfig::LIBZIP)
endif()

if(WIN32)
  # Neither Debian's source nor vcpkg's port installs a CMake package file for it everywhere.
  find_path(XLSXWRITER_INCLUDE_DIR xlsxwriter.h REQUIRED)
  find_library(XLSXWRITER_LIBRARY NAMES xlsxwriter libxlsxwriter REQUIRED)
  add_library(xlsxwriter::xlsxwriter UNKNOWN IMPORTED GLOBAL)
  set_target_properties(xlsxwriter::xlsxwriter PROPERTIES
    IMPORTED_LOCATION ${XLSXWRITER_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${XLSXWRITER_INCLUDE_DIR})
else()
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)
  add_library(xlsxwriter::xlsxwriter ALIAS PkgConfig::XLSXWRITER)
endif()

find_package(ZLIB REQUIRED)

# The program itself speaks HTTP through Qt Network; only the simulator and the tests need
# cpp-httplib, so the Windows package (built without tests) does not look for it.
if(WIN32)
  if(BUILD_TESTING)
    find_package(httplib CONFIG QUIET)
    if(NOT TARGET httplib::httplib)
      # Upstream's header-only form (its Debian source), plain HTTP on loopback.
      find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
      add_library(httplib::httplib INTERFACE IMPORTED GLOBAL)
      set_target_properties(httplib::httplib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${HTTPLIB_INCLUDE_DIR})
      target_link_libraries(httplib::httplib INTERFACE ws2_32)
    endif()
  endif()
else()
  # Debian ships cpp-httplib as a compiled library described by pkg-config; its Cflags carry
  # the feature defines the library was built with, which must match ours.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)
endif()
