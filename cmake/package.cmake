# Release packages with CPack (scripts/package runs it). Natively three Debian
# packages, split as Debian splits a library and its programs, under /usr:
#   libquillon1      the library libquillon.so.1 (shlibs, ldconfig trigger)
#   libquillon-dev   Quillon.h and the link libquillon.so
#   vintrax          vintrax and vintrax-devsim with their manual pages
# each with its copyright, changelog.Debian.gz and, where it helps, README
# (cmake/debian.cmake), its dependencies found by dpkg-shlibdeps. In a
# Windows tree a zip of the programs, Quillon.dll and README.md in one folder,
# and the target `installer` (cmake/installer.cmake).
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "KIVO")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial flash programmer for Renesas M16C/M32C devices")
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(windows_flavour win32)
  else()
    set(windows_flavour win64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME KIVO_Vintrax-${PROJECT_VERSION}-${windows_flavour})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(${CMAKE_CURRENT_LIST_DIR}/installer.cmake)
else()
  # Each package's first description line is its own synopsis, so the common
  # CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset here.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${QUILLON_DEBIAN_COMPONENTS})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLON_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLON_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SOURCE quillon)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The development package depends on the library of the same version.
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  foreach(component IN LISTS QUILLON_DEBIAN_COMPONENTS)
    string(TOUPPER ${component} COMPONENT)
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${QUILLON_DEBIAN_PACKAGE_${component}})
    set(CPACK_DEBIAN_${COMPONENT}_FILE_NAME DEB-DEFAULT)
  endforeach()

  # libquillon1: dependencies from dpkg-shlibdeps, a shlibs file that asks
  # programs built against it for this version or a later one, and the
  # ldconfig trigger in place of maintainer scripts.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-ldconfig-trigger.cmake)
  string(CONCAT CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "serial flash programming library for Renesas M16C/M32C devices\n"
    "Quillon does all the talking to a device built around an M16C or M32C\n"
    "microcontroller over a serial port: the device application's text\n"
    "commands, the chip's serial boot protocol (synchronisation, ID check,\n"
    "erase, program, read, verify), the firmware readers for Motorola\n"
    "S-records and Intel HEX and the processor definitions, behind 22 plain\n"
    "C functions.\n"
    "This package holds the shared library.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "serial flash programming library for M16C/M32C devices - development files\n"
    "Quillon does all the talking to a device built around an M16C or M32C\n"
    "microcontroller over a serial port, behind 22 plain C functions.\n"
    "This package holds the header Quillon.h and the link libquillon.so that\n"
    "programs of their own are built against.")

  # vintrax: it carries the library's session in itself (quillon_session)
  # and needs no libquillon1; dpkg-shlibdeps finds what it does need.
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
  string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "serial flash programmer for Renesas M16C/M32C devices\n"
    "vintrax writes a firmware file (Motorola S-records or Intel HEX) into the\n"
    "flash of a device built around an M16C or M32C microcontroller over a\n"
    "serial port, through the device's application and the chip's serial boot\n"
    "loader, and verifies it; it programs several devices at once and writes\n"
    "JSON records of its passes.\n"
    "vintrax-devsim is a simulated device on a pseudo-terminal, to try\n"
    "everything without hardware.")
endif()

include(CPack)
