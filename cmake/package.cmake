# Release packages with CPack (scripts/package runs it): natively a Debian
# package of everything cmake/install.cmake installs, under /usr, its
# dependencies found by dpkg-shlibdeps; in a Windows tree a zip of the
# programs, Quillon.dll and README.md in one folder.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "KIVO")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial flash programmer for Renesas M16C/M32C devices")
set(QUILLON_PACKAGE_CONTACT "Quillon maintainers <quillon@invalid>" CACHE STRING
  "Maintainer of the release packages (name <address>)")
set(CPACK_PACKAGE_CONTACT ${QUILLON_PACKAGE_CONTACT})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(windows_flavour win32)
  else()
    set(windows_flavour win64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME KIVO_Vintrax-${PROJECT_VERSION}-${windows_flavour})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vintrax writes a firmware file (Motorola S-records) into the flash of a\n"
    "device built around an M16C or M32C microcontroller over a serial port,\n"
    "through the device's application and the chip's serial boot loader; it\n"
    "programs several devices at once and writes JSON records of its passes.\n"
    "The package holds the library libquillon.so with its header Quillon.h and\n"
    "the simulated device vintrax-devsim, which serves on a pseudo-terminal.")
  # Dependencies from the binaries themselves; the package's own library is
  # found through vintrax's run path.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
