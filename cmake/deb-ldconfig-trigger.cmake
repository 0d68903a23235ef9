# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack (3.25) gives a package with a shared library under /usr/lib
# maintainer scripts that call ldconfig, and has no setting to leave them
# out. libquillon1 registers its library through the ldconfig trigger
# (packaging/debian/triggers) instead, as Debian's packages do, so its
# postinst and postrm are taken out here and the package is made again with
# dpkg-deb from the same files.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^libquillon[0-9]+_.*\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/triggers triggers)
  if(NOT triggers MATCHES "activate-noawait ldconfig")
    message(FATAL_ERROR "${name} has no ldconfig trigger")
  endif()
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(STRINGS ${tree}/DEBIAN/${script} lines REGEX "[^ \t]")
      if(NOT lines STREQUAL "#!/bin/sh;set -e;if [ \"$1\" = \"configure\" ]\; then;\tldconfig;fi"
         AND NOT lines STREQUAL "#!/bin/sh;set -e;if [ \"$1\" = \"remove\" ]\; then;\tldconfig;fi")
        message(FATAL_ERROR "${name}: ${script} does more than call ldconfig:\n${lines}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
